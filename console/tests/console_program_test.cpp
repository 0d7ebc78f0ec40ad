// korvane.exe run as a user runs it, against junk seeded in the sandbox; the
// figures are checked against the libraries' own.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "png_codec.h"
#include "../../tests/file_times.h"
#include "../../tests/test_support.h"
#include "applications.h"
#include "korvane_version.h"

namespace {

// The build's programs folder, without its trailing backslash.
const std::wstring kBuilt = [] {
    // value() throws when there is no folder, and since this runs before main, the test program
    // would then stop before its first test.
    const std::wstring folder = ProgramFolder().value();
    return folder.substr(0, folder.size() - 1);
}();
// Globals of one source file are initialized from top to bottom, so this has to stay below kBuilt.
const std::wstring kKorvane = kBuilt + L"\\korvane.exe";
// Several expected messages spell this path out in their text, so changing it means changing them
// too.
const std::wstring kScratch = L"C:\\console-test";

// Drops the trailing backslash, because the tests append names with a backslash of their own.
std::wstring UserTempFolder()
{
    const std::wstring folder = TempFolder();
    return folder.substr(0, folder.size() - 1);
}

// Junk from days ago: a run keeps only the last day's temporary files unless told.
void Age(const std::wstring& path)
{
    const std::uint64_t monthAgo = FileTimeNow() - 30 * kDay;
    // A failed ASSERT leaves only this function; the calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(SetFileTimes(path, monthAgo, monthAgo)) << Narrow(path);
}

// The path is put together from the account name, so it fits only a profile that lies in C:\Users
// under that same name.
std::wstring INetCookiesFolder()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    GetUserNameW(name, &size);
    return std::wstring(L"C:\\Users\\") + name + L"\\AppData\\Roaming\\Microsoft\\Windows\\INetCookies";
}

// A JSON value, enough of it to read what --json prints; numbers keep their
// text so that 64-bit figures stay exact.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    std::string text;  // number or string
    bool flag = false;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // at() throws for a missing member, so a test that reads a field the program did not print
    // fails instead of comparing against a default.
    const Json& operator[](const std::string& name) const { return fields.at(name); }
    // Meant for figures of 0 and up: stoull accepts a minus sign and wraps the value round, and it
    // throws when the text is empty.
    std::uint64_t Unsigned() const { return std::stoull(text); }
};

// A recursive-descent reader: Value picks a branch by the next character and calls itself for
// array items and object fields, with position_ as the one shared cursor. A missing result passes
// up through every level and leaves Document without a value. The text is held by reference and
// has to outlive the reader.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    // The one document the text holds, or none when it is not exactly that.
    std::optional<Json> Document()
    {
        std::optional<Json> value = Value();
        SkipSpace();
        // Anything but white space after the value makes the result empty, so a stray message or a
        // second document on standard output fails the test that parses it.
        return position_ == text_.size() ? value : std::nullopt;
    }

private:
    void SkipSpace()
    {
        // The character functions are undefined for negative values, which a plain char can hold
        // for bytes above 127, hence the cast.
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) {
            ++position_;
        }
    }
    // Moves past white space even when the character does not match; the character itself is
    // consumed only on a match.
    bool Take(char c)
    {
        SkipSpace();
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    bool TakeWord(const char* word)
    {
        // No white space is skipped here, since Value has done so before it tries the words.
        if (text_.compare(position_, std::strlen(word), word) == 0) {
            position_ += std::strlen(word);
            return true;
        }
        return false;
    }
    std::optional<std::string> String()
    {
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string value;
        while (position_ < text_.size() && text_[position_] != '"') {
            if (text_[position_] == '\\' && ++position_ == text_.size()) {
                return std::nullopt;
            }
            value += text_[position_++];
        }
        // The loop stops at a quote or at the end of the text, so this fails exactly when the
        // string was never closed.
        return Take('"') ? std::optional(value) : std::nullopt;
    }
    std::optional<Json> Value()
    {
        SkipSpace();
        Json value;
        if (position_ < text_.size() && (text_[position_] == '-' || std::isdigit(static_cast<unsigned char>(text_[position_])))) {
            value.kind = Json::Kind::Number;
            // The first character, a digit or the minus sign, is consumed here without a further
            // test, which is why a lone "-" has to be turned down below. Fractions and exponents
            // are not read.
            const std::size_t start = position_++;
            while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_]))) {
                ++position_;
            }
            value.text = text_.substr(start, position_ - start);
            return value.text == "-" ? std::nullopt : std::optional(value);
        }
        if (TakeWord("true") || TakeWord("false")) {
            value.kind = Json::Kind::Bool;
            // Both words end in e, so the letter before it decides: u in true, s in false.
            value.flag = text_[position_ - 1] == 'e' && text_[position_ - 2] == 'u';
            return value;
        }
        if (TakeWord("null")) {
            // A fresh Json is of kind Null already, so nothing needs setting.
            return value;
        }
        if (position_ < text_.size() && text_[position_] == '"') {
            std::optional<std::string> text = String();
            value.kind = Json::Kind::String;
            value.text = text.value_or("");
            return text ? std::optional(value) : std::nullopt;
        }
        if (Take('[')) {
            value.kind = Json::Kind::Array;
            // The empty array needs its own test, because the loop below insists on an item after
            // the bracket and after each comma; for the same reason a trailing comma makes the
            // array fail.
            if (Take(']')) {
                return value;
            }
            do {
                std::optional<Json> item = Value();
                if (!item) {
                    return std::nullopt;
                }
                value.items.push_back(*item);
            } while (Take(','));
            return Take(']') ? std::optional(value) : std::nullopt;
        }
        if (Take('{')) {
            value.kind = Json::Kind::Object;
            if (Take('}')) {
                return value;
            }
            do {
                std::optional<std::string> name = String();
                // The short circuit keeps the order: the value is read only after a name and its
                // colon were found, and a failure of any of the three ends the object.
                std::optional<Json> field = name && Take(':') ? Value() : std::nullopt;
                if (!field) {
                    return std::nullopt;
                }
                // A repeated name replaces the earlier field without an error.
                value.fields[*name] = *field;
            } while (Take(','));
            return Take('}') ? std::optional(value) : std::nullopt;
        }
        return std::nullopt;
    }

    const std::string& text_;
    std::size_t position_ = 0;
};


