#include "scan_total.h"

std::uint64_t g_scanTotal = 0;
