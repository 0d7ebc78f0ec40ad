// The cleaner's process-wide total: every measurement of the exports is added
// into it and read back from it, and every purge sets it to 0.
#pragma once

#include <cstdint>

extern std::uint64_t g_scanTotal;