// Gives each test the same start: emptied temporary and cookie folders with a small, known seed of
// junk. The tests then run the program as a separate process and check its exit code, both output
// streams and what is left on disk. SetUp deletes the real contents of those folders, so these
// tests belong in the sandbox.
class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::wstring& folder : {userTemp_, windowsTemp_, INetCookiesFolder()}) {
            // Creates missing parent folders too; for a folder that exists it fails, which does no
            // harm and is not checked.
            SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
            for (const std::wstring& name : FolderEntries(folder)) {
                const std::wstring path = folder + L"\\" + name;
                if (Attributes(path) & FILE_ATTRIBUTE_DIRECTORY) {
                    DeleteTree(path);
                } else {
                    // DeleteFileW refuses a read-only file, so the attributes are reset first.
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            }
        }
        DeleteTree(kScratch);
        CreateFolder(kScratch);
        // The seeded junk: 152500 bytes in category 1.
        CreateFolder(userTemp_ + L"\\setup");
        // The read-only and hidden attributes serve as markers: ExpectSeedUntouched looks for
        // them, and the classic scan is recognized by clearing the read-only one.
        CreateFileOfSize(userTemp_ + L"\\setup\\install.log", 150000, FILE_ATTRIBUTE_READONLY);
        CreateFileOfSize(windowsTemp_ + L"\\download.part", 2500, FILE_ATTRIBUTE_HIDDEN);
        // Files written just now would be kept as recent and missing from the figures, so both
        // seeds are made a month old.
        Age(userTemp_ + L"\\setup\\install.log");
        Age(windowsTemp_ + L"\\download.part");
    }
    // Only the scratch folder goes here; junk left in the temporary folders is removed by the next
    // SetUp.
    void TearDown() override { DeleteTree(kScratch); }

    static ProgramRun Korvane(const std::wstring& arguments, const std::wstring& program = kKorvane,
                              const std::wstring& currentFolder = {})
    {
        return RunProgram(program, arguments, RunOptions{true, currentFolder});
    }

    // The seed is all there, attributes untouched: nothing was measured or cleaned.
    void ExpectSeedUntouched() const
    {
        // The mask leaves out other attributes, such as the archive bit. Comparing for equality
        // catches a marker that was added as well as one that was lost.
        constexpr DWORD kSeeded = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
        EXPECT_EQ(Attributes(userTemp_ + L"\\setup\\install.log") & kSeeded, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(Attributes(windowsTemp_ + L"\\download.part") & kSeeded, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    }

    // The figure the library itself gives, loaded as the front end loads it.
    static unsigned long long LibraryScan(int category)
    {
        std::wstring error;
        const std::optional<LoadedCleaner> library = LoadCleanerLibrary(error);
        // A library that does not load gives the largest 64-bit value rather than 0, so a
        // comparison with a category that is really empty cannot pass by accident.
        return library ? library->scan(category) : ~0ull;
    }

    static Json ParsedJson(const std::string& text)
    {
        std::optional<Json> document = JsonReader(text).Document();
        EXPECT_TRUE(document) << text;
        // After a failed parse the test goes on with an empty value, and its first member access
        // then throws.
        return document.value_or(Json{});
    }

    const std::wstring userTemp_ = UserTempFolder();
    const std::wstring windowsTemp_ = L"C:\\Windows\\Temp";
};

TEST_F(Console, ScanPrintsTheLibrarysFiguresAsATable)
{
    // The second name is capitalized, so this also shows that a category is found whatever the
    // case of its name.
    const ProgramRun run = Korvane(L"scan temp Cookies");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.errors, "") << "no progress line where standard error is no console";
    // No application takes part, so the name column keeps its least width of 24. 152500 / 1024 is
    // 148.9, shown as 149 KiB.
    EXPECT_EQ(run.output,
              " #  Category                           Bytes       Size\r\n"
              " 1  Temporary files                   152500    149 KiB\r\n"
              " 4  Cookies                                0        0 B\r\n"
              "    Total                             152500    149 KiB\r\n");
    ExpectSeedUntouched();  // the scan measures with the preview
    // Comes after the check of the seed, so that the attributes speak for the program's own scan
    // alone.
    EXPECT_EQ(LibraryScan(1), 152500u);
}

