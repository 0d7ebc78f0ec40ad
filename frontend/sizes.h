// Byte figures for people, in binary units.
#pragma once

#include <cstdint>
#include <string>

// "0 B", "1023 B", "1.5 KiB", "12 KiB", "1.4 GiB": one decimal below 10.
[[nodiscard]] std::wstring ReadableSize(std::uint64_t bytes);

// "149 KiB", or "grew by 12 KiB" when after is larger than before.
[[nodiscard]] std::wstring FreedText(std::uint64_t before, std::uint64_t after);
