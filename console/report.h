// What scan and clean print: tables for people, JSON for programs. Figures
// are exact 64-bit byte counts; sizes for people are in binary units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane_sc.h"

struct ScanFigure {
    JunkCategory category;
    std::uint64_t bytes;
};

struct CleanFigure {
    JunkCategory category;
    std::uint64_t before;
    std::uint64_t after;
};

// Lines end in CR LF, as the platform's text output does.
[[nodiscard]] std::wstring ScanTable(const std::vector<ScanFigure>& figures);
[[nodiscard]] std::wstring CleanTable(const std::vector<CleanFigure>& figures);
[[nodiscard]] std::wstring ScanJson(const std::vector<ScanFigure>& figures);
[[nodiscard]] std::wstring CleanJson(const std::vector<CleanFigure>& figures);

// "Clean 3 categories holding 1.2 GiB? [y/N] "
[[nodiscard]] std::wstring CleanQuestion(const std::vector<ScanFigure>& figures);