TEST_F(Console, ClassicScanGivesTheSameFigureAndResetsAttributes)
{
    const ProgramRun run = Korvane(L"scan 1 --classic --json");
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(ParsedJson(run.output)["total"]["bytes"].Unsigned(), 152500u);
    // The cleared attribute shows that --classic took another path than the default scan, which
    // leaves the seed as it was.
    EXPECT_EQ(Attributes(userTemp_ + L"\\setup\\install.log") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(Console, ScanJsonIsOneDocumentThatAddsUp)
{
    // This file is not made old, yet its 321 bytes are expected below: the rule about recent files
    // covers temporary files only.
    CreateFileOfSize(INetCookiesFolder() + L"\\cookie.txt", 321);
    const ProgramRun run = Korvane(L"scan --json");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.errors, "");
    const Json document = ParsedJson(run.output);
    ASSERT_EQ(document.kind, Json::Kind::Object);
    const std::vector<Json>& categories = document["categories"].items;
    ASSERT_EQ(categories.size(), 5u);
    const char* const names[] = {"temp", "system", "history", "cookies", "browser"};
    std::uint64_t sum = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(categories[i]["number"].Unsigned(), static_cast<std::uint64_t>(i + 1));
        EXPECT_EQ(categories[i]["name"].text, names[i]);
        // System, history and browser junk differ from machine to machine, so they are checked
        // only against the library; the two seeded categories get exact figures below.
        EXPECT_EQ(categories[i]["bytes"].Unsigned(), LibraryScan(i + 1)) << names[i];
        sum += categories[i]["bytes"].Unsigned();
    }
    EXPECT_EQ(categories[0]["bytes"].Unsigned(), 152500u);
    EXPECT_EQ(categories[3]["bytes"].Unsigned(), 321u);
    for (const Json& application : document["applications"].items) {
        // Adds every application, while the program's total leaves out those a clean would not
        // run, so the two agree only as long as those hold 0 bytes here.
        sum += application["bytes"].Unsigned();
    }
    EXPECT_EQ(document["total"]["bytes"].Unsigned(), sum);
}

TEST_F(Console, CleanWithYesReportsBeforeAfterAndFreedAndLeavesAHeldFile)
{
    const std::wstring heldPath = userTemp_ + L"\\game.log";
    CreateFileOfSize(heldPath, 700);
    Age(heldPath);
    // Sharing allows reading but not deleting, so the program's attempt to delete the file fails
    // while this handle is open. The handle has to live past the run, which is why it sits in a
    // local of the test.
    UniqueFile held(CreateFileW(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    const ProgramRun run = Korvane(L"clean 1 --yes --json");
    // A file that had to stay does not count as a failure of the clean.
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.errors, "");
    const Json document = ParsedJson(run.output);
    ASSERT_EQ(document["categories"].items.size(), 1u);
    const Json& temp = document["categories"].items[0];
    EXPECT_EQ(temp["name"].text, "temp");
    // The seed of 152500 plus the held 700 bytes; afterwards the 700 remain.
    EXPECT_EQ(temp["before"].Unsigned(), 153200u);
    EXPECT_EQ(temp["after"].Unsigned(), 700u);
    EXPECT_EQ(temp["freed"].Unsigned(), 152500u);
    EXPECT_FALSE(temp["grew"].flag);
    EXPECT_EQ(document["total"]["freed"].Unsigned(), 152500u);

    // The list holds nothing but the held file, so the emptied setup folder is gone as well.
    EXPECT_EQ(FolderEntries(userTemp_), std::vector<std::wstring>{L"game.log"});
    EXPECT_TRUE(FolderEntries(windowsTemp_).empty());
    EXPECT_EQ(LibraryScan(1), 700u);
}

// A temporary file written a moment ago, as a running installer's.
TEST_F(Console, ScanAndCleanKeepTheLastDaysTemporaryFilesAndSaySoUnlessTold)
{
    const std::wstring unpacked = userTemp_ + L"\\installer\\setup.cab";
    CreateFolder(userTemp_ + L"\\installer");
    // Deliberately not made old, unlike the seed, so it falls within the last day.
    CreateFileOfSize(unpacked, 4096);

    const ProgramRun scan = Korvane(L"scan temp --json");
    EXPECT_EQ(scan.exitCode, 0u) << scan.errors;
    const Json scanned = ParsedJson(scan.output);
    // The recent file is missing from the category's figure and shows up only under "keptRecent",
    // so no byte is counted twice.
    EXPECT_EQ(scanned["categories"].items.at(0)["bytes"].Unsigned(), 152500u);
    EXPECT_EQ(scanned["keptRecent"]["files"].Unsigned(), 1u);
    EXPECT_EQ(scanned["keptRecent"]["bytes"].Unsigned(), 4096u);

    const ProgramRun table = Korvane(L"scan temp");
    EXPECT_NE(table.output.find("Kept 1 temporary file (4.0 KiB) from the last 24 hours"), std::string::npos)
        << table.output;

    const ProgramRun all = Korvane(L"scan temp --include-recent --json");
    EXPECT_EQ(all.exitCode, 0u) << all.errors;
    const Json everything = ParsedJson(all.output);
    EXPECT_EQ(everything["categories"].items.at(0)["bytes"].Unsigned(), 152500u + 4096u);
    // With --include-recent the member is absent altogether, not present with zeros.
    EXPECT_EQ(everything.fields.count("keptRecent"), 0u);

    const ProgramRun clean = Korvane(L"clean temp --yes");
    EXPECT_EQ(clean.exitCode, 0u) << clean.errors;
    EXPECT_NE(clean.output.find("Kept 1 temporary file (4.0 KiB) from the last 24 hours"), std::string::npos)
        << clean.output;
    EXPECT_TRUE(PathExists(unpacked)) << "kept, with its folder";
    EXPECT_FALSE(PathExists(userTemp_ + L"\\setup\\install.log"));
    EXPECT_FALSE(PathExists(windowsTemp_ + L"\\download.part"));

    const ProgramRun cleanAll = Korvane(L"clean temp --yes --include-recent --json");
    EXPECT_EQ(cleanAll.exitCode, 0u) << cleanAll.errors;
    // The clean before this one already took the seed, so only the 4096 recent bytes are left to
    // free.
    EXPECT_EQ(ParsedJson(cleanAll.output)["categories"].items.at(0)["freed"].Unsigned(), 4096u);
    EXPECT_FALSE(PathExists(unpacked));
}

TEST_F(Console, CleanRefusesWithoutAConsoleToConfirmOnUnlessYes)
{
    const ProgramRun run = Korvane(L"clean all");
    // In these tests exit code 2 marks a command that is refused before it does anything, while 1
    // marks one that failed in its work, such as on a missing file or library.
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "korvane: clean deletes files: without a console to confirm on, pass --yes\r\n");
    ExpectSeedUntouched();
}

