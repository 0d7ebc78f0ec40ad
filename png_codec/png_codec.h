// PNG files through the platform's imaging component (WIC). The calling
// thread must have initialised COM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Writes an 8-bit truecolour PNG without alpha, not interlaced.
[[nodiscard]] bool WritePng(const std::wstring& path, const std::vector<Rgb>& pixels, int width, int height);

struct DecodedImage {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<Rgb> pixels;  // row by row from the top
};

[[nodiscard]] std::optional<DecodedImage> DecodePng(const void* data, std::size_t size);
