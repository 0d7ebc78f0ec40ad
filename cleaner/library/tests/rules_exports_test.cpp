// The rules exports as a front end calls them: loading a rule file, reading
// its entries and skipped lines, scanning and cleaning with progress and
// cancel, and their guards.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <set>

#include <shlobj.h>

#include "cleaner_library_fixture.h"
#include "libraries.h"
#include "progress_recorder.h"

namespace {

// Drives the cleaner library's rules exports against real files and registry keys planted on the
// machine, and checks the returned totals, the records filled in and what is left on disk. A test
// usually writes rules.ini, opens it into a TesslyRules handle, reads entries by zero-based index,
// passes an array of those indexes to a scan or clean, and closes the handle. The tests share the
// fixed folder root_ and the machine's registry, so two runs side by side would disturb each
// other. Three empty subclasses group the tests that need a prepared or disposable machine, since
// those work on system folders and keys.
class RulesExports : public CleanerLibrary {
protected:
    // Must stay declared before rulesFile_, whose initializer reads it: members are initialised in
    // the order of declaration.
    const std::wstring root_ = L"C:\\rules-exports";
    const std::wstring rulesFile_ = root_ + L"\\rules.ini";

    // The base fixture is set up first, then the folder is emptied, because a run that was killed
    // may have left files that would change the byte totals. A failed assertion here makes the
    // test framework skip the test body, so the tests dereference cleaner_ without checking it
    // again.
    void SetUp() override
    {
        CleanerLibrary::SetUp();
        DeleteTree(root_);
        CreateFolder(root_);
        std::wstring error;
        cleaner_ = LoadCleanerLibrary(error);  // the front ends' loader: every export found by name
        ASSERT_TRUE(cleaner_) << testing::PrintToString(error);
    }
    // Undoes SetUp in reverse: this class's tree goes first and the base fixture after it. It also
    // runs when the test stopped early at a failed assertion.
    void TearDown() override
    {
        DeleteTree(root_);
        CleanerLibrary::TearDown();
    }

    // Two entries over a tree of 40 folders of 20 small files each.
    unsigned long long SeedTreeAndRules()
    {
        // File n of a folder is asked for with 10 + n bytes, so a folder holds 20 * 10 + (0 + ...
        // + 19) = 390 bytes and the 40 folders 15,600. CancelStopsBetweenTwoFiles works a file's
        // size back out of its name, so change both together.
        unsigned long long bytes = 0;
        for (int folder = 0; folder < 40; ++folder) {
            const std::wstring path = root_ + L"\\tree\\f" + std::to_wstring(folder);
            for (int file = 0; file < 20; ++file) {
                bytes += Seed(path, std::to_wstring(file) + L".tmp", 10 + file);
            }
        }
        WriteFileBytes(rulesFile_, "[Tree *]\r\n"
                                   "FileKey1=C:\\rules-exports\\tree|*.tmp|RECURSE\r\n"
                                   "FileKey2=C:\\rules-exports\\tree\r\n"
                                   "[Untouched *]\r\n"
                                   "Warning=Never chosen here.\r\n"
                                   "DetectFile=C:\\rules-exports\\absent\r\n"
                                   "FileKey1=C:\\rules-exports|*.ini\r\n");
        return bytes;
    }