TEST_F(Console, BadInputGetsOneLineAndChangesNothing)
{
    // The second case puts a valid category before the bad one and passes --yes, so it would
    // delete the seed if the program began before it had checked every argument.
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"frobnicate", "korvane: unknown command 'frobnicate' (try korvane --help)\r\n"},
        {L"clean temp 7 --yes",
         "korvane: unknown category '7' (1-5, temp, system, history, cookies, browser or all)\r\n"},
        {L"scan temp --out x.png", "korvane: unknown option '--out' for scan\r\n"},
        {L"gauge 4x --out C:\\console-test\\x.png", "korvane: not an integer percentage: '4x'\r\n"},
        {L"gauge 50 --out", "korvane: --out needs a file name\r\n"},
        {L"", "korvane: no command given (try korvane --help)\r\n"},
    };
    for (const auto& [arguments, error] : cases) {
        const ProgramRun run = Korvane(arguments);
        EXPECT_EQ(run.exitCode, 2u) << error;
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, error);
        ExpectSeedUntouched();
    }
    // Two of the cases name or ask for an output file, and neither may leave one behind.
    EXPECT_TRUE(FolderEntries(kScratch).empty());
}

// Two applications the built-in rules know: crash dumps, which run by
// default, and Discord's cache, whose rule carries a warning.
class ConsoleApplications : public Console {
protected:
    void SetUp() override
    {
        // The base fixture comes first, so its seed is in place before the two application folders
        // are added.
        Console::SetUp();
        DeleteTree(dumps_);
        DeleteTree(discord_);
        CreateFolder(dumps_);
        // Makes the whole chain of nested folders in one call.
        SHCreateDirectoryExW(nullptr, (discord_ + L"\\Cache\\Cache_Data").c_str(), nullptr);
        CreateFileOfSize(dumps_ + L"\\game.exe.77.dmp", 30000);
        CreateFileOfSize(discord_ + L"\\Cache\\Cache_Data\\f_000001", 4000);
        // Lies beside the cache but outside what the rule covers, so a clean that reaches too far
        // shows up as a missing file.
        CreateFileOfSize(discord_ + L"\\settings.json", 100);
    }
    void TearDown() override
    {
        DeleteTree(dumps_);
        DeleteTree(discord_);
        // Done here rather than at the end of the test that writes it, so that a test that stops
        // early does not leave its rules to the later ones.
        DeleteFileW(besideKorvane_.c_str());
        Console::TearDown();
    }

