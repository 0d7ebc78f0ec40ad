/*
 * Turns byte counts into short text in binary units, using integer arithmetic only: one decimal
 * below ten of a unit, whole numbers from there on. FreedText words the change between two
 * measurements with it.
 */
#include "sizes.h"

namespace {

constexpr const wchar_t* kUnits[] = {L"B", L"KiB", L"MiB", L"GiB", L"TiB", L"PiB", L"EiB"};
constexpr int kLastUnit = 6;

}  // namespace

std::wstring ReadableSize(std::uint64_t bytes)
{
    if (bytes < 1024) {
        return std::to_wstring(bytes) + L" B";
    }
    int unit = 1;
    while (unit < kLastUnit && (bytes >> (10 * (unit + 1))) != 0) {
        ++unit;
    }
    const int shift = 10 * unit;
    const std::uint64_t whole = bytes >> shift;
    const std::uint64_t rest = bytes & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    // rest * 10 stays below 2^64 for every unit up to EiB.
    const std::uint64_t tenths = whole * 10 + (rest * 10 + half) / (std::uint64_t{1} << shift);
    // Tested after rounding: 10200 bytes is 9.96 KiB, which makes 100 tenths and so prints as 10
    // KiB.
    if (tenths < 100) {
        return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" " + kUnits[unit];
    }
    const std::uint64_t rounded = whole + (rest >= half ? 1 : 0);
    // 1048575 bytes rounds up to 1024 KiB, which is written as 1.0 MiB.
    if (rounded == 1024 && unit < kLastUnit) {
        return std::wstring(L"1.0 ") + kUnits[unit + 1];
    }
    return std::to_wstring(rounded) + L" " + kUnits[unit];
}

std::wstring FreedText(std::uint64_t before, std::uint64_t after)
{
    // The order is checked first because an unsigned difference would wrap below zero.
    return after > before ? L"grew by " + ReadableSize(after - before) : ReadableSize(before - after);
}
