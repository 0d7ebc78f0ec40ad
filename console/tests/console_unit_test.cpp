// The console's command line and what it prints, without the libraries.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "../arguments.h"
#include "../report.h"
#include "sizes.h"
#include "../../tests/test_support.h"

namespace {

// One accepted command line with the verb and categories it must give. Options such as --yes or
// the gauge's number are not compared here, so those rows prove just that the line parses; the
// tests below check the values.
struct ValidCase {
    std::vector<std::wstring> arguments;
    Verb verb;
    std::vector<JunkCategory> categories;
};

// Categories come back in ascending order and without repeats, whatever the order typed: "SCAN
// Browser 1" gives 1 and 5, and "temp 1 TEMP" names the same category three times but gives a
// single 1. The last row shows that --help wins even after a word that would otherwise be an
// unknown category.
TEST(ParseArguments, AcceptsCategoriesByNumberOrNameInAnyCase)
{
    const ValidCase cases[] = {
        {{L"scan"}, Verb::Scan, {1, 2, 3, 4, 5}},
        {{L"SCAN", L"Browser", L"1"}, Verb::Scan, {1, 5}},
        {{L"scan", L"temp", L"1", L"TEMP"}, Verb::Scan, {1}},
        {{L"clean", L"all", L"--yes"}, Verb::Clean, {1, 2, 3, 4, 5}},
        {{L"clean", L"--json", L"History", L"cookies", L"system"}, Verb::Clean, {2, 3, 4}},
        {{L"gauge", L"-40"}, Verb::Gauge, {}},
        {{L"--version"}, Verb::Version, {}},
        {{L"clean", L"bogus", L"--help"}, Verb::Help, {}},
    };
    for (const ValidCase& valid : cases) {
        const ParsedArguments parsed = ParseArguments(valid.arguments);
        // This must be an ASSERT because the next two lines dereference the command, which is
        // empty after a parse error. The error text is printed so that a failing row explains
        // itself.
        ASSERT_TRUE(parsed.command) << Narrow(valid.arguments[0]) << ": " << Narrow(parsed.error);
        EXPECT_EQ(parsed.command->verb, valid.verb) << Narrow(valid.arguments[0]);
        EXPECT_EQ(parsed.command->categories, valid.categories) << Narrow(valid.arguments[0]);
    }
}

// Without categories a scan or clean runs the default set; naming them
// limits it, and --apps adds applications either way.
TEST(ParseArguments, DefaultSetNamedCategoriesAndApplications)
{
    const ParsedArguments bare = ParseArguments({L"clean", L"--yes"});
    ASSERT_TRUE(bare.command) << Narrow(bare.error);
    // The category list alone cannot tell a default run from one where all five were named, since
    // both hold 1 to 5; this flag keeps the two apart.
    EXPECT_FALSE(bare.command->categoriesNamed);
    EXPECT_EQ(bare.command->categories, (std::vector<JunkCategory>{1, 2, 3, 4, 5}));

    // --apps takes several names and stops at the next option, so --rules ends the list here and
    // its path does not become a third application. The category stands before --apps, as a word
    // after it would be read as an application name.
    const ParsedArguments named =
        ParseArguments({L"scan", L"2", L"--apps", L"Discord Cache *", L"Crash Dumps *", L"--rules", L"C:\\w.ini"});
    ASSERT_TRUE(named.command) << Narrow(named.error);
    EXPECT_TRUE(named.command->categoriesNamed);
    EXPECT_EQ(named.command->categories, (std::vector<JunkCategory>{2}));
    EXPECT_EQ(named.command->apps, (std::vector<std::wstring>{L"Discord Cache *", L"Crash Dumps *"}));
    EXPECT_EQ(named.command->rulesFile, L"C:\\w.ini");

    const ParsedArguments apps = ParseArguments({L"apps", L"--all", L"--verbose", L"--json"});
    ASSERT_TRUE(apps.command) << Narrow(apps.error);
    EXPECT_EQ(apps.command->verb, Verb::Apps);
    EXPECT_TRUE(apps.command->all && apps.command->verbose && apps.command->json);
}

TEST(ParseArguments, ReadsOptionsWhereverTheyStand)
{
    const ParsedArguments clean = ParseArguments({L"clean", L"--yes", L"temp", L"--json"});
    ASSERT_TRUE(clean.command);
    EXPECT_TRUE(clean.command->yes);
    EXPECT_TRUE(clean.command->json);

    // The word after --out is taken as its file name, so the number that follows is still free to
    // be the percentage. The numbers here and below are the two ends of int, which the parser must
    // accept without clamping.
    const ParsedArguments gauge = ParseArguments({L"gauge", L"--out", L"C:\\frame.png", L"2147483647"});
    ASSERT_TRUE(gauge.command);
    EXPECT_EQ(gauge.command->percent, INT_MAX);
    EXPECT_EQ(gauge.command->outFile, L"C:\\frame.png");
    // A leading minus must not turn the number into an unknown option. The lowest value also needs
    // care in parsing: its magnitude, 2147483648, is one more than INT_MAX and does not fit an int
    // before the sign is applied.
    const ParsedArguments lowest = ParseArguments({L"gauge", L"-2147483648"});
    ASSERT_TRUE(lowest.command) << Narrow(lowest.error);
    EXPECT_EQ(lowest.command->percent, INT_MIN);
}

// Temporary files of the last day stay unless a scan or clean is told.
TEST(ParseArguments, IncludeRecentForScanAndCleanOnly)
{
    for (const wchar_t* verb : {L"scan", L"clean"}) {
        const ParsedArguments plain = ParseArguments({verb, L"temp"});
        ASSERT_TRUE(plain.command);
        EXPECT_FALSE(plain.command->includeRecent);
        const ParsedArguments told = ParseArguments({verb, L"--include-recent", L"temp"});
        ASSERT_TRUE(told.command) << Narrow(told.error);
        EXPECT_TRUE(told.command->includeRecent);
    }
    // Gauge has no percentage here either, yet the expected message is about the option: an
    // unknown option is reported ahead of the missing number.
    for (const wchar_t* verb : {L"apps", L"gauge"}) {
        const ParsedArguments wrong = ParseArguments({verb, L"--include-recent"});
        EXPECT_FALSE(wrong.command);
        EXPECT_EQ(Narrow(wrong.error), "unknown option '--include-recent' for " + Narrow(verb));
    }
}

TEST(Report, WhatWasKeptForBeingRecent)
{
    // A null pointer and a count of zero both give an empty note, so a caller can print the result
    // without testing it first.
    EXPECT_EQ(KeptRecentNote(nullptr), L"") << "not asked to keep";
    const KeptRecent none;
    EXPECT_EQ(KeptRecentNote(&none), L"");
    // 3 * 1024 * 1024 is 3145728 bytes: the note rounds it for reading as 3.0 MiB, while the JSON
    // below carries the exact number.
    const KeptRecent two{2, 3 * 1024 * 1024};
    EXPECT_EQ(Narrow(KeptRecentNote(&two)),
              "Kept 2 temporary files (3.0 MiB) from the last 24 hours: a running installer may still need them "
              "(--include-recent takes them too)\r\n");
    EXPECT_NE(ScanJson({{1, 5}}, nullptr, &two).find(L"\"keptRecent\": {\"files\": 2, \"bytes\": 3145728}"),
              std::wstring::npos);
    // With a null pointer the key is absent altogether, not written with zeros, so a reader of the
    // JSON can tell "not asked to keep" from a count.
    EXPECT_EQ(ScanJson({{1, 5}}, nullptr, nullptr).find(L"keptRecent"), std::wstring::npos);
}

// One rejected command line and its exact message. The arguments may be empty, as in the first
// row, which is why the loop below does not label failures with the first argument as the loop
// over valid cases does.
struct InvalidCase {
    std::vector<std::wstring> arguments;
    const wchar_t* error;
};

TEST(ParseArguments, RejectsBadInputWithOneLine)
{
    // Messages are compared whole, so any change of wording must be made here too. An option that
    // needs a value does not accept another option as that value: "--out --json" and "--apps
    // --json" both count as a missing value. 2147483648 is rejected because it is one past
    // INT_MAX, and "4x" because the whole word must be a number.
    const InvalidCase cases[] = {
        {{}, L"no command given (try korvane --help)"},
        {{L"frobnicate"}, L"unknown command 'frobnicate' (try korvane --help)"},
        {{L"scan", L"6"}, L"unknown category '6' (1-5, temp, system, history, cookies, browser or all)"},
        {{L"clean", L"temp", L"0", L"--yes"}, L"unknown category '0' (1-5, temp, system, history, cookies, browser or all)"},
        {{L"clean", L"--yes", L"--apps"}, L"--apps needs application names, as korvane apps lists them"},
        {{L"scan", L"--apps", L"--json"}, L"--apps needs application names, as korvane apps lists them"},
        {{L"apps", L"--rules"}, L"--rules needs a file name"},
        {{L"apps", L"temp"}, L"unknown option 'temp' for apps"},
        {{L"scan", L"--all"}, L"unknown option '--all' for scan"},
        {{L"apps", L"--apps", L"x"}, L"unknown option '--apps' for apps"},
        {{L"scan", L"--yes"}, L"unknown option '--yes' for scan"},
        {{L"gauge", L"50", L"--json"}, L"unknown option '--json' for gauge"},
        {{L"gauge", L"4x"}, L"not an integer percentage: '4x'"},
        {{L"gauge", L"2147483648"}, L"not an integer percentage: '2147483648'"},
        {{L"gauge", L"-"}, L"not an integer percentage: '-'"},
        {{L"gauge", L"12.5"}, L"not an integer percentage: '12.5'"},
        {{L"gauge"}, L"gauge needs one percentage, e.g. korvane gauge 40"},
        {{L"gauge", L"1", L"2"}, L"gauge needs one percentage, e.g. korvane gauge 40"},
        {{L"gauge", L"50", L"--out"}, L"--out needs a file name"},
        {{L"gauge", L"50", L"--out", L"--json"}, L"--out needs a file name"},
        {{L"--version", L"scan"}, L"unknown option 'scan' for --version"},
    };
    for (const InvalidCase& invalid : cases) {
        const ParsedArguments parsed = ParseArguments(invalid.arguments);
        EXPECT_FALSE(parsed.command);
        EXPECT_EQ(Narrow(parsed.error), Narrow(invalid.error));
    }
}

// The limits are 79 characters a line and 24 lines, so the text fits a console of 80 columns and
// 24 rows without wrapping or scrolling.
TEST(ParseArguments, HelpFitsOneScreen)
{
    const std::string help = Narrow(kHelpText);
    int lines = 0;
    std::size_t start = 0;
    // Each pass measures the text from start to the next CR LF, then moves start past those two
    // characters. A bare LF does not end a line here; it would count towards the length of the
    // line around it.
    for (std::size_t end; (end = help.find("\r\n", start)) != std::string::npos; start = end + 2) {
        ++lines;
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    }
    // After the loop start stands just behind the last CR LF, so it equals the size exactly when
    // no text follows that line end.
    EXPECT_EQ(start, help.size()) << "every line ends in CR LF";
    EXPECT_LE(lines, 24);
}

TEST(ReadableSize, UsesBinaryUnitsWithOneDecimalBelowTen)
{
    // The rows sit in pairs on either side of a change in format. 10188 / 1024 is 9.949 and keeps
    // its decimal as 9.9, while 10189 / 1024 is 9.950 and would round to 10.0, so it is shown as
    // 10. In the same way 1048063 is 1023.499 KiB and stays in KiB. UINT64_MAX is one byte short
    // of 16 EiB and must round up without overflowing.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10188, "9.9 KiB"},
        {10189, "10 KiB"},   // 9.95 rounds up into the whole numbers
        {12 * 1024, "12 KiB"},
        {1048063, "1023 KiB"},
        {1048064, "1.0 MiB"},  // 1023.5 KiB would read "1024 KiB"
        {1503238553, "1.4 GiB"},
        {5ull << 30, "5.0 GiB"},
        {UINT64_MAX, "16 EiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Narrow(ReadableSize(bytes)), text) << bytes;
    }
}

TEST(Report, CleanShowsGrowthAsGrowthNeverAsAHugeNumber)
{
    // Category 3 grows from 4096 to 16384, where an unsigned before minus after would wrap to
    // nearly 2^64. The total nets the growth against what was freed: 152500 - 12288 = 140212
    // bytes, or 136.9 KiB, shown as 137.
    const std::vector<CleanFigure> figures = {{1, 152500, 0}, {3, 4096, 16384}};
    EXPECT_EQ(Narrow(CleanTable(figures)),
              " #  Category                          Before           After  Freed\r\n"
              " 1  Temporary files                   152500               0  149 KiB\r\n"
              " 3  History and recent items            4096           16384  grew by 12 KiB\r\n"
              "    Total                             156596           16384  137 KiB\r\n");
    // JSON gives growth as a negative "freed" together with "grew", so a script needs no parsing
    // of the words used in the table.
    EXPECT_EQ(Narrow(CleanJson(figures)),
              "{\r\n"
              "  \"command\": \"clean\",\r\n"
              "  \"categories\": [\r\n"
              "    {\"number\": 1, \"name\": \"temp\", \"before\": 152500, \"after\": 0, \"freed\": 152500, \"grew\": false},\r\n"
              "    {\"number\": 3, \"name\": \"history\", \"before\": 4096, \"after\": 16384, \"freed\": -12288, \"grew\": true}\r\n"
              "  ],\r\n"
              "  \"total\": {\"before\": 156596, \"after\": 16384, \"freed\": 140212, \"grew\": false}\r\n"
              "}\r\n");
}

TEST(Report, FiguresStayExactOverTheWhole64BitRange)
{
    // The freed amount can run from -(2^64 - 1) to 2^64 - 1, which no signed 64-bit integer holds,
    // and a double would lose the last digits. Each column has one UINT64_MAX and one zero, so the
    // totals still fit 64 bits.
    const std::vector<CleanFigure> figures = {{5, UINT64_MAX, 0}, {4, 0, UINT64_MAX}};
    const std::string json = Narrow(CleanJson(figures));
    EXPECT_NE(json.find("\"before\": 18446744073709551615, \"after\": 0, \"freed\": 18446744073709551615"),
              std::string::npos);
    EXPECT_NE(json.find("\"before\": 0, \"after\": 18446744073709551615, \"freed\": -18446744073709551615"),
              std::string::npos);
    EXPECT_NE(Narrow(ScanJson({{2, UINT64_MAX}})).find("\"bytes\": 18446744073709551615}"), std::string::npos);
}

TEST(Report, QuestionNamesTheCountAndTheSize)
{
    EXPECT_EQ(Narrow(CleanQuestion({{1, 12288}})), "Clean 1 category holding 12 KiB? [y/N] ");
    // The sizes add up to 2^30 + 2^29 bytes, which is 1.5 GiB. The category holding nothing still
    // counts, hence three and not two.
    EXPECT_EQ(Narrow(CleanQuestion({{1, 1ull << 30}, {2, 1ull << 29}, {4, 0}})),
              "Clean 3 categories holding 1.5 GiB? [y/N] ");
}

// The Recycle Bin's line says how many deleted things it holds or took; an
// entry that reaches no bin says nothing of items.
TEST(Report, TheRecycleBinsLineCountsItsItems)
{
    const Application bin{12, L"Recycle Bin *", L"Windows", L"Deleted files in the Recycle Bin cannot be brought back after this",
                          true, true};
    const Application dumps{7, L"Crash Dumps *", L"Windows", std::nullopt, true, true};
    // A figure points at its Application, so bin and dumps must outlive the list. The inner braces
    // are bytes, files, registry items and things left; then come whether a clean includes it and
    // the number of bin items. The bin has 5 files but 3 items, so a mix-up of the two counts
    // would show.
    const std::vector<AppFigure> apps = {{&bin, {3072, 5, 0, 0}, true, 3}, {&dumps, {1024, 1, 0, 0}, true, 0}};
    const std::string scan = Narrow(ScanTable({}, &apps));
    EXPECT_NE(scan.find(" !  Recycle Bin *                       3072    3.0 KiB  3 items\r\n"), std::string::npos) << scan;
    EXPECT_NE(scan.find("    Crash Dumps *                       1024    1.0 KiB\r\n"), std::string::npos) << scan;
    const std::string clean = Narrow(CleanTable({}, &apps));
    // The table for a finished clean drops the "!" that the scan puts before an application with a
    // warning.
    EXPECT_NE(clean.find("    Recycle Bin *                       3072               0  3.0 KiB  3 items\r\n"),
              std::string::npos)
        << clean;
    const std::string json = Narrow(ScanJson({}, &apps));
    EXPECT_NE(json.find("\"left\": 0, \"binItems\": 3, \"warned\": true, \"inClean\": true}"), std::string::npos) << json;
    // The search starts at the Crash Dumps entry, which follows the bin because it is smaller;
    // searching from the beginning would find the bin's own count.
    EXPECT_EQ(json.find("\"binItems\"", json.find("Crash Dumps")), std::string::npos) << json;
    const std::vector<AppFigure> one = {{&bin, {96, 1, 0, 0}, true, 1}};
    EXPECT_NE(Narrow(ScanTable({}, &one)).find("  1 item\r\n"), std::string::npos);
}

TEST(Report, ApplicationsFollowTheCategoriesBiggestFirstAndWhatACleanRunsCountsInTheTotal)
{
    const Application discord{3, L"Discord Cache *", L"Applications", L"Saved GIF favourites may need to load again.",
                              true, true};
    const Application dumps{7, L"Crash Dumps *", L"Windows", std::nullopt, true, true};
    const Application memory{9, L"Memory Dumps *", L"Windows", L"Support may ask for these.", true, true};
    // The input is deliberately not in order of size, so the expected output proves the sorting.
    // Memory Dumps is the biggest, and its false flag keeps it out of the total.
    const std::vector<AppFigure> apps = {
        {&dumps, {1024, 1, 0, 0}, true}, {&discord, {4096, 3, 0, 2}, true}, {&memory, {8192, 1, 0, 0}, false}};
    // The total is 2048 + 4096 + 1024 = 7168 bytes. The 8192 bytes of Memory Dumps are listed with
    // the rest but reported on a line of their own, so the total matches what a clean would take.
    EXPECT_EQ(Narrow(ScanTable({{1, 2048}}, &apps)),
              " #  Category                           Bytes       Size\r\n"
              " 1  Temporary files                     2048    2.0 KiB\r\n"
              "    Application                                        \r\n"
              " !  Memory Dumps *                      8192    8.0 KiB  only when named\r\n"
              " !  Discord Cache *                     4096    4.0 KiB\r\n"
              "    Crash Dumps *                       1024    1.0 KiB\r\n"
              "    Total                               7168    7.0 KiB\r\n"
              "Not in the total: 1 application holding 8.0 KiB that a clean runs only when named (--apps \"Name\")\r\n");
    const std::string json = Narrow(ScanJson({{1, 2048}}, &apps));
    EXPECT_NE(json.find("\"applications\": [\r\n    {\"name\": \"Memory Dumps *\", \"group\": \"Windows\", "
                        "\"bytes\": 8192, \"files\": 1, \"registryItems\": 0, \"left\": 0, \"warned\": true, "
                        "\"inClean\": false},\r\n    {\"name\": \"Discord Cache *\", \"group\": \"Applications\", "
                        "\"bytes\": 4096, \"files\": 3, \"registryItems\": 0, \"left\": 2, \"warned\": true, "
                        "\"inClean\": true}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"notInClean\": {\"applications\": 1, \"bytes\": 8192},\r\n  \"total\": {\"bytes\": 7168}"),
              std::string::npos)
        << json;
    // Copies the first two figures, Crash Dumps and Discord Cache, leaving out the one that a
    // clean runs only when named. With the category they again make 7168 bytes, for both the
    // result and the question.
    const std::vector<AppFigure> cleaned(apps.begin(), apps.begin() + 2);
    EXPECT_NE(Narrow(CleanTable({{1, 2048, 0}}, &cleaned)).find("Freed in all: 7.0 KiB\r\n"), std::string::npos);
    EXPECT_EQ(Narrow(CleanQuestion({{1, 2048}}, cleaned)),
              "Clean 1 category and 2 applications holding 7.0 KiB? [y/N] ");
    // An empty list means that applications were looked for and none found, which is said aloud. A
    // null list is different: the clean table tested without one does not mention applications.
    const std::vector<AppFigure> none;
    EXPECT_NE(Narrow(ScanTable({{1, 0}}, &none)).find("Applications: none found"), std::string::npos);
}

TEST(Report, WhatACleanLeftAndWhy)
{
    EXPECT_EQ(Narrow(LeftNote(0, false)), "");
    // The flag decides the advice: when it is true, lack of administrator rights is ruled out as a
    // reason and the hint to run as administrator is dropped.
    EXPECT_EQ(Narrow(LeftNote(1, true)), "1 file was left in place: in use by a running program\r\n");
    EXPECT_EQ(Narrow(LeftNote(3, false)), "3 files were left in place: in use, or in need of "
                                          "administrator rights (run korvane as administrator)\r\n");
    // A registry item is left for a reason of its own, never "in use" by default.
    const Application app{4, L"Vendor *", L"Applications", std::nullopt, true, false};
    const std::vector<LeftRegistryItem> registry = {
        {&app, L"HKLM\\SOFTWARE\\Vendor\\WinlogonLink|Userinit", L"a registry link"},
        {&app, L"HKCU\\Software\\App", L"cannot be restored exactly: a line break in a value's name"},
    };
    // The count of 3 includes the registry items, so the two listed here are subtracted and one
    // file remains for the last line. Each registry line ends with the application it belongs to.
    EXPECT_EQ(Narrow(LeftNote(3, true, registry)),
              "2 registry items were left in place:\r\n"
              "  HKLM\\SOFTWARE\\Vendor\\WinlogonLink|Userinit: a registry link (Vendor *)\r\n"
              "  HKCU\\Software\\App: cannot be restored exactly: a line break in a value's name (Vendor *)\r\n"
              "1 file was left in place: in use by a running program\r\n");
    const std::vector<AppFigure> apps = {{&app, {0, 0, 0, 3}}};
    const std::string json = Narrow(CleanJson({}, &apps, std::nullopt, registry));
    // The backslashes are escaped twice: four in this source are two in the JSON, which stand for
    // one in the registry path.
    EXPECT_NE(json.find("\"registryLeft\": [\r\n    {\"application\": \"Vendor *\", \"location\": "
                        "\"HKLM\\\\SOFTWARE\\\\Vendor\\\\WinlogonLink|Userinit\", \"reason\": \"a registry link\"},\r\n"),
              std::string::npos)
        << json;
}

TEST(Report, AppsListGroupsAndMarksWarnings)
{
    // The rows differ in what makes an application part of a default clean: Chrome is detected,
    // built in and without a warning, while each of the others fails one of these and is marked
    // "only when named". Edge sits under Google Chrome to show that the heading comes from the
    // group field, not from the name.
    const std::vector<Application> applications = {
        {0, L"Chrome Cache *", L"Google Chrome", std::nullopt, true, true},
        {1, L"Edge Cache *", L"Google Chrome", std::nullopt, false, true},
        {2, L"NVIDIA Shader Cache *", L"Graphics", L"Games compile their shaders again.", true, true},
        {3, L"Mine *", L"Graphics", std::nullopt, true, false},
    };
    // A skipped line holds its number, its text and the reason, in that order; the listing prints
    // the reason before the text.
    const RulesSource source{L"C:\\korvane\\winapp2.ini", {{12, L"Colour=blue", L"unknown key"}}};
    EXPECT_EQ(Narrow(AppsList(applications, source, false, true)),
              "Rules: built-in and C:\\korvane\\winapp2.ini; 1 line skipped\r\n"
              "  line 12: unknown key: Colour=blue\r\n"
              "Applications found here (! carries a warning):\r\n"
              "Google Chrome\r\n"
              "    Chrome Cache *\r\n"
              "Graphics\r\n"
              "  ! NVIDIA Shader Cache *   (only when named)\r\n"
              "    Mine *   (only when named)\r\n");
    // Asking for all brings in the undetected application, marked with "-". Without that flag it
    // is absent from both the listing above and the JSON below.
    EXPECT_NE(Narrow(AppsList(applications, source, true, false)).find("  - Edge Cache *   (only when named)\r\n"),
              std::string::npos);
    const std::string json = Narrow(AppsJson(applications, source, false));
    EXPECT_NE(json.find("{\"name\": \"NVIDIA Shader Cache *\", \"group\": \"Graphics\", \"warning\": \"Games compile "
                        "their shaders again.\", \"detected\": true, \"builtIn\": true, \"default\": false}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("Edge"), std::string::npos);
}

}  // namespace