    // The figures of the applications of a --json document, by name.
    static std::map<std::string, std::uint64_t> Applications(const Json& document, const char* figure)
    {
        std::map<std::string, std::uint64_t> figures;
        for (const Json& application : document["applications"].items) {
            // Throws when an application lacks the asked figure, so "binItems" works only with
            // lists in which every application has some.
            figures[application["name"].text] = application[figure].Unsigned();
        }
        return figures;
    }
    // Whether a clean of the same command runs each application a scan measured.
    static std::map<std::string, bool> InClean(const Json& document)
    {
        std::map<std::string, bool> inClean;
        for (const Json& application : document["applications"].items) {
            inClean[application["name"].text] = application["inClean"].flag;
        }
        return inClean;
    }

    // What the library itself finds for one built-in entry.
    static std::uint64_t LibraryRulesScan(const wchar_t* name)
    {
        std::wstring error;
        const std::optional<LoadedCleaner> cleaner = LoadCleanerLibrary(error);
        // The leading :: is needed, because the fixture's own static function Applications hides
        // the class of that name in this scope.
        const std::optional<::Applications> rules = cleaner ? ::Applications::Open(*cleaner, std::nullopt, error)
                                                            : std::nullopt;
        const Application* application = rules ? rules->Find(name) : nullptr;
        // As in LibraryScan, a failure gives a value that no seeded figure equals.
        return application != nullptr ? rules->Scan({application}, 0, nullptr, nullptr, nullptr).at(0).bytes : ~0ull;
    }

    const std::wstring dumps_ = KnownFolder(FOLDERID_LocalAppData) + L"\\CrashDumps";
    const std::wstring discord_ = KnownFolder(FOLDERID_RoamingAppData) + L"\\discord";
    const std::wstring besideKorvane_ = kBuilt + L"\\winapp2.ini";
};

TEST_F(ConsoleApplications, AppsListsWhatAppliesHereAndMarksWarnings)
{
    const ProgramRun run = Korvane(L"apps");
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the text. Other tests use the same form for messages whose end comes from the
    // system.
    EXPECT_EQ(run.output.rfind("Rules: built-in; 0 lines skipped\r\n", 0), 0u) << run.output;
    // The heading directly before the entry shows the grouping. The four spaces are the indent,
    // the blank mark and the space after it.
    EXPECT_NE(run.output.find("\r\nWindows\r\n    Crash Dumps *\r\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  ! Discord Cache *   (only when named)\r\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("NVIDIA"), std::string::npos) << "not found here";
    EXPECT_NE(Korvane(L"apps --all").output.find("  ! NVIDIA Shader Cache *"), std::string::npos);

    const Json document = ParsedJson(Korvane(L"apps --json").output);
    EXPECT_EQ(document["rules"]["file"].kind, Json::Kind::Null);
    // Without this flag the test would pass when the entry is missing, since the checks inside the
    // loop would never run.
    bool listed = false;
    for (const Json& application : document["applications"].items) {
        if (application["name"].text == "Discord Cache *") {
            listed = true;
            EXPECT_FALSE(application["default"].flag);
            EXPECT_EQ(application["warning"].text, "Saved GIF favourites may need to load again.");
        }
    }
    EXPECT_TRUE(listed);
}

// A scan measures every detected application, warned ones too, and says
// which the clean of the same command runs: only those count in its total.
TEST_F(ConsoleApplications, ScanMeasuresEveryDetectedApplicationAndMarksWhatACleanRuns)
{
    const Json document = ParsedJson(Korvane(L"scan --json").output);
    const std::map<std::string, std::uint64_t> found = Applications(document, "bytes");
    // Kept apart from the byte figures because an application can be measured and still not belong
    // to the clean.
    const std::map<std::string, bool> inClean = InClean(document);
    EXPECT_EQ(found.at("Crash Dumps *"), 30000u);
    EXPECT_EQ(found.at("Crash Dumps *"), LibraryRulesScan(L"Crash Dumps *"));
    EXPECT_TRUE(inClean.at("Crash Dumps *"));
    EXPECT_EQ(found.at("Discord Cache *"), 4000u) << "measured though warned";
    EXPECT_FALSE(inClean.at("Discord Cache *")) << "a warned entry runs only when named";
    std::uint64_t categories = 0, inCleanBytes = 0, leftOut = 0;
    for (const Json& category : document["categories"].items) {
        categories += category["bytes"].Unsigned();
    }
    for (const auto& [name, bytes] : found) {
        (inClean.at(name) ? inCleanBytes : leftOut) += bytes;
    }
    EXPECT_EQ(document["total"]["bytes"].Unsigned(), categories + inCleanBytes);
    EXPECT_EQ(document["notInClean"]["bytes"].Unsigned(), leftOut);
    // At least, not exactly: the machine may hold other warned applications with files of their
    // own.
    EXPECT_GE(leftOut, 4000u);
    EXPECT_TRUE(PathExists(discord_ + L"\\Cache\\Cache_Data\\f_000001")) << "a scan changes nothing";

    // Naming a category limits the run to what is named, so the clean would take the temporary
    // files and the named application, while the crash dumps are only measured.
    const ProgramRun named = Korvane(L"scan temp --apps \"Discord Cache *\"");
    EXPECT_EQ(named.exitCode, 0u) << named.errors;
    // A row of the table, as wide as the longest name makes it, without its spacing.
    const auto row = [&](const std::string& start) {
        const std::size_t at = named.output.find(start);
        std::string text = at == std::string::npos ? "" : named.output.substr(at, named.output.find("\r\n", at) - at);
        // std::unique drops each space that follows another and erase cuts off what remains at the
        // end, so the expected rows do not depend on the column width, which changes with the
        // longest name found.
        text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }), text.end());
        return text;
    };
    EXPECT_EQ(row(" !  Discord Cache *"), " ! Discord Cache * 4000 3.9 KiB") << named.output;
    EXPECT_EQ(row("    Crash Dumps *"), " Crash Dumps * 30000 29 KiB only when named")
        << "naming categories leaves the default set out: " << named.output;
    // 152500 from the category plus 4000 from the named application; the 30000 bytes of dumps stay
    // out.
    EXPECT_EQ(row("    Total"), " Total 156500 153 KiB") << named.output;

    // With a category named and no --apps, applications take no part at all, and the JSON does not
    // mention them.
    EXPECT_EQ(Korvane(L"scan temp --json").output.find("applications"), std::string::npos);
    // No category is named here, so the clean would cover the default applications too; the
    // unknown name has to stop it before the first deletion.
    const ProgramRun unknown = Korvane(L"clean --yes --apps \"No Such App *\"");
    EXPECT_EQ(unknown.exitCode, 2u);
    EXPECT_EQ(unknown.errors, "korvane: unknown application 'No Such App *' (korvane apps --all lists them)\r\n");
    EXPECT_TRUE(PathExists(dumps_ + L"\\game.exe.77.dmp")) << "nothing changed";
}

