/*
 * Turns the figures of a scan, a clean or an application listing into finished text: aligned
 * tables and notes for people, JSON for programs. The functions build and return strings and leave
 * the printing to their caller. Table rows go through one printf-style helper, while JSON is
 * joined piece by piece, with a separator that is a line break before the first entry and a comma
 * with a line break after it. In the scan and clean builders a null application list drops that
 * section, while an empty list keeps it and shows it as empty.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

#include "categories.h"
#include "sizes.h"

namespace {

// Text that does not fit in 256 characters with its terminator makes swprintf return a negative
// value, and the result is then an empty string, so formats and values passed here have to stay
// short.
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
    // Taking the smaller from the larger keeps the unsigned subtraction from wrapping: before 100
    // and after 130 give "-30".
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

// The name column: as wide as the longest name shown, 24 at least.
int NameWidth(const std::vector<AppFigure>* apps)
{
    std::size_t width = 24;
    // The conditional yields a temporary vector, empty for a null list, and the range-for keeps it
    // alive for the whole loop.
    for (const AppFigure& app : apps != nullptr ? *apps : std::vector<AppFigure>()) {
        width = std::max(width, app.application->name.size());
    }
    // printf reads a width given by * as an int, hence the cast.
    return static_cast<int>(width);
}

struct AppTotal {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
};

// The applications a clean runs (inClean) or leaves out.
AppTotal AppsSum(const std::vector<AppFigure>* apps, bool inClean)
{
    AppTotal total;
    for (const AppFigure& app : apps != nullptr ? *apps : std::vector<AppFigure>()) {
        // The flag splits the list in two: the true side counts in the totals, the false side is
        // reported apart from them.
        if (app.inClean == inClean) {
            ++total.count;
            total.bytes += app.figures.bytes;
        }
    }
    return total;
}

// A null list gives 0. With one application of 4000 bytes in the clean and one of 30000 outside
// it, the result is 4000.
std::uint64_t AppBytes(const std::vector<AppFigure>* apps)
{
    return AppsSum(apps, true).bytes;
}

// The list comes in by value, so sorting leaves the caller's order alone. The stable sort keeps
// applications of equal size in the order they arrived.
std::vector<AppFigure> BiggestFirst(std::vector<AppFigure> apps)
{
    std::stable_sort(apps.begin(), apps.end(),
                     [](const AppFigure& a, const AppFigure& b) { return a.figures.bytes > b.figures.bytes; });
    return apps;
}

std::wstring JsonString(const std::wstring& text)
{
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            quoted += L'\\';
            quoted += c;
        } else if (c < 0x20) {
            quoted += Formatted(L"\\u%04x", static_cast<unsigned>(c));
        } else {
            quoted += c;
        }
    }
    return quoted + L"\"";
}

// A scan's entries also say whether the application is warned and whether a
// clean of the same command runs it.
std::wstring AppsJsonArray(const std::vector<AppFigure>& apps, const wchar_t* bytesName, bool scan)
{
    std::wstring json = L"[";
    const wchar_t* separator = L"\r\n";
    for (const AppFigure& app : apps) {
        json += separator;
        // bytesName is the key of the byte figure: "bytes" for a scan, "freed" for a clean.
        // "binItems" is written only when it is not 0, so a reader has to take its absence as
        // none.
        json += L"    {\"name\": " + JsonString(app.application->name) + L", \"group\": " +
                JsonString(app.application->group) + L", \"" + bytesName + L"\": " + Number(app.figures.bytes) +
                L", \"files\": " + Number(app.figures.files) + L", \"registryItems\": " +
                Number(app.figures.registryItems) + L", \"left\": " + Number(app.figures.left) +
                (app.binItems != 0 ? L", \"binItems\": " + Number(app.binItems) : L"") +
                (scan ? L", \"warned\": " + Bool(app.application->warning.has_value()) + L", \"inClean\": " +
                            Bool(app.inClean)
                      : std::wstring()) +
                L"}";
        separator = L",\r\n";
    }
    // An empty list closes right after its opening bracket and gives [].
    return json + (apps.empty() ? L"]" : L"\r\n  ]");
}

// After an application's figures: how many of the Recycle Bin's items they
// hold, or nothing for an entry that reaches no bin.
std::wstring BinItemsNote(const AppFigure& app)
{
    if (app.binItems == 0) {
        return {};
    }
    return L"  " + Number(app.binItems) + (app.binItems == 1 ? L" item" : L" items");
}

// The "keptRecent" member, with its separator, or nothing.
std::wstring KeptRecentJson(const KeptRecent* kept)
{
    if (kept == nullptr) {
        return {};
    }
    return L",\r\n  \"keptRecent\": {\"files\": " + Number(kept->files) + L", \"bytes\": " + Number(kept->bytes) + L"}";
}

}  // namespace

// The rows come in a fixed order: header, categories as given, applications by size, total. The
// sentence about applications outside the total follows the table, and only when there are some.
std::wstring ScanTable(const std::vector<ScanFigure>& figures, const std::vector<AppFigure>* apps)
{
    const int width = NameWidth(apps);
    // The * takes the width from the argument just before the name, so each call has to pass width
    // in that place. One width for all rows keeps the columns in line.
    constexpr const wchar_t* kRow = L"%2ls  %-*ls %15ls %10ls\r\n";
    std::wstring table = Formatted(kRow, L"#", width, L"Category", L"Bytes", L"Size");
    for (const ScanFigure& figure : figures) {
        // The strings behind these c_str() pointers are temporaries that live until the end of the
        // full expression, which covers the call. Keeping a pointer in a variable first would
        // leave it dangling.
        table += Formatted(kRow, Number(figure.category).c_str(), width, NameOf(figure.category).title,
                           Number(figure.bytes).c_str(), ReadableSize(figure.bytes).c_str());
    }
    if (apps != nullptr) {
        table += Formatted(kRow, L"", width, apps->empty() ? L"Applications: none found" : L"Application", L"", L"");
        constexpr const wchar_t* kAppRow = L"%2ls  %-*ls %15ls %10ls%ls\r\n";
        for (const AppFigure& app : BiggestFirst(*apps)) {
            // The two marks are independent: "!" follows the warning, "only when named" follows
            // inClean. A warned application that the user named therefore shows "!" alone.
            table += Formatted(kAppRow, app.application->warning ? L"!" : L"", width, app.application->name.c_str(),
                               Number(app.figures.bytes).c_str(), ReadableSize(app.figures.bytes).c_str(),
                               (BinItemsNote(app) + (app.inClean ? L"" : L"  only when named")).c_str());
        }
    }
    // Applications outside the clean stay out of this sum: categories of 152500, 4000 in the clean
    // and 30000 outside it give 156500.
    const std::uint64_t total = Sum(figures) + AppBytes(apps);
    table += Formatted(kRow, L"", width, L"Total", Number(total).c_str(), ReadableSize(total).c_str());
    const AppTotal left = AppsSum(apps, false);
    // A null list has a count of 0 as well, so it also ends here.
    if (left.count == 0) {
        return table;
    }
    return table + L"Not in the total: " + Number(left.count) +
           (left.count == 1 ? L" application" : L" applications") + L" holding " + ReadableSize(left.bytes) +
           L" that a clean runs only when named (--apps \"Name\")\r\n";
}

// The category total stands above the applications because their rows use the number columns
// differently: Freed and Left, where categories have Before and After.
std::wstring CleanTable(const std::vector<CleanFigure>& figures, const std::vector<AppFigure>* apps)
{
    const int width = NameWidth(apps);
    constexpr const wchar_t* kRow = L"%2ls  %-*ls %15ls %15ls  %ls\r\n";
    std::wstring table = Formatted(kRow, L"#", width, L"Category", L"Before", L"After", L"Freed");
    for (const CleanFigure& figure : figures) {
        table += Formatted(kRow, Number(figure.category).c_str(), width, NameOf(figure.category).title,
                           Number(figure.before).c_str(), Number(figure.after).c_str(),
                           FreedText(figure.before, figure.after).c_str());
    }
    const Totals totals = Sum(figures);
    table += Formatted(kRow, L"", width, L"Total", Number(totals.before).c_str(), Number(totals.after).c_str(),
                       FreedText(totals.before, totals.after).c_str());
    if (apps == nullptr) {
        return table;
    }
    constexpr const wchar_t* kAppRow = L"%2ls  %-*ls %15ls %15ls  %ls%ls\r\n";
    table += Formatted(kAppRow, L"", width, apps->empty() ? L"Applications: none found" : L"Application", L"Freed",
                       L"Left", L"", L"");
    // Applications keep the caller's order here; only the scan's output sorts them by size.
    for (const AppFigure& app : *apps) {
        table += Formatted(kAppRow, L"", width, app.application->name.c_str(), Number(app.figures.bytes).c_str(),
                           Number(app.figures.left).c_str(), ReadableSize(app.figures.bytes).c_str(),
                           BinItemsNote(app).c_str());
    }
    // Growth of a category frees nothing.
    const std::uint64_t freedInAll = (totals.before > totals.after ? totals.before - totals.after : 0) + AppBytes(apps);
    // The guard against growth works on the totals, not on each category: 100 to 40 and 10 to 30
    // sum to 110 and 70, so 40 bytes count as freed.
    return table + L"Freed in all: " + ReadableSize(freedInAll) + L"\r\n";
}

std::wstring ScanJson(const std::vector<ScanFigure>& figures, const std::vector<AppFigure>* apps,
                      const KeptRecent* kept)
{
    std::wstring json = L"{\r\n  \"command\": \"scan\",\r\n  \"categories\": [";
    const wchar_t* separator = L"\r\n";
    for (const ScanFigure& figure : figures) {
        json += separator;
        // The category key goes in unescaped, so keys must hold no quotes, backslashes or control
        // characters.
        json += L"    {\"number\": " + Number(figure.category) + L", \"name\": \"" + NameOf(figure.category).key +
                L"\", \"bytes\": " + Number(figure.bytes) + L"}";
        separator = L",\r\n";
    }
    json += L"\r\n  ],\r\n";
    if (apps != nullptr) {
        // What the clean would leave out gets its own member, so "total" and "notInClean" together
        // cover everything measured.
        const AppTotal left = AppsSum(apps, false);
        json += L"  \"applications\": " + AppsJsonArray(BiggestFirst(*apps), L"bytes", true) + L",\r\n" +
                L"  \"notInClean\": {\"applications\": " + Number(left.count) + L", \"bytes\": " + Number(left.bytes) +
                L"},\r\n";
    }
    // KeptRecentJson brings its own leading comma, so it has to follow a complete member; for null
    // it adds nothing.
    return json + L"  \"total\": {\"bytes\": " + Number(Sum(figures) + AppBytes(apps)) + L"}" + KeptRecentJson(kept) +
           L"\r\n}\r\n";
}

std::wstring CleanJson(const std::vector<CleanFigure>& figures, const std::vector<AppFigure>* apps,
                       const std::optional<std::wstring>& registryBackup, const std::vector<LeftRegistryItem>& registryLeft,
                       const KeptRecent* kept)
{
    // Writes the members and the closing brace; the caller has already written the opening one.
    // Before 100 and after 130 give "freed": -30 and "grew": true.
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
    json += L"\r\n  ],\r\n  \"total\": {" + fields(totals.before, totals.after);
    if (apps != nullptr) {
        // Adding the applications' bytes to before gives the signed sum in unsigned arithmetic:
        // 1000 before, 1200 after and 300 from applications give 1300 - 1200 = 100. Growth counts
        // against the figure here, while CleanTable would show 300 for the same run.
        json += L",\r\n  \"applications\": " + AppsJsonArray(*apps, L"freed", false) + L",\r\n  \"freedInAll\": " +
                SignedDifference(totals.before + AppBytes(apps), totals.after) + L",\r\n  \"registryBackup\": " +
                (registryBackup ? JsonString(*registryBackup) : L"null") + L",\r\n  \"registryLeft\": [";
        const wchar_t* itemSeparator = L"\r\n";
        for (const LeftRegistryItem& item : registryLeft) {
            json += itemSeparator;
            // An item tied to no application gets null in place of a name.
            json += L"    {\"application\": " + (item.application ? JsonString(item.application->name) : L"null") +
                    L", \"location\": " + JsonString(item.location) + L", \"reason\": " + JsonString(item.reason) + L"}";
            itemSeparator = L",\r\n";
        }
        json += registryLeft.empty() ? L"]" : L"\r\n  ]";
    }
    return json + KeptRecentJson(kept) + L"\r\n}\r\n";
}

std::wstring KeptRecentNote(const KeptRecent* kept)
{
    // Null and a count of 0 both give no note, whereas the JSON member is still written, with
    // zeros, for a count of 0.
    if (kept == nullptr || kept->files == 0) {
        return {};
    }
    return L"Kept " + Number(kept->files) + (kept->files == 1 ? L" temporary file" : L" temporary files") + L" (" +
           ReadableSize(kept->bytes) + L") from the last 24 hours: a running installer may still need them " +
           L"(--include-recent takes them too)\r\n";
}

std::wstring RegistryBackupNote(const std::optional<std::wstring>& registryBackup)
{
    if (!registryBackup) {
        return {};
    }
    // The path is quoted in the command so that one with spaces still reaches reg as a single
    // argument.
    return L"Registry backup: " + *registryBackup + L"\r\nRestore it with: reg import \"" + *registryBackup +
           L"\"\r\n";
}

// The count takes every application passed, the bytes only those with inClean set, so the two
// agree only when the list holds just what the clean will run.
std::wstring CleanQuestion(const std::vector<ScanFigure>& figures, const std::vector<AppFigure>& apps)
{
    const std::size_t count = figures.size();
    std::wstring question = L"Clean " + std::to_wstring(count) + (count == 1 ? L" category" : L" categories");
    if (!apps.empty()) {
        question += L" and " + std::to_wstring(apps.size()) + (apps.size() == 1 ? L" application" : L" applications");
    }
    return question + L" holding " + ReadableSize(Sum(figures) + AppBytes(&apps)) + L"? [y/N] ";
}

std::wstring LeftNote(std::uint64_t left, bool elevated, const std::vector<LeftRegistryItem>& registry)
{
    std::wstring note;
    if (!registry.empty()) {
        note = Number(registry.size()) + (registry.size() == 1 ? L" registry item was" : L" registry items were") +
               L" left in place:\r\n";
        for (const LeftRegistryItem& item : registry) {
            note += L"  " + item.location + L": " + item.reason +
                    (item.application ? L" (" + item.application->name + L")" : L"") + L"\r\n";
        }
    }
    // left includes the registry items, so they come off first: 5 left with 2 registry items means
    // 3 files. The comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t files = left > registry.size() ? left - registry.size() : 0;
    if (files == 0) {
        return note;
    }
    const std::wstring what = Number(files) + (files == 1 ? L" file was" : L" files were");
    // Administrator rights are suggested only to a program that runs without them; an elevated one
    // is told just that the files are in use.
    return note + (elevated ? what + L" left in place: in use by a running program\r\n"
                            : what + L" left in place: in use, or in need of administrator rights (run korvane as "
                                     L"administrator)\r\n");
}

std::wstring AppsList(const std::vector<Application>& applications, const RulesSource& source, bool all, bool verbose)
{
    std::wstring list = L"Rules: built-in";
    if (source.userFile) {
        list += L" and " + *source.userFile;
    }
    list += L"; " + Number(source.skipped.size()) + (source.skipped.size() == 1 ? L" line" : L" lines") +
            L" skipped\r\n";
    if (verbose) {
        for (const SkippedRuleLine& line : source.skipped) {
            list += L"  line " + Number(line.line) + L": " + line.reason + L": " + line.text + L"\r\n";
        }
    }
    list += all ? L"Applications (! carries a warning, - not found here):\r\n"
                : L"Applications found here (! carries a warning):\r\n";
    // Points at the group of the last heading written. Null at the start gives even an empty group
    // name its heading. A heading is written whenever the group changes, so the applications have
    // to arrive grouped, or headings repeat.
    const std::wstring* group = nullptr;
    for (const Application& application : applications) {
        if (!all && !application.detected) {
            continue;
        }
        if (group == nullptr || *group != application.group) {
            group = &application.group;
            list += (group->empty() ? std::wstring(L"(no group)") : *group) + L"\r\n";
        }
        // The warning wins over the other mark: with all set, a warned application that is not
        // found here shows "!", not "-".
        const wchar_t* mark = application.warning ? L"!" : (application.detected ? L" " : L"-");
        list += std::wstring(L"  ") + mark + L" " + application.name +
                (RunsByDefault(application) ? L"" : L"   (only when named)") + L"\r\n";
    }
    return list;
}

std::wstring AppsJson(const std::vector<Application>& applications, const RulesSource& source, bool all)
{
    std::wstring json = L"{\r\n  \"command\": \"apps\",\r\n  \"rules\": {\"file\": " +
                        (source.userFile ? JsonString(*source.userFile) : std::wstring(L"null")) +
                        L", \"skippedLines\": " + Number(source.skipped.size()) + L"},\r\n  \"applications\": [";
    const wchar_t* separator = L"\r\n";
    for (const Application& application : applications) {
        // The same filter as in AppsList, so both formats show the same applications in the same
        // order.
        if (!all && !application.detected) {
            continue;
        }
        json += separator;
        json += L"    {\"name\": " + JsonString(application.name) + L", \"group\": " + JsonString(application.group) +
                L", \"warning\": " + (application.warning ? JsonString(*application.warning) : std::wstring(L"null")) +
                L", \"detected\": " + Bool(application.detected) + L", \"builtIn\": " + Bool(application.builtIn) +
                L", \"default\": " + Bool(RunsByDefault(application)) + L"}";
        separator = L",\r\n";
    }
    return json + L"\r\n  ]\r\n}\r\n";
}
