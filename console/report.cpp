#include "report.h"

#include <cstdio>

#include "categories.h"
#include "sizes.h"

namespace {

std::wstring Formatted(const wchar_t* format, auto... values)
{
    wchar_t line[256];
    const int length = std::swprintf(line, 256, format, values...);
    return std::wstring(line, length > 0 ? length : 0);
}

std::wstring Number(std::uint64_t value)
{
    return std::to_wstring(value);
}

// The signed difference before - after, exact over the whole 64-bit range.
std::wstring SignedDifference(std::uint64_t before, std::uint64_t after)
{
    return after > before ? L"-" + Number(after - before) : Number(before - after);
}

std::wstring Bool(bool value)
{
    return value ? L"true" : L"false";
}

struct Totals {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

Totals Sum(const std::vector<CleanFigure>& figures)
{
    Totals totals;
    for (const CleanFigure& figure : figures) {
        totals.before += figure.before;
        totals.after += figure.after;
    }
    return totals;
}

std::uint64_t Sum(const std::vector<ScanFigure>& figures)
{
    std::uint64_t total = 0;
    for (const ScanFigure& figure : figures) {
        total += figure.bytes;
    }
    return total;
}

}  // namespace

std::wstring ScanTable(const std::vector<ScanFigure>& figures)
{
    constexpr const wchar_t* kRow = L"%2ls  %-24ls %15ls %10ls\r\n";
    std::wstring table = Formatted(kRow, L"#", L"Category", L"Bytes", L"Size");
    for (const ScanFigure& figure : figures) {
        table += Formatted(kRow, Number(figure.category).c_str(), NameOf(figure.category).title,
                           Number(figure.bytes).c_str(), ReadableSize(figure.bytes).c_str());
    }
    const std::uint64_t total = Sum(figures);
    return table + Formatted(kRow, L"", L"Total", Number(total).c_str(), ReadableSize(total).c_str());
}

std::wstring CleanTable(const std::vector<CleanFigure>& figures)
{
    constexpr const wchar_t* kRow = L"%2ls  %-24ls %15ls %15ls  %ls\r\n";
    std::wstring table = Formatted(kRow, L"#", L"Category", L"Before", L"After", L"Freed");
    for (const CleanFigure& figure : figures) {
        table += Formatted(kRow, Number(figure.category).c_str(), NameOf(figure.category).title,
                           Number(figure.before).c_str(), Number(figure.after).c_str(),
                           FreedText(figure.before, figure.after).c_str());
    }
    const Totals totals = Sum(figures);
    return table + Formatted(kRow, L"", L"Total", Number(totals.before).c_str(), Number(totals.after).c_str(),
                             FreedText(totals.before, totals.after).c_str());
}

std::wstring ScanJson(const std::vector<ScanFigure>& figures)
{
    std::wstring json = L"{\r\n  \"command\": \"scan\",\r\n  \"categories\": [";
    const wchar_t* separator = L"\r\n";
    for (const ScanFigure& figure : figures) {
        json += separator;
        json += L"    {\"number\": " + Number(figure.category) + L", \"name\": \"" + NameOf(figure.category).key +
                L"\", \"bytes\": " + Number(figure.bytes) + L"}";
        separator = L",\r\n";
    }
    return json + L"\r\n  ],\r\n  \"total\": {\"bytes\": " + Number(Sum(figures)) + L"}\r\n}\r\n";
}

std::wstring CleanJson(const std::vector<CleanFigure>& figures)
{
    const auto fields = [](std::uint64_t before, std::uint64_t after) {
        return L"\"before\": " + Number(before) + L", \"after\": " + Number(after) + L", \"freed\": " +
               SignedDifference(before, after) + L", \"grew\": " + Bool(after > before) + L"}";
    };
    std::wstring json = L"{\r\n  \"command\": \"clean\",\r\n  \"categories\": [";
    const wchar_t* separator = L"\r\n";
    for (const CleanFigure& figure : figures) {
        json += separator;
        json += L"    {\"number\": " + Number(figure.category) + L", \"name\": \"" + NameOf(figure.category).key +
                L"\", " + fields(figure.before, figure.after);
        separator = L",\r\n";
    }
    const Totals totals = Sum(figures);
    return json + L"\r\n  ],\r\n  \"total\": {" + fields(totals.before, totals.after) + L"\r\n}\r\n";
}

std::wstring CleanQuestion(const std::vector<ScanFigure>& figures)
{
    const std::size_t count = figures.size();
    return L"Clean " + std::to_wstring(count) + (count == 1 ? L" category" : L" categories") + L" holding " +
           ReadableSize(Sum(figures)) + L"? [y/N] ";
}