TEST_F(ConsoleApplications, CleanSaysTheWarningsOfNamedApplicationsAndCleansThem)
{
    const ProgramRun run = Korvane(L"clean --yes --json --apps \"Discord Cache *\"");
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    // The warning goes to standard error, so standard output remains a single JSON document that
    // can be parsed.
    EXPECT_EQ(run.errors, "korvane: warning: Discord Cache *: Saved GIF favourites may need to load again.\r\n");
    const std::map<std::string, std::uint64_t> freed = Applications(ParsedJson(run.output), "freed");
    EXPECT_EQ(freed.at("Discord Cache *"), 4000u);
    // Naming an application without naming a category adds it to the default set, which is why the
    // dumps go as well.
    EXPECT_EQ(freed.at("Crash Dumps *"), 30000u);
    EXPECT_FALSE(PathExists(dumps_ + L"\\game.exe.77.dmp"));
    EXPECT_FALSE(PathExists(discord_ + L"\\Cache\\Cache_Data\\f_000001"));
    EXPECT_TRUE(PathExists(discord_ + L"\\settings.json"));
}

// The Recycle Bin, named: its line says how many deleted things the scan
// found in the caller's bin, and the clean's how many went.
TEST_F(ConsoleApplications, TheRecycleBinsLineCountsItsItems)
{
    // Windows keeps a folder for each account in the bin, named by its security identifier.
    const std::wstring bin = L"C:\\$Recycle.Bin\\" + ProcessStringSid();
    SHCreateDirectoryExW(nullptr, bin.c_str(), nullptr);
    for (const wchar_t* name : {L"$IA1B2C3.txt", L"$RA1B2C3.txt", L"$ID4E5F6.txt"}) {
        CreateFileOfSize(bin + L"\\" + name, 100);
    }
    const ProgramRun scan = Korvane(L"scan temp --apps \"Recycle Bin *\"");
    const std::size_t line = scan.output.find(" !  Recycle Bin *");
    ASSERT_NE(line, std::string::npos) << scan.output;
    // Cuts out the end of the row: the note "  2 items" is 9 characters long, and with CR LF that
    // makes 11.
    EXPECT_EQ(scan.output.substr(scan.output.find("\r\n", line) - 9, 11), "  2 items\r\n") << scan.output;
    const ProgramRun clean = Korvane(L"clean temp --yes --json --apps \"Recycle Bin *\"");
    EXPECT_EQ(Applications(ParsedJson(clean.output), "binItems").at("Recycle Bin *"), 2u) << clean.output;
    EXPECT_TRUE(FolderEntries(bin).empty());
    DeleteTree(L"C:\\$Recycle.Bin");
}