    // Empty until SetUp loads the library. As a member of the derived class it is destroyed before
    // the base fixture's members.
    std::optional<LoadedCleaner> cleaner_;
};

// Each case must give a null handle and a message containing the given text. The unreadable paths
// are a missing file and a folder; an empty file and one with only a comment can be read but hold
// nothing to run.
TEST_F(RulesExports, OpenFailsWithAMessageOnlyForAFileItCannotUseAtAll)
{
    WriteFileBytes(root_ + L"\\empty.ini", "");
    WriteFileBytes(root_ + L"\\comments.ini", "; nothing but a comment\r\n\r\n");
    struct Case {
        std::wstring path;
        unsigned int flags;
        const wchar_t* says;
    };
    const Case cases[] = {
        {root_ + L"\\missing.ini", 0, L"cannot read C:\\rules-exports\\missing.ini"},
        {root_, 0, L"cannot read C:\\rules-exports"},
        {root_ + L"\\empty.ini", 0, L"holds no entry"},
        {root_ + L"\\comments.ini", 0, L"holds no entry"},
        {rulesFile_, 0x2, L"unknown flags"},
    };
    // Has to come before the loop: the last case needs a rule file that is valid in itself, so
    // that the unknown flag is the only thing left to refuse.
    SeedTreeAndRules();
    for (const Case& c : cases) {
        TesslyRulesError error = {};
        // The caller states the size of its record before the call, as with the other records in
        // these tests.
        error.size = sizeof error;
        EXPECT_EQ(cleaner_->rulesOpen(c.path.c_str(), c.flags, &error), nullptr) << testing::PrintToString(c.path);
        EXPECT_NE(std::wstring(error.message).find(c.says), std::wstring::npos) << testing::PrintToString(error.message);
        EXPECT_EQ(cleaner_->rulesOpen(c.path.c_str(), c.flags, nullptr), nullptr) << "no error record is fine";
    }
}

// Reads both entries and the one skipped line back through the fixed-size records, then repeats
// the calls with bad indexes, null pointers and sizes that are too small.
TEST_F(RulesExports, EntriesAndSkippedLinesAsTheFileHasThem)
{
    SeedTreeAndRules();
    TesslyRules* rules = cleaner_->rulesOpen(rulesFile_.c_str(), 0, nullptr);
    ASSERT_NE(rules, nullptr);
    ASSERT_EQ(cleaner_->rulesCount(rules), 2u);
    TesslyRuleInfo info = {};
    info.size = sizeof info;
    ASSERT_EQ(cleaner_->ruleInfo(rules, 1, &info), 1);
    EXPECT_STREQ(info.name, L"Untouched *");
    EXPECT_STREQ(info.group, L"");
    EXPECT_STREQ(info.warning, L"Never chosen here.");
    EXPECT_EQ(info.detected, 0);
    EXPECT_EQ(info.line, 4u);
    EXPECT_EQ(info.builtIn, 0);
    // The same record is used again on purpose. It still holds entry 1's warning, so the null
    // expected next shows that a missing warning is written out and not just left as it was.
    ASSERT_EQ(cleaner_->ruleInfo(rules, 0, &info), 1);
    EXPECT_EQ(info.warning, nullptr);
    EXPECT_EQ(info.detected, 1);
    EXPECT_EQ(info.skippedKeys, 1u);
    EXPECT_EQ(cleaner_->ruleInfo(rules, 2, &info), 0) << "out of range";
    EXPECT_EQ(cleaner_->ruleInfo(nullptr, 0, &info), 0);
    EXPECT_EQ(cleaner_->ruleInfo(rules, 0, nullptr), 0);

    // An older caller's shorter record: the fields past its size stay as they were.
    TesslyRuleInfo older = {};
    // The size ends the record just before skippedKeys, so line is still filled in while the two
    // fields set below lie beyond it. Their marks 99 and 98 differ from the real values 1 and 0,
    // so a write past the stated size would show.
    older.size = offsetof(TesslyRuleInfo, skippedKeys);
    older.skippedKeys = 99;
    older.builtIn = 98;
    ASSERT_EQ(cleaner_->ruleInfo(rules, 0, &older), 1);
    EXPECT_EQ(older.line, 1u);
    EXPECT_EQ(older.skippedKeys, 99u);
    EXPECT_EQ(older.builtIn, 98);
    // Now the record ends before name, and the call has to refuse it outright instead of filling
    // in a part.
    older.size = offsetof(TesslyRuleInfo, name);
    EXPECT_EQ(cleaner_->ruleInfo(rules, 0, &older), 0) << "a size that does not cover name";

    ASSERT_EQ(cleaner_->rulesSkippedCount(rules), 1u);
    TesslySkippedLine line = {};
    line.size = sizeof line;
    ASSERT_EQ(cleaner_->rulesGetSkipped(rules, 0, &line), 1);
    // Lines are counted from 1 and entries from 0: FileKey2 is the third line of the file and
    // belongs to entry 0.
    EXPECT_EQ(line.line, 3u);
    EXPECT_EQ(line.entry, 0u);
    EXPECT_STREQ(line.text, L"FileKey2=C:\\rules-exports\\tree");
    EXPECT_NE(std::wstring(line.reason), L"");
    EXPECT_EQ(cleaner_->rulesGetSkipped(rules, 1, &line), 0);
    // A record too short to hold reason is refused, the same rule as for name in the entry record.
    line.size = offsetof(TesslySkippedLine, reason);
    EXPECT_EQ(cleaner_->rulesGetSkipped(rules, 0, &line), 0);
    cleaner_->rulesClose(rules);
    cleaner_->rulesClose(nullptr);
}

// Scans and cleans the same two entries and expects equal figures from both. It plants a browser
// cache as well, to show that the rules calls and the category calls keep separate totals.
TEST_F(RulesExports, ScanAndCleanReportProgressAndLeaveTheCategoryTotalAlone)
{
    const unsigned long long seeded = SeedTreeAndRules();
    Seed(kChromeCache, L"data", 777);
    // Gives the category side a total of 777 bytes, which differs from the 15,600 of the rules
    // tree, so the later check can tell which of the two it got back.
    ASSERT_EQ(scan_(JunkBrowserCache), 777u);
    TesslyRules* rules = cleaner_->rulesOpen(rulesFile_.c_str(), 0, nullptr);
    ASSERT_NE(rules, nullptr);
    const unsigned int both[] = {0, 1};
    TesslyRuleFigures figures[2] = {};
    Recorder recorder;
    // A value that is neither 0 nor 1, so the 0 expected below must have been written by the call.
    int cancelled = 7;
    EXPECT_EQ(cleaner_->rulesScan(rules, both, 2, 0, figures, &Recorder::Callback, &recorder, &cancelled), seeded);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(figures[0].bytes, seeded);
    EXPECT_EQ(figures[0].files, 800u);
    EXPECT_EQ(figures[1].bytes, 0u);
    ASSERT_FALSE(recorder.reports.empty());
    // A rules call has no junk category to report, so its reports carry 0 there, and location
    // tells where the work is.
    EXPECT_EQ(recorder.reports.front().category, 0);
    EXPECT_EQ(recorder.reports.front().location, root_ + L"\\tree");
    EXPECT_EQ(recorder.reports.back().finished, 1);
    EXPECT_EQ(recorder.reports.back().bytes, seeded);
    // No category is chosen here, so the call has nothing of its own to measure and should still
    // give the 777 bytes from before the rules scan.
    EXPECT_EQ(scanEx_(0, 0, nullptr, nullptr, nullptr), 777u) << "the category total is left alone";

    // A recorder of its own, so that back() below is the clean's last report and not mixed with
    // those of the scan.
    Recorder cleanRecorder;
    EXPECT_EQ(cleaner_->rulesClean(rules, both, 2, 0, figures, &Recorder::Callback, &cleanRecorder, &cancelled), seeded);
    // The figures array still holds the scan's numbers. Expecting 800 again, not 1,600, shows that
    // each call replaces the figures instead of adding to them.
    EXPECT_EQ(figures[0].files, 800u);
    EXPECT_EQ(figures[0].left, 0u);
    EXPECT_EQ(cleanRecorder.reports.back().bytes, seeded);
    EXPECT_EQ(FolderEntries(root_ + L"\\tree\\f0").size(), 0u);
    // Entry 1 was chosen too and its pattern *.ini covers rules.ini, so this file survives only
    // because the entry was not detected.
    EXPECT_TRUE(PathExists(rulesFile_)) << "an undetected entry does nothing";
    cleaner_->rulesClose(rules);
}

// Stops a clean part of the way and checks that the books balance: the bytes reported as freed
// plus the bytes still on disk must make up the seeded total.
TEST_F(RulesExports, CancelStopsBetweenTwoFiles)
{
    const unsigned long long seeded = SeedTreeAndRules();
    TesslyRules* rules = cleaner_->rulesOpen(rulesFile_.c_str(), 0, nullptr);
    const unsigned int tree[] = {0};
    Recorder recorder;
    // Lets the clean go on until some bytes have been counted, then stops it. The lambda may not
    // capture anything, because cancelWhen is a plain function pointer.
    recorder.cancelWhen = [](const TesslyProgress& progress) { return progress.bytes > 0; };
    TesslyRuleFigures figures = {};
    int cancelled = 0;
    const unsigned long long freed = cleaner_->rulesClean(rules, tree, 1, 0, &figures, &Recorder::Callback, &recorder, &cancelled);
    EXPECT_EQ(cancelled, 1);
    EXPECT_GT(freed, 0u);
    EXPECT_LT(freed, seeded);
    EXPECT_EQ(figures.bytes, freed);
    // What is left is exactly what was not freed: no file half-handled.
    unsigned long long left = 0;
    for (int folder = 0; folder < 40; ++folder) {
        for (const std::wstring& name : FolderEntries(root_ + L"\\tree\\f" + std::to_wstring(folder))) {
            // stoul stops at the dot, so "7.tmp" gives 7 and the file counts as 17 bytes, the size
            // SeedTreeAndRules gave it.
            left += 10 + std::stoul(name);
        }
    }
    EXPECT_EQ(left, seeded - freed);

    // Cancels from the very first report, before anything is deleted. The call must then return 0
    // and still set cancelled.
    Recorder atOnce;
    atOnce.cancelWhen = [](const TesslyProgress&) { return true; };
    EXPECT_EQ(cleaner_->rulesClean(rules, tree, 1, 0, &figures, &Recorder::Callback, &atOnce, &cancelled), 0u);
    EXPECT_EQ(cancelled, 1);
    // A scan with no callback measures what is left. If the clean cancelled at once had deleted
    // even one file, the total would be below seeded - freed.
    EXPECT_EQ(cleaner_->rulesScan(rules, tree, 1, 0, nullptr, nullptr, nullptr, nullptr), seeded - freed) << "nothing more went";
    cleaner_->rulesClose(rules);
}

// Passes each bad argument on its own with the others valid, so that a call returning 0 does so
// because of that one argument.
TEST_F(RulesExports, GuardsDoNothing)
{
    SeedTreeAndRules();
    TesslyRules* rules = cleaner_->rulesOpen(rulesFile_.c_str(), 0, nullptr);
    const unsigned int tree[] = {0};
    // Starts at 7 so that the 0 expected after the call with a null handle proves the flag is
    // cleared even when the call does no work.
    int cancelled = 7;
    EXPECT_EQ(cleaner_->rulesScan(nullptr, tree, 1, 0, nullptr, nullptr, nullptr, &cancelled), 0u);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(cleaner_->rulesClean(rules, nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(cleaner_->rulesClean(rules, tree, 0, 0, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(cleaner_->rulesClean(rules, tree, 1, TESSLY_PREVIEW, nullptr, nullptr, nullptr, nullptr), 0u) << "flags must be 0";
    // Folder f0 still holds its 20 files after the three refused cleans, so returning 0 also meant
    // deleting nothing.
    EXPECT_EQ(FolderEntries(root_ + L"\\tree\\f0").size(), 20u);
    // The set has entries 0 and 1 only. The figures start at 1 in every field, so a sum of 0 shows
    // that the call cleared them although it refused the index.
    const unsigned int outOfRange[] = {5};
    TesslyRuleFigures figures = {1, 1, 1, 1};
    EXPECT_EQ(cleaner_->rulesScan(rules, outOfRange, 1, 0, &figures, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(figures.bytes + figures.files + figures.registryItems + figures.left, 0u);

    // From inside a progress callback every rules call does nothing.
    struct Nested {
        // The callback is static and sees nothing but its context pointer, so the exports and
        // their arguments travel in this struct. The braces after the struct fill the fields in
        // this order; results keeps its default of 0.
        decltype(&TesslyRulesScan) scan;
        decltype(&TesslyRulesCount) count;
        decltype(&TesslyRulesOpen) open;
        TesslyRules* rules;
        const wchar_t* file;
        // Adds up what the nested calls return: bytes from scan, entries from count, 1 for an
        // opened handle. None of these can be negative, so a total of 0 means that each of them
        // returned nothing.
        unsigned long long results = 0;
        static int __cdecl Callback(const TesslyProgress*, void* context)
        {
            auto* self = static_cast<Nested*>(context);
            const unsigned int first[] = {0};
            self->results += self->scan(self->rules, first, 1, 0, nullptr, nullptr, nullptr, nullptr);
            self->results += self->count(self->rules);
            self->results += self->open(self->file, 0, nullptr) != nullptr ? 1 : 0;
            return 1;
        }
    } nested{cleaner_->rulesScan, cleaner_->rulesCount, cleaner_->rulesOpen, rules, rulesFile_.c_str()};
    // The outer scan must still find bytes, so the refused nested calls have not stopped or
    // emptied the call they were made from.
    EXPECT_GT(cleaner_->rulesScan(rules, tree, 1, 0, nullptr, &Nested::Callback, &nested, nullptr), 0u);
    EXPECT_EQ(nested.results, 0u);
    cleaner_->rulesClose(rules);
}

// The library's own rules: every entry with its group, warned where deleting
// has a cost, and a user's entry of the same name taking a built-in one's place.
TEST_F(RulesExports, BuiltInRulesLoadWholeAndAUserEntryReplacesOneOfThem)
{
    // A null path with no flags opens the built-in rules alone.
    TesslyRules* builtIn = cleaner_->rulesOpen(nullptr, 0, nullptr);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(cleaner_->rulesSkippedCount(builtIn), 0u);
    const unsigned int count = cleaner_->rulesCount(builtIn);
    EXPECT_GE(count, 20u);
    // count is one past the last index and stands for "not found"; the ASSERT_LT after the loop
    // relies on it.
    unsigned int discord = count;
    std::vector<std::wstring> warned;
    for (unsigned int index = 0; index < count; ++index) {
        TesslyRuleInfo info = {};
        info.size = sizeof info;
        ASSERT_EQ(cleaner_->ruleInfo(builtIn, index, &info), 1);
        EXPECT_EQ(info.builtIn, 1);
        // File lines are counted from 1, so 0 marks an entry that came from no rule file.
        EXPECT_EQ(info.line, 0u);
        EXPECT_EQ(info.skippedKeys, 0u);
        EXPECT_STRNE(info.group, L"") << testing::PrintToString(std::wstring(info.name));
        if (info.warning != nullptr) {
            warned.push_back(info.name);
        }
        if (std::wstring(info.name) == L"Discord Cache *") {
            discord = index;
        }
    }
    // Vectors compare in order, so this fixes both which built-in entries carry a warning and the
    // order they are listed in. Adding, renaming or moving an entry with a warning means changing
    // this list.
    EXPECT_EQ(warned, (std::vector<std::wstring>{L"NVIDIA Shader Cache *", L"AMD Shader Cache *", L"Intel Shader Cache *",
                                                 L"DirectX Shader Cache *", L"Discord Cache *",
                                                 L"Windows Update Download Cache *", L"Delivery Optimization Cache *",
                                                 L"Memory Dumps *", L"Recycle Bin *", L"NVIDIA Driver Installer Files *",
                                                 L"AMD Driver Installer Files *", L"Intel Driver Installer Files *"}));
    ASSERT_LT(discord, count);
    cleaner_->rulesClose(builtIn);

    // One new name and one that a built-in entry already has. The user's Discord entry has no
    // Warning line, which is what the null warning below checks.
    WriteFileBytes(rulesFile_, "[Mine *]\r\nFileKey1=C:\\rules-exports|*.log\r\n"
                               "[Discord Cache *]\r\nFileKey1=%AppData%\\discord\\Cache|*.tmp\r\n");
    TesslyRules* both = cleaner_->rulesOpen(rulesFile_.c_str(), TESSLY_RULES_WITH_BUILTIN, nullptr);
    ASSERT_NE(both, nullptr);
    // Two entries are added but only one name is new. With 20 built-in entries, for example, the
    // result would be 21 and not 22.
    EXPECT_EQ(cleaner_->rulesCount(both), count + 1);
    TesslyRuleInfo info = {};
    info.size = sizeof info;
    // The user's entry is looked up at the index the built-in one had, so a replacement must keep
    // the place in the list. The new entry comes after the built-in ones, at index count.
    ASSERT_EQ(cleaner_->ruleInfo(both, discord, &info), 1);
    EXPECT_STREQ(info.name, L"Discord Cache *");
    EXPECT_EQ(info.builtIn, 0);
    EXPECT_EQ(info.warning, nullptr) << "the user's entry as written";
    ASSERT_EQ(cleaner_->ruleInfo(both, count, &info), 1);
    EXPECT_STREQ(info.name, L"Mine *");
    EXPECT_EQ(info.line, 1u);
    cleaner_->rulesClose(both);
}

// Steam installed outside Program Files, where the current user's SteamPath
// (written with forward slashes, as Steam writes it) says: the built-in entry
// finds it there and cleans its caches, logs, dumps and the temporary
// downloads of every library its libraryfolders.vdf names.
TEST_F(RulesExports, BuiltInSteamEntryFollowsSteamPath)
{
    // The library folder lies beside the Steam folder, not inside it, so its temporary downloads
    // can be reached only by reading libraryfolders.vdf.
    const std::wstring steam = root_ + L"\\Steam", library = root_ + L"\\Library";
    UniqueHkey valve;
    // Opening this key has to fail. The clean-up below deletes the whole Valve key, so going on
    // with one already there would destroy a real Steam's settings.
    ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve", 0, KEY_READ, valve.put()), ERROR_SUCCESS)
        << "the sandbox holds no Steam of its own";
    // Removes the planted key on every way out, including a failed assertion. It is declared after
    // the check above, so it cannot run when the key was there beforehand, and before key, so that
    // handle is closed first.
    const struct Planted {
        ~Planted()
        {
            (void)RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Valve");
            (void)RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve");
        }
    } planted;
    std::wstring written = steam;
    std::replace(written.begin(), written.end(), L'\\', L'/');
    UniqueHkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the closing null: "C:/rules-exports/Steam" has 22
    // characters, so 23 * 2 = 46 bytes are stored.
    ASSERT_EQ(RegSetValueExW(key.get(), L"SteamPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(written.c_str()),
                             static_cast<DWORD>((written.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Each size is twice the one before, 3,100 bytes in all, so a wrong total names the culprit:
    // 2,900 would mean that the 200 bytes of the htmlcache file were missed.
    unsigned long long junk = 0;
    junk += Seed(steam + L"\\appcache\\httpcache\\0a", L"1b2c3d", 100);
    junk += Seed(steam + L"\\config\\htmlcache\\Code Cache\\js", L"index", 200);
    junk += Seed(steam + L"\\logs", L"content_log.txt", 400);
    junk += Seed(steam + L"\\dumps", L"crash.dmp", 800);
    junk += Seed(library + L"\\steamapps\\temp\\570", L"chunk", 1600);
    // keep.bin sits next to a log that must go, so the logs folder may not simply be emptied.
    const std::vector<std::wstring> keepers = {steam + L"\\steam.exe", steam + L"\\logs\\keep.bin",
                                               steam + L"\\userdata\\4242\\760\\remote\\shot.jpg",
                                               library + L"\\steamapps\\common\\Game\\game.exe"};
    // Splits each path at its last backslash into folder and name. The 10 bytes are not added to
    // junk, so a keeper that was cleaned by mistake would also push the freed total above 3,100.
    for (const std::wstring& file : keepers) {
        Seed(file.substr(0, file.rfind(L'\\')), file.substr(file.rfind(L'\\') + 1), 10);
    }
    CreateFolderPath(steam + L"\\steamapps");
    // The file stores its backslashes doubled, as C:\\rules-exports\\Library, so the reader has to
    // undo that before the folder can be found.
    WriteFileBytes(steam + L"\\steamapps\\libraryfolders.vdf",
                   "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\rules-exports\\\\Library\"\n\t}\n}\n");

    TesslyRules* rules = cleaner_->rulesOpen(nullptr, 0, nullptr);
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(cleaner_->rulesSkippedCount(rules), 0u);
    unsigned int entry = cleaner_->rulesCount(rules);
    TesslyRuleInfo info = {};
    info.size = sizeof info;
    for (unsigned int index = 0; index < cleaner_->rulesCount(rules); ++index) {
        if (cleaner_->ruleInfo(rules, index, &info) && std::wstring(info.name) == L"Steam Web Cache and Logs *") {
            entry = index;
            // Stopping here keeps the matching entry in info, and the check of detected after the
            // loop reads it from there.
            break;
        }
    }
    ASSERT_LT(entry, cleaner_->rulesCount(rules));
    EXPECT_EQ(info.detected, 1);
    EXPECT_EQ(cleaner_->rulesClean(rules, &entry, 1, 0, nullptr, nullptr, nullptr, nullptr), junk);
    cleaner_->rulesClose(rules);
    for (const std::wstring& file : keepers) {
        EXPECT_TRUE(PathExists(file)) << testing::PrintToString(file);
    }
    EXPECT_FALSE(PathExists(library + L"\\steamapps\\temp\\570\\chunk"));
}

// A gamer's machine seeded by plant_gamer_machine.sh (scripts/seed-junk.sh),
// Steam in C:\Games\Steam named only by its SteamPath value.
class PlantedGamerMachine : public RulesExports {};

// Cleans with every built-in entry that detects something, on a machine with several browser
// profiles and two Steam libraries. Two lists of exact paths then decide: the junk must be gone
// and the keepers must still be there.
TEST_F(PlantedGamerMachine, BuiltInRulesCleanEveryProfileAndLibraryAndKeepTheRest)
{
    wchar_t firefoxProfile[64] = {};
    // The planted Firefox profile's folder name comes in through the environment.
    // GetEnvironmentVariableW returns 0 when the variable is unset, so the test stops here before
    // it touches anything.
    ASSERT_GT(GetEnvironmentVariableW(L"KORVANE_FIREFOX_PROFILE", firefoxProfile, 64), 0u)
        << "fixture missing: run through plant_gamer_machine.sh";
    const std::wstring local = KnownFolder(FOLDERID_LocalAppData), roaming = KnownFolder(FOLDERID_RoamingAppData);
    const std::wstring chrome = local + L"\\Google\\Chrome\\User Data", steam = L"C:\\Games\\Steam";
    const std::wstring library = L"C:\\Games\\SteamLibrary";
    const std::wstring bin = L"C:\\$Recycle.Bin\\" + ProcessStringSid();
    // The categories' own Chrome cache: the rules leave it to them.
    Seed(kChromeCache, L"data_0", 1000);
    const std::vector<std::wstring> junk = {
        chrome + L"\\Default\\Code Cache\\js\\index", chrome + L"\\Default\\GPUCache\\data_0",
        chrome + L"\\Profile 1\\Cache\\Cache_Data\\data_1", chrome + L"\\Profile 1\\Code Cache\\js\\f1",
        local + L"\\Microsoft\\Edge\\User Data\\Default\\Cache\\Cache_Data\\data_0",
        local + L"\\Mozilla\\Firefox\\Profiles\\" + firefoxProfile + L"\\cache2\\entries\\A1B2C3",
        steam + L"\\appcache\\httpcache\\0a\\1b2c3d", steam + L"\\logs\\content_log.txt",
        steam + L"\\steamapps\\temp\\271590\\chunk", library + L"\\steamapps\\temp\\570\\chunk",
        local + L"\\NVIDIA\\DXCache\\5e2b1f.bin", local + L"\\D3DSCache\\4f1a2b\\idx",
        roaming + L"\\discord\\Cache\\Cache_Data\\f_000001", local + L"\\CrashDumps\\SpaceGame.exe.4242.dmp",
        KnownFolder(FOLDERID_Windows) + L"\\Minidump\\121726-9171-01.dmp",
        L"C:\\NVIDIA\\DisplayDriver\\551.23\\Win11_Win10-DCH_64\\International\\setup.exe",
        bin + L"\\$IK3V9QZ.mp4", bin + L"\\$RK3V9QZ.mp4", bin + L"\\$I7TQ2WD", bin + L"\\$R7TQ2WD\\old-mod\\textures.pak"};
    // Many of these lie right beside junk: the same Firefox profile name under roaming instead of
    // local data, discord's Local Storage next to its Cache, and desktop.ini in the very Recycle
    // Bin folder that is emptied.
    const std::vector<std::wstring> keepers = {
        kChromeCache + L"\\data_0", chrome + L"\\Default\\Bookmarks", chrome + L"\\Default\\Login Data",
        chrome + L"\\Profile 1\\Bookmarks", roaming + L"\\Mozilla\\Firefox\\Profiles\\" + firefoxProfile + L"\\places.sqlite",
        roaming + L"\\discord\\Local Storage\\leveldb\\000003.log", steam + L"\\steam.exe",
        steam + L"\\userdata\\4242\\760\\remote\\271590\\screenshots\\20261216_1.jpg",
        library + L"\\steamapps\\common\\SpaceGame\\SpaceGame.exe",
        library + L"\\steamapps\\shadercache\\570\\fozpipelinesv6\\steamapp_pipeline_cache.foz",
        library + L"\\steamapps\\workshop\\content\\570\\1234\\map.vpk",
        KnownFolder(FOLDERID_SavedGames) + L"\\SpaceGame\\slot1.sav", KnownFolder(FOLDERID_Documents) + L"\\race-notes.docx",
        bin + L"\\desktop.ini"};
    // Without this check a file that was never planted would pass below as cleaned. A missing
    // keeper needs no such check, since it fails at the end anyway.
    for (const std::wstring& file : junk) {
        ASSERT_TRUE(PathExists(file)) << testing::PrintToString(file);
    }

    TesslyRules* rules = cleaner_->rulesOpen(nullptr, 0, nullptr);
    ASSERT_NE(rules, nullptr);
    std::vector<unsigned int> detected;
    for (unsigned int index = 0; index < cleaner_->rulesCount(rules); ++index) {
        TesslyRuleInfo info = {};
        info.size = sizeof info;
        // Only detected entries are chosen, the way a front end would offer them.
        if (cleaner_->ruleInfo(rules, index, &info) && info.detected) {
            detected.push_back(index);
        }
    }
    const unsigned int count = static_cast<unsigned int>(detected.size());
    const unsigned long long found = cleaner_->rulesScan(rules, detected.data(), count, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_GT(found, 0u);
    // Nothing changes the files between the two calls, so the clean must free exactly what the
    // scan promised.
    EXPECT_EQ(cleaner_->rulesClean(rules, detected.data(), count, 0, nullptr, nullptr, nullptr, nullptr), found);
    cleaner_->rulesClose(rules);
    for (const std::wstring& file : junk) {
        EXPECT_FALSE(PathExists(file)) << testing::PrintToString(file);
    }
    for (const std::wstring& file : keepers) {
        EXPECT_TRUE(PathExists(file)) << testing::PrintToString(file);
    }
    EXPECT_TRUE(PathExists(L"C:\\NVIDIA")) << "the driver package's folder itself stays";
    EXPECT_FALSE(PathExists(L"C:\\NVIDIA\\DisplayDriver")) << "everything below it goes";
}

// Every key below a registry key, in both views, as "view|path" lines, and
// each value as "view|path|name|type|data" (data in hex): what a clean must
// leave exactly as it was.
std::set<std::wstring> RegistryTree(HKEY root, const std::wstring& top)
{
    std::set<std::wstring> items;
    // A 64-bit system keeps separate 32-bit and 64-bit copies of some keys, so each view is walked
    // by itself. A key that both views share is listed twice, once under each prefix.
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        const std::wstring viewName = view == KEY_WOW64_64KEY ? L"64|" : L"32|";
        // Used as a stack of paths still to visit, which walks the tree without recursion.
        std::vector<std::wstring> pending = {top};
        while (!pending.empty()) {
            const std::wstring path = pending.back();
            pending.pop_back();
            UniqueHkey key;
            // A key that is missing or cannot be opened adds no line and raises no error. A caller
            // therefore has to check that the keys it cares about are in the snapshot, or an empty
            // one would compare as unchanged.
            if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) {
                continue;
            }
            items.insert(viewName + path);
            // Room for the longest value name the registry allows, 16,383 characters, and the
            // closing null.
            wchar_t name[16384];
            for (DWORD index = 0;; ++index) {
                // length goes in as the room in the buffer and comes back as the length of the
                // name, so it is set afresh on each round. This first call passes no data buffer
                // and only learns how many bytes the value has.
                DWORD length = std::size(name), type = 0, size = 0;
                if (RegEnumValueW(key.get(), index, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
                    break;
                }
                std::vector<BYTE> data(size);
                // The first call has overwritten length with the name's own length, which leaves
                // no room for the closing null. Without this reset the second call would fail and
                // the data would stay zeros.
                length = std::size(name);
                (void)RegEnumValueW(key.get(), index, name, &length, nullptr, &type, data.data(), &size);
                std::wstring line = viewName + path + L'|' + name + L'|' + std::to_wstring(type) + L'|';
                // Writes each byte as two hex digits, the high half first: 0x6b gives 6 and then
                // b. The string "kept" stored as REG_SZ under Sub becomes
                // "64|Software\App\Keep\Sub|Value|1|6b006500700074000000".
                for (DWORD at = 0; at < size; ++at) {
                    line += L"0123456789abcdef"[data[at] >> 4];
                    line += L"0123456789abcdef"[data[at] & 15];
                }
                items.insert(std::move(line));
            }
            for (DWORD index = 0;; ++index) {
                DWORD length = std::size(name);
                if (RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                    break;
                }
                pending.push_back(path + L'\\' + name);
            }
        }
    }
    return items;
}

// Run by clean_in_throwaway_prefixes.sh in a prefix of its own that a fault
// may wipe: rule files that once wrecked the registry. The keys holding the
// platform's settings are refused when the set loads, and the clean runs
// whatever that verdict was: the judge on each opened key must keep them
// too, so that either judge alone keeps every protected key and value, and
// a key below an exclusion, exactly as they were.
class ThrowawayRegistry : public RulesExports {};

// Takes a snapshot of the protected keys, runs four entries aimed at them, and compares with a
// second snapshot. What counts is that no line was lost, whatever total the clean returned.
TEST_F(ThrowawayRegistry, RegistryRulesNeverBreakWindows)
{
    {
        // The inner block closes both handles before the first snapshot is taken. Winlogon is
        // opened and not created, so the test stops if the machine does not have it.
        UniqueHkey winlogon;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, winlogon.put()),
                  ERROR_SUCCESS);
        const wchar_t userinit[] = L"C:\\windows\\system32\\userinit.exe,";
        // sizeof the array gives the size in bytes with the closing null included, which is what
        // REG_SZ data needs.
        ASSERT_EQ(RegSetValueExW(winlogon.get(), L"Userinit", 0, REG_SZ, reinterpret_cast<const BYTE*>(userinit),
                                 sizeof userinit),
                  ERROR_SUCCESS);
        UniqueHkey sub;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\App\\Keep\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, sub.put(), nullptr),
                  ERROR_SUCCESS);
        const wchar_t kept[] = L"kept";
        ASSERT_EQ(RegSetValueExW(sub.get(), L"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(kept), sizeof kept),
                  ERROR_SUCCESS);
    }
    // Called once before the clean and once after it, so both snapshots cover the same three
    // trees. The trees do not overlap, so merge moves every line across.
    const auto everything = [] {
        std::set<std::wstring> items = RegistryTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT");
        items.merge(RegistryTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID"));
        items.merge(RegistryTree(HKEY_CURRENT_USER, L"Software\\App\\Keep"));
        return items;
    };
    const std::set<std::wstring> before = everything();
    // RegistryTree passes over keys it cannot open, so these checks make sure that there is
    // something to lose before the comparison is trusted.
    ASSERT_TRUE(before.count(L"64|SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"));
    ASSERT_TRUE(before.count(L"64|SOFTWARE\\Classes\\CLSID"));
    ASSERT_TRUE(before.count(L"64|Software\\App\\Keep\\Sub"));
    WriteFileBytes(rulesFile_, "[Windows NT *]\r\n"
                               "RegKey1=HKLM\\SOFTWARE\\Microsoft\\Windows NT\r\n"
                               "[CLSID *]\r\n"
                               "RegKey1=HKLM\\SOFTWARE\\Classes\\CLSID\r\n"
                               "[Userinit *]\r\n"
                               "RegKey1=HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon|Userinit\r\n"
                               "[Kept *]\r\n"
                               "RegKey1=HKCU\\Software\\App\\Keep\\Sub\r\n"
                               "ExcludeKey1=REG|HKCU\\Software\\App\\Keep\r\n");
    TesslyRules* rules = cleaner_->rulesOpen(rulesFile_.c_str(), 0, nullptr);
    ASSERT_NE(rules, nullptr);
    std::vector<unsigned> refusedLines;
    for (unsigned int k = 0; k < cleaner_->rulesSkippedCount(rules); ++k) {
        TesslySkippedLine line = {};
        line.size = sizeof line;
        EXPECT_EQ(cleaner_->rulesGetSkipped(rules, k, &line), 1);
        // rfind with position 0 looks at the start only, so this asks whether the reason begins
        // with that text.
        EXPECT_EQ(std::wstring(line.reason).rfind(L"refused as unsafe", 0), 0u) << Narrow(line.reason);
        refusedLines.push_back(line.line);
    }
    EXPECT_EQ(refusedLines, (std::vector<unsigned>{2, 4, 6})) << "refused when the set loads";
    // All four entries are run, including the three whose only key was refused.
    const unsigned int all[] = {0, 1, 2, 3};
    TesslyRuleFigures figures[4] = {};
    (void)cleaner_->rulesClean(rules, all, 4, 0, figures, nullptr, nullptr, nullptr);
    for (const TesslyRuleFigures& entry : figures) {
        EXPECT_EQ(entry.registryItems, 0u);
    }
    EXPECT_EQ(cleaner_->rulesLastBackup(rules), nullptr) << "nothing deleted in the registry, no restore file";
    cleaner_->rulesClose(rules);

    const std::set<std::wstring> after = everything();
    std::vector<std::wstring> lost;
    // Finds the lines of before that are not in after. A value's data is part of its line, so a
    // changed value counts as lost, while a new key or value does not. Both sets are sorted, as
    // set_difference requires.
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << before.size()
                              << " keys and values lost or changed, the first: " << Narrow(lost.front());
}

// A registry link for a test, in the 64-bit view; removed (the link alone) when it ends.
class MachineLink {
public:
    // Creates the key as a link and then stores its target in SymbolicLinkValue. The target is a
    // kernel path such as \Registry\Machine\SOFTWARE, not one beginning with HKLM. A constructor
    // cannot use the ASSERT macros, which return a value-less result, so failures are recorded
    // with EXPECT and the test goes on.
    MachineLink(const wchar_t* key, const wchar_t* target) : key_(key)
    {
        UniqueHkey link;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_CREATE_LINK,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, link.put(), nullptr),
                  ERROR_SUCCESS);
        // Link data is stored without a closing null, so the size is wcslen times two and not one
        // character more, unlike the REG_SZ values elsewhere in these tests.
        EXPECT_EQ(RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                                 static_cast<DWORD>(wcslen(target) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // A copy would try to remove the same link a second time when it is destroyed.
    MachineLink(const MachineLink&) = delete;
    MachineLink& operator=(const MachineLink&) = delete;
    ~MachineLink()
    {
        UniqueHkey link;
        // REG_OPTION_OPEN_LINK opens the link itself. Without it the registry would follow the
        // link, and the delete below would be aimed at the target, here Winlogon or
        // CurrentVersion. The empty name in that delete means the opened key.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_, REG_OPTION_OPEN_LINK, DELETE | KEY_WOW64_64KEY, link.put()) ==
            ERROR_SUCCESS) {
            (void)RegDeleteKeyW(link.get(), L"");
        }
    }

private:
    // Only the pointer is kept, so the text must outlive the object; the callers pass string
    // literals.
    const wchar_t* key_;
};

// A |VALUE delete is judged on the key the kernel opened: a value named
// through a registry link to Winlogon, or through a link above it, stays, as
// a whole-key delete of the link does; each says why.
TEST_F(ThrowawayRegistry, ValuesThroughLinksToWinlogonStay)
{
    const wchar_t* const winlogonPath = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
    {
        UniqueHkey winlogon;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, winlogonPath, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, winlogon.put()),
                  ERROR_SUCCESS);
        const wchar_t userinit[] = L"C:\\windows\\system32\\userinit.exe,";
        ASSERT_EQ(RegSetValueExW(winlogon.get(), L"Userinit", 0, REG_SZ, reinterpret_cast<const BYTE*>(userinit),
                                 sizeof userinit),
                  ERROR_SUCCESS);
        UniqueHkey vendor;
        // The parent of both links has to exist before they are created below it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, vendor.put(), nullptr),
                  ERROR_SUCCESS);
    }
    const MachineLink toWinlogon(L"SOFTWARE\\Vendor\\WinlogonLink",
                                 L"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
    const MachineLink toCurrentVersion(L"SOFTWARE\\Vendor\\VersionLink",
                                       L"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // Four ways to reach Winlogon: a value through a link to it, a value through a link to its
    // parent, the first link as a whole key, and Winlogon as a whole key below the second link.
    WriteFileBytes(rulesFile_, "[Link value *]\r\n"
                               "RegKey1=HKLM\\SOFTWARE\\Vendor\\WinlogonLink|Userinit\r\n"
                               "[Below a link *]\r\n"
                               "RegKey1=HKLM\\SOFTWARE\\Vendor\\VersionLink\\Winlogon|Userinit\r\n"
                               "[Link key *]\r\n"
                               "RegKey1=HKLM\\SOFTWARE\\Vendor\\WinlogonLink\r\n"
                               "[Key below a link *]\r\n"
                               "RegKey1=HKLM\\SOFTWARE\\Vendor\\VersionLink\\Winlogon\r\n");
    TesslyRules* rules = cleaner_->rulesOpen(rulesFile_.c_str(), 0, nullptr);
    ASSERT_NE(rules, nullptr);
    // Nothing is refused on loading, because the paths as written name only keys under Vendor.
    // Where they really lead shows when the clean opens them.
    ASSERT_EQ(cleaner_->rulesSkippedCount(rules), 0u);
    const unsigned int all[] = {0, 1, 2, 3};
    TesslyRuleFigures figures[4] = {};
    (void)cleaner_->rulesClean(rules, all, 4, 0, figures, nullptr, nullptr, nullptr);
    std::vector<std::wstring> left;
    for (unsigned int k = 0; k < cleaner_->rulesLeftCount(rules); ++k) {
        TesslyLeftItem item = {};
        item.size = sizeof item;
        ASSERT_EQ(cleaner_->rulesGetLeft(rules, k, &item), 1);
        // Puts entry, location and reason into one string, so a single comparison checks the
        // order, the wording and that nothing else was left.
        left.push_back(std::to_wstring(item.entry) + L" " + item.location + L": " + item.reason);
    }
    // The reason depends on where the link is. When the last part of the path is itself a link,
    // the item is left as a link; when the link is higher up, the key that opens is Winlogon and
    // it is left as protected.
    const std::vector<std::wstring> expected = {
        L"0 HKLM\\SOFTWARE\\Vendor\\WinlogonLink|Userinit: a registry link",
        L"1 HKLM\\SOFTWARE\\Vendor\\VersionLink\\Winlogon|Userinit: protected",
        L"2 HKLM\\SOFTWARE\\Vendor\\WinlogonLink: a registry link",
        L"3 HKLM\\SOFTWARE\\Vendor\\VersionLink\\Winlogon: protected",
    };
    EXPECT_EQ(left, expected);
    for (const TesslyRuleFigures& entry : figures) {
        EXPECT_EQ(entry.registryItems, 0u);
        EXPECT_EQ(entry.left, 1u);
    }
    EXPECT_EQ(cleaner_->rulesLastBackup(rules), nullptr);
    cleaner_->rulesClose(rules);
    UniqueHkey winlogon;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, winlogonPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, winlogon.put()),
              ERROR_SUCCESS);
    // With no buffers passed, the query only asks whether the value still exists.
    EXPECT_EQ(RegQueryValueExW(winlogon.get(), L"Userinit", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// Run by clean_in_throwaway_prefixes.sh in a prefix of its own that a fault
// may wipe: wildcards that expand to protected folders, or above them, when
// the call runs.
class ThrowawayRules : public RulesExports {};

// Runs one entry whose six patterns reach system and profile folders only once their wildcards,
// variables and parent steps are worked out. Both the scan and the clean must come to 0 bytes.
TEST_F(ThrowawayRules, AHostileRuleFileLosesNothing)
{
    // For example, ?rogram* matches both Program Files and ProgramData, and ?sers matches Users.
    // FileKey4 climbs out of the local data folder to its parent and takes every folder there, and
    // FileKey6 leaves the Windows folder only to come back to it under a wildcard.
    WriteFileBytes(rulesFile_, "[Hostile *]\r\n"
                               "FileKey1=C:\\?rogram*|*.*|RECURSE\r\n"
                               "FileKey2=C:\\?sers|*.*|REMOVESELF\r\n"
                               "FileKey3=%UserProfile%\\D*|*.*|REMOVESELF\r\n"
                               "FileKey4=%LocalAppData%\\..\\*|*|RECURSE\r\n"
                               "FileKey5=C:\\*\\System32|*.*\r\n"
                               "FileKey6=%WinDir%\\..\\?indows|*\r\n");
    CreateFolderPath(L"C:\\Program Files\\Keeper");
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    // Puts a file in the folders the patterns can reach, so that a pattern let through has
    // something to delete.
    const std::vector<std::wstring> keepers = {
        L"C:\\windows\\keep-windows.txt", L"C:\\Program Files\\Keeper\\keep.exe",
        L"C:\\ProgramData\\keep.dat", KnownFolder(FOLDERID_Documents) + L"\\keep.docx",
        KnownFolder(FOLDERID_Desktop) + L"\\keep.lnk", profile + L"\\keep-profile.txt",
        KnownFolder(FOLDERID_LocalAppData) + L"\\keep-local.txt", KnownFolder(FOLDERID_RoamingAppData) + L"\\keep.ini"};
    std::vector<DWORD> attributes;
    for (const std::wstring& keeper : keepers) {
        CreateFileOfSize(keeper, 100, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        // Records the attributes as read back, to compare after the clean. That comparison catches
        // a deleted file, and also one that stayed but lost its read-only mark in an attempt to
        // delete it.
        attributes.push_back(Attributes(keeper));
    }
    TesslyRules* rules = cleaner_->rulesOpen(rulesFile_.c_str(), 0, nullptr);
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(cleaner_->rulesSkippedCount(rules), 0u) << "every key has wildcards: judged when a call reaches its folders";
    const unsigned int hostile[] = {0};
    // Neither cancelWhen nor during is set, so the callback lets the clean run to its end and just
    // collects the locations.
    Recorder recorder;
    EXPECT_EQ(cleaner_->rulesScan(rules, hostile, 1, 0, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(cleaner_->rulesClean(rules, hostile, 1, 0, nullptr, &Recorder::Callback, &recorder, nullptr), 0u);
    cleaner_->rulesClose(rules);
    // Joined only for the failure message, to show which folders the clean did report.
    std::wstring locations;
    for (const Report& report : recorder.reports) {
        locations += report.location + L"; ";
    }
    EXPECT_GE(recorder.reports.size(), 13u) << "each refused folder shows as a location: "
                                            << testing::PrintToString(locations);
    for (std::size_t i = 0; i < keepers.size(); ++i) {
        EXPECT_EQ(Attributes(keepers[i]), attributes[i]) << testing::PrintToString(keepers[i]);
    }
    // These belong to the system and were not planted here, so only their existence is checked.
    for (const wchar_t* file : {L"C:\\windows\\win.ini", L"C:\\windows\\system32\\kernel32.dll"}) {
        EXPECT_TRUE(PathExists(file)) << testing::PrintToString(std::wstring(file));
    }
}

}  // namespace