// A user's rule file, named or beside korvane.exe: its entries join the
// built-in ones, one of the same name replaces the built-in entry, none of
// them runs unless named, and one with a line the engine cannot read acts on
// nothing.
TEST_F(ConsoleApplications, AUserRuleFileAddsAndOverridesEntriesThatRunOnlyWhenNamed)
{
    WriteFileBytes(besideKorvane_, "[Crash Dumps *]\r\nLangSecRef=3025\r\nFileKey1=%LocalAppData%\\CrashDumps|*.dmp\r\n"
                                   "[Odd Dumps *]\r\nFileKey1=%LocalAppData%\\CrashDumps|*.dmp\r\nColour=blue\r\n");
    const ProgramRun apps = Korvane(L"apps --verbose");
    EXPECT_NE(apps.output.find("Rules: built-in and " + Narrow(besideKorvane_) + "; 1 line skipped\r\n"
                               "  line 6: unknown key; the entry acts on nothing: Colour=blue\r\n"),
              std::string::npos)
        << apps.output;
    // The built-in entry runs by default; its replacement from the user's file does not, which
    // shows that the new entry took its place.
    EXPECT_NE(apps.output.find("    Crash Dumps *   (only when named)\r\n"), std::string::npos) << apps.output;

    EXPECT_FALSE(InClean(ParsedJson(Korvane(L"scan --json").output)).at("Crash Dumps *"));
    // Its FileKey1 matches the 30000-byte dump, so 0 bytes shows that the unknown key disabled the
    // whole entry even when it is named.
    EXPECT_EQ(Applications(ParsedJson(Korvane(L"scan --json --apps \"Odd Dumps *\"").output), "bytes")
                  .at("Odd Dumps *"),
              0u);
    EXPECT_EQ(Applications(ParsedJson(Korvane(L"scan --json --apps \"Crash Dumps *\"").output), "bytes")
                  .at("Crash Dumps *"),
              30000u);
    // Removed before the second half, so that the rules given with --rules are the only user rules
    // in play.
    DeleteFileW(besideKorvane_.c_str());

    const std::wstring mine = kScratch + L"\\mine.ini";
    WriteFileBytes(mine, "[Scratch Logs *]\r\nFileKey1=C:\\console-test|*.log\r\n");
    CreateFileOfSize(kScratch + L"\\old.log", 500);
    const ProgramRun scan = Korvane(L"scan --json --rules " + mine + L" --apps \"Scratch Logs *\"");
    EXPECT_EQ(Applications(ParsedJson(scan.output), "bytes").at("Scratch Logs *"), 500u) << scan.errors;
    const ProgramRun missing = Korvane(L"apps --rules C:\\console-test\\none.ini");
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_EQ(missing.errors.rfind("korvane: cannot read C:\\console-test\\none.ini: ", 0), 0u) << missing.errors;
}

// The program copied alone into a folder, with the libraries (or a planted
// one) wherever the case puts them.
class MovedConsole : public Console {
protected:
    void SetUp() override
    {
        // Has to run first: it deletes and recreates the scratch folder that both new folders lie
        // in.
        Console::SetUp();
        CreateFolder(app_);
        CreateFolder(current_);
        // Only the program is copied, so until a test adds a library there is none beside it.
        ASSERT_TRUE(CopyFileW(kKorvane.c_str(), (app_ + L"\\korvane.exe").c_str(), FALSE));
    }
    ProgramRun RunMoved(const std::wstring& arguments) { return Korvane(arguments, app_ + L"\\korvane.exe", current_); }

    const std::wstring app_ = kScratch + L"\\app";
    const std::wstring current_ = kScratch + L"\\current";
};

TEST_F(MovedConsole, LoadsTheLibraryFromItsOwnFolderOnlyNeverFromTheCurrentOne)
{
    // The planted copy is a working library, so if the current folder were searched the clean
    // would succeed and delete the seed.
    ASSERT_TRUE(CopyFileW((kBuilt + L"\\KorvaneSC.dll").c_str(), (current_ + L"\\KorvaneSC.dll").c_str(), FALSE));
    const ProgramRun run = RunMoved(L"clean temp --yes");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors.rfind("korvane: cannot load C:\\console-test\\app\\KorvaneSC.dll: ", 0), 0u) << run.errors;
    // 126 is the Windows code for a module that was not found. The wording before it depends on
    // the system's language, so only the two ends of the message are compared.
    EXPECT_NE(run.errors.find(" (error 126)\r\n"), std::string::npos) << run.errors;
    ExpectSeedUntouched();

    ASSERT_TRUE(CopyFileW((kBuilt + L"\\KorvaneSC.dll").c_str(), (app_ + L"\\KorvaneSC.dll").c_str(), FALSE));
    EXPECT_EQ(RunMoved(L"scan temp").exitCode, 0u) << "beside the program it is found";
}

TEST_F(MovedConsole, NamesALibraryThatLacksItsExports)
{
    // The two libraries change names, so each one loads without trouble but does not export the
    // function the program asks it for.
    ASSERT_TRUE(CopyFileW((kBuilt + L"\\KVMeterRes.dll").c_str(), (app_ + L"\\KorvaneSC.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((kBuilt + L"\\KorvaneSC.dll").c_str(), (app_ + L"\\KVMeterRes.dll").c_str(), FALSE));
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"scan", "korvane: C:\\console-test\\app\\KorvaneSC.dll lacks TesslyScanForFiles: "},
        {L"gauge 10", "korvane: C:\\console-test\\app\\KVMeterRes.dll lacks GetBitmapWithPercent: "},
    };
    for (const auto& [arguments, error] : cases) {
        const ProgramRun run = RunMoved(arguments);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind(error, 0), 0u) << run.errors;
        // 127 is the Windows code for a procedure that was not found, which sets this case apart
        // from a library that is not there.
        EXPECT_NE(run.errors.find(" (error 127)\r\n"), std::string::npos) << run.errors;
    }
}

TEST_F(Console, GaugeNamesTheFrameAndWritesItsPng)
{
    // The frames run from 101 at 0 percent to 117 at 100. A value below 0 is not refused but gets
    // the frame of 0.
    const std::pair<const wchar_t*, int> cases[] = {{L"50", 109}, {L"-5", 101}, {L"100", 117}, {L"0", 101}};
    for (const auto& [percent, id] : cases) {
        const ProgramRun run = Korvane(std::wstring(L"gauge ") + percent);
        EXPECT_EQ(run.exitCode, 0u);
        // Narrows the text one character at a time, which is enough for digits and a minus sign.
        EXPECT_EQ(run.output, std::string(percent, percent + wcslen(percent)) + "% shows gauge frame " +
                                  std::to_string(id) + "\r\n");
    }

    const ProgramRun run = Korvane(L"gauge 73 --out C:\\console-test\\frame.png");
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    const std::string png = ReadFileBytes(kScratch + L"\\frame.png");
    EXPECT_EQ(run.output, "73% shows gauge frame 113\r\nWrote frame 113 (" + std::to_string(png.size()) +
                              " bytes of PNG) to C:\\console-test\\frame.png\r\n");

    std::wstring error;
    const std::optional<LoadedGauge> gauge = LoadGaugeLibrary(error);
    ASSERT_TRUE(gauge) << Narrow(error);
    // The file has to hold the library's frame byte for byte; decoding it afterwards shows that
    // those bytes are a real image of the expected size.
    EXPECT_EQ(png, gauge->FramePng(113));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const std::optional<DecodedImage> image = DecodePng(png.data(), png.size());
    // Called before the result is checked, because a failed ASSERT leaves the test at once and
    // would skip it.
    CoUninitialize();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, KV_METER_FRAME_WIDTH);
    EXPECT_EQ(image->height, KV_METER_FRAME_HEIGHT);
}

TEST_F(Console, GaugeReportsAFileItCannotWrite)
{
    const ProgramRun run = Korvane(L"gauge 50 --out C:\\console-test\\no-such-folder\\frame.png");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.errors.rfind("korvane: cannot write C:\\console-test\\no-such-folder\\frame.png: ", 0), 0u)
        << run.errors;
    // 3 is the Windows code for a path that was not found: the folder is missing, and the program
    // does not create it.
    EXPECT_NE(run.errors.find("(error 3)\r\n"), std::string::npos) << run.errors;
}

// One version, set in one place, in every version resource and in --version.
// (The gauge library carries its frames and manifest only.)
TEST(Version, EveryBinaryCarriesTheProductVersion)
{
    const ProgramRun run = RunProgram(kKorvane, L"--version", RunOptions{true, {}});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, std::string("korvane ") + KORVANE_VERSION_STRING + "\r\n");

    for (const wchar_t* file : {L"korvane.exe", L"KorvaneTune.exe", L"KorvaneSC.dll", L"KorvaneSrv.exe"}) {
        const std::wstring path = kBuilt + L"\\" + file;
        // The size is 0 for a file without a version resource, which leaves the vector empty for
        // the check below.
        std::vector<char> data(GetFileVersionInfoSizeW(path.c_str(), nullptr));
        ASSERT_FALSE(data.empty()) << "no version resource";
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // Both queries return pointers into data, so the buffer has to stay alive and unchanged
        // while they are in use.
        ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        // The upper 16 bits hold the major number and the lower 16 the minor one: 1.2 would be
        // 0x00010002. The next field holds the patch in the same way, with 0 below it.
        EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(KORVANE_VERSION_MAJOR << 16 | KORVANE_VERSION_MINOR));
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KORVANE_VERSION_PATCH << 16));
        wchar_t* text = nullptr;
        // 0409 is the language, US English, and 04B0 the Unicode code page 1200; a resource built
        // with another pair would not be found here.
        ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                                   reinterpret_cast<void**>(&text), &length));
        EXPECT_EQ(std::wstring(text), L"" KORVANE_VERSION_WSTRING);
    }
}

// Both front ends take paths of any length on Windows 10 and later.
TEST(Manifest, BothFrontEndsDeclareThemselvesLongPathAware)
{
    for (const wchar_t* file : {L"korvane.exe", L"KorvaneTune.exe"}) {
        // Loaded as data only: the resources can be read, but no code of the program runs.
        const UniqueModule program(
            LoadLibraryExW((kBuilt + L"\\" + file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        ASSERT_TRUE(program) << GetLastError();
        // An executable keeps its manifest under the resource id 1.
        HRSRC found = FindResourceW(program.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
        ASSERT_NE(found, nullptr);
        // The size is passed along because resource data does not end in a null character.
        const std::string manifest(static_cast<const char*>(LockResource(LoadResource(program.get(), found))),
                                   SizeofResource(program.get(), found));
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"),
                  std::string::npos)
            << manifest;
    }
}

}  // namespace
