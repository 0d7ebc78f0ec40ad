// The extended exports: preview, progress, cancel, and their guards.
#include <atomic>
#include <vector>

#include "cleaner_library_fixture.h"
#include "progress_recorder.h"

namespace {

// The attributes whose reset the tests look for. Masking with them keeps other bits, such as
// archive, out of the comparisons.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
const std::wstring kDownloadedPrograms = L"C:\\Windows\\Downloaded Program Files";
constexpr wchar_t kRunMru[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";

// Adds helpers for seeding, for measuring without the library and for checking a run's reports. It
// also cleans up two places that the base fixture does not touch.
class ExtendedExports : public CleanerLibrary {
protected:
    void TearDown() override
    {
        DeleteTree(kDownloadedPrograms);
        // This is the current user's real list of Run commands; the whole key goes after each
        // test.
        RegDeleteKeyW(HKEY_CURRENT_USER, kRunMru);
        CleanerLibrary::TearDown();
    }

    // A tree of small files, 20 a folder, for walks long enough to report
    // and to be cancelled halfway.
    static unsigned long long SeedTree(std::wstring root, int folders)
    {
        // root must not be empty, as back() needs a character. It is taken by value, so dropping
        // the backslash does not change the caller's string.
        if (root.back() == L'\\') {
            root.pop_back();
        }
        unsigned long long bytes = 0;
        for (int folder = 0; folder < folders; ++folder) {
            const std::wstring path = root + L"\\tree\\f" + std::to_wstring(folder);
            for (int file = 0; file < 20; ++file) {
                // Sizes run from 10 to 29 bytes, so a folder holds 390 bytes and a tree of 5
                // folders 1950.
                bytes += Seed(path, std::to_wstring(file), 10 + file);
            }
        }
        return bytes;
    }

    // Bytes below a folder, counted by the test itself.
    static unsigned long long BytesBelow(const std::wstring& folder)
    {
        // Calls itself for subfolders and asks the file system directly, so a wrong figure from
        // the library cannot confirm itself.
        unsigned long long bytes = 0;
        for (const std::wstring& name : FolderEntries(folder)) {
            const std::wstring path = folder + L"\\" + name;
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
                // The size comes in two 32-bit halves: a high part of 1 and a low part of 5 make
                // 4294967301 bytes.
                bytes += (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                             ? BytesBelow(path)
                             : (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) + data.nFileSizeLow;
            }
        }
        return bytes;
    }
    // TempFolder() already ends in a backslash, so the name is simply appended.
    static unsigned long long MeasureSeededTree() { return BytesBelow(TempFolder() + L"tree"); }

    // Checks a whole run's reports: the figures may stay equal but never fall, and the last report
    // alone is marked finished. The ASSERT leaves just this helper; the calling test goes on.
    static void ExpectReportsRiseAndEndOnce(const std::vector<Report>& reports, JunkCategory category)
    {
        ASSERT_FALSE(reports.empty());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].size, sizeof(TesslyProgress));
            EXPECT_EQ(reports[i].category, category);
            EXPECT_EQ(reports[i].finished, i + 1 == reports.size() ? 1 : 0) << i;
            if (i > 0) {
                EXPECT_GE(reports[i].items, reports[i - 1].items);
                EXPECT_GE(reports[i].bytes, reports[i - 1].bytes);
            }
        }
    }
};

// Read-only, hidden and system junk in every location of every category.
struct PreviewCase {
    // Becomes the end of the generated test's name.
    const char* name;
    int category;
    std::vector<std::wstring> locations;
};

class PreviewOfEachCategory : public ExtendedExports, public ::testing::WithParamInterface<PreviewCase> {};

// Runs once per category. It seeds files with special attributes, checks that a preview gives the
// right figure without changing them, then that the plain scan gives the same figure and does
// reset them.
TEST_P(PreviewOfEachCategory, ChangesNothingAndGivesTheClassicFigure)
{
    // The base fixture does not empty this folder, and leftovers would spoil the History figure.
    DeleteTree(kDownloadedPrograms);
    UniqueHkey mru;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunMru, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, mru.put(), nullptr),
              ERROR_SUCCESS);
    // 8 bytes are the three letters and the terminator, at 2 bytes each.
    ASSERT_EQ(RegSetValueExW(mru.get(), L"a", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"cmd"), 8), ERROR_SUCCESS);
    std::vector<std::wstring> files;
    unsigned long long seeded = 0;
    DWORD attributes = FILE_ATTRIBUTE_READONLY;
    for (const std::wstring& folder : GetParam().locations) {
        const std::wstring separator = folder.back() == L'\\' ? L"" : L"\\";
        // Each size depends on the sum so far: 1000, 2000, 4000, 8000. A location left out or
        // counted twice therefore shows in the total.
        seeded += Seed(folder + separator + L"sub", L"junk.tmp", 1000 + seeded, attributes);
        files.push_back(folder + separator + L"sub\\junk.tmp");
        SetFileAttributesW((folder + separator + L"sub").c_str(), FILE_ATTRIBUTE_HIDDEN);
        files.push_back(folder + separator + L"sub");
        // Locations take turns between read-only and hidden plus system, so a category with two or
        // more sees both kinds.
        attributes = attributes == FILE_ATTRIBUTE_READONLY ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                                           : FILE_ATTRIBUTE_READONLY;
    }
    std::vector<DWORD> before;
    for (const std::wstring& file : files) {
        before.push_back(Attributes(file) & kKeptAttributes);
        // A file that carried none of these attributes would make the later comparison pass
        // without proving anything.
        ASSERT_NE(before.back(), 0u);
    }

    // 7 is a value the call does not give, so a 0 afterwards shows that it was really written.
    int cancelled = 7;
    EXPECT_EQ(scanEx_(GetParam().category, TESSLY_PREVIEW, nullptr, nullptr, &cancelled), seeded);
    EXPECT_EQ(cancelled, 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(Attributes(files[i]) & kKeptAttributes, before[i]) << "preview wrote an attribute";
    }
    DWORD type = 0;
    // The value planted in the Run list must survive the preview.
    EXPECT_EQ(RegQueryValueExW(mru.get(), L"a", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);

    // Without flags: the classic measurement, attribute reset included.
    EXPECT_EQ(scanEx_(GetParam().category, 0, nullptr, nullptr, nullptr), seeded);
    // The list holds the sub folders as well, so their hidden attribute must be gone too.
    for (const std::wstring& file : files) {
        EXPECT_EQ(Attributes(file) & kKeptAttributes, 0u) << "the classic reset";
    }
    EXPECT_EQ(scan_(GetParam().category), seeded);
}

// The numbers are the categories passed to the exports. The last argument supplies the test names,
// which gtest wants unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Categories, PreviewOfEachCategory,
    ::testing::Values(PreviewCase{"TempFiles", 1, {TempFolder(), L"C:\\Windows\\Temp"}},
                      PreviewCase{"SystemFiles",
                                  2,
                                  {kExplorerCache, L"C:\\Windows\\debug", L"C:\\Windows\\System32\\LogFiles", kWer}},
                      PreviewCase{"History", 3, {kDownloadedPrograms}},
                      PreviewCase{"Cookies", 4, {kINetCookies}},
                      PreviewCase{"BrowserCache", 5, {kChromeCache, kFirefoxCache, kWindowsCaches}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one category over three locations, first with a scan and then with a clean, and checks
// order, totals and number of reports.
TEST_F(ExtendedExports, ProgressArrivesAtEachLocationAtABoundedRateAndOnceAtTheEnd)
{
    const unsigned long long seeded = SeedTree(kChromeCache, 100) + Seed(kWindowsCaches, L"db", 5000);
    Recorder recorder;
    int cancelled = 7;
    const unsigned long long result = scanEx_(5, 0, &Recorder::Callback, &recorder, &cancelled);
    EXPECT_EQ(result, seeded);
    EXPECT_EQ(cancelled, 0);
    ExpectReportsRiseAndEndOnce(recorder.reports, 5);
    std::vector<std::wstring> starts;
    for (const Report& report : recorder.reports) {
        // Runs of reports from the same location shrink to one name, which leaves the order in
        // which locations were entered. The empty Firefox folder must appear as well.
        if (starts.empty() || starts.back() != report.location) {
            starts.push_back(report.location);
        }
    }
    EXPECT_EQ(starts, (std::vector<std::wstring>{kChromeCache, kFirefoxCache, kWindowsCaches}));
    const Report& last = recorder.reports.back();
    // The sum is 1 tree folder, 100 folders with 20 files each, and the db file: 2102 items.
    EXPECT_EQ(last.items, 1 + 100u * 21 + 1) << "every file and folder: the tree, its folders and files, the db";
    EXPECT_EQ(last.bytes, seeded);
    EXPECT_LT(recorder.reports.size(), 100u) << "reports at a bounded rate, not per file";

    // A clean reports what it freed.
    Recorder cleanRecorder;
    // For a clean the preview flag does not prevent deletion, as the empty cache folder below
    // confirms.
    EXPECT_EQ(cleanEx_(5, TESSLY_PREVIEW, &Recorder::Callback, &cleanRecorder, &cancelled), seeded);
    ExpectReportsRiseAndEndOnce(cleanRecorder.reports, 5);
    EXPECT_EQ(cleanRecorder.reports.back().bytes, seeded);
    EXPECT_TRUE(FolderEntries(kChromeCache).empty());
}

// The clean's figure before comes from its purge's own listing: what a
// preview scan gives just before, a file it cannot delete included.
TEST_F(ExtendedExports, ACleansFigureBeforeIsWhatAScanGivesJustBefore)
{
    const std::wstring heldPath = TempFolder() + L"held.tmp";
    // The tree gives 1950 bytes and the held file 300, so the scan must show 2250 and the clean
    // 1950.
    const unsigned long long seeded = SeedTree(TempFolder(), 5) + Seed(TempFolder(), L"held.tmp", 300);
    // The handle shares reading but not deletion, so the file can be measured while Windows
    // refuses to delete it. It has to stay open until the last check.
    const UniqueFile held(
        CreateFileW(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const unsigned long long scanned = scanEx_(1, TESSLY_PREVIEW, nullptr, nullptr, nullptr);
    EXPECT_EQ(scanned, seeded);
    const unsigned long long freed = cleanEx_(1, TESSLY_PREVIEW, nullptr, nullptr, nullptr);
    EXPECT_EQ(freed, seeded - 300);
    // Category 0 starts no new measurement; it returns the last figure the library holds.
    EXPECT_EQ(scan_(0), 300u) << "the figure after: the held file alone";
    EXPECT_TRUE(PathExists(heldPath));
}

// Cancels at the first report that has counted an item and expects the partial figure in three
// places: the result, the library's last figure and the final report.
TEST_F(ExtendedExports, CancelStopsAScanEarlyWithTheFigureSoFar)
{
    const unsigned long long seeded = SeedTree(TempFolder(), 150);
    Recorder recorder;
    // The classic measurement is slow enough to be reported on halfway.
    recorder.cancelWhen = [](const TesslyProgress& progress) { return progress.items > 0; };
    int cancelled = 0;
    const unsigned long long result = scanEx_(1, 0, &Recorder::Callback, &recorder, &cancelled);
    EXPECT_EQ(cancelled, 1);
    EXPECT_LT(result, seeded);
    EXPECT_EQ(scan_(0), result) << "the last figure measured";
    // The line below reads the report before the last, so there must be at least two.
    ASSERT_GE(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports.back().finished, 1);
    // Stopped within one entry: only the folders the walk was in count as
    // visited on its way out.
    EXPECT_LE(recorder.reports.back().items - recorder.reports[recorder.reports.size() - 2].items, 2u);
    EXPECT_EQ(recorder.reports.back().bytes, result);
}

// Cancels a clean once something has been freed, then compares the result with what the test
// itself still finds on disk.
TEST_F(ExtendedExports, CancelledCleanStopsDeletingAndReportsWhatWentAway)
{
    const unsigned long long seeded = SeedTree(TempFolder(), 150);
    Recorder recorder;
    // In a clean, bytes counts what was freed, so this does not fire while files are merely being
    // listed.
    recorder.cancelWhen = [](const TesslyProgress& progress) { return progress.bytes > 0; };
    int cancelled = 0;
    const unsigned long long result = cleanEx_(1, TESSLY_PREVIEW, &Recorder::Callback, &recorder, &cancelled);
    EXPECT_EQ(cancelled, 1);
    const unsigned long long left = MeasureSeededTree();
    EXPECT_GT(left, 0u) << "the rest stays in place";
    EXPECT_LT(left, seeded);
    // The result must be the bytes really gone, not the total the clean set out to remove.
    EXPECT_EQ(result, seeded - left);
    EXPECT_EQ(scan_(0), left);
    // After the cancelling report, only the final one.
    std::size_t cancelling = 0;
    // Finds the report at which cancelWhen said stop. The call was cancelled, and this condition
    // is the one reason for that, so such a report exists.
    while (recorder.reports[cancelling].bytes == 0) {
        ++cancelling;
    }
    // With the cancelling report at index 3 there are four up to and including it, and the final
    // one makes five.
    EXPECT_EQ(recorder.reports.size(), cancelling + 2);
    EXPECT_EQ(recorder.reports.back().finished, 1);
}

TEST_F(ExtendedExports, CleanCancelledWhileMeasuringDeletesNothing)
{
    const unsigned long long seeded = SeedTree(TempFolder(), 5);
    Recorder recorder;
    // Says stop at the very first report, which comes before anything has been deleted.
    recorder.cancelWhen = [](const TesslyProgress&) { return true; };
    int cancelled = 0;
    EXPECT_EQ(cleanEx_(1, TESSLY_PREVIEW, &Recorder::Callback, &recorder, &cancelled), 0u);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(MeasureSeededTree(), seeded);
    ASSERT_EQ(recorder.reports.size(), 2u) << "the first location's start, then the end";
    EXPECT_EQ(recorder.reports.back().finished, 1);
}

// Calls four exports from within a progress report. They must return 0 at once, since waiting for
// the library would block the run that is making the report.
TEST_F(ExtendedExports, CallsFromInsideTheCallbackDoNothing)
{
    const unsigned long long seeded = SeedTree(TempFolder(), 3);
    Recorder recorder;
    recorder.scan = scan_;
    recorder.clean = clean_;
    recorder.scanEx = scanEx_;
    recorder.cleanEx = cleanEx_;
    recorder.during = [](Recorder& self) {
        int cancelled = 7;
        self.nestedResults.push_back(self.scan(1));
        self.nestedResults.push_back(self.clean(1));
        self.nestedResults.push_back(self.scanEx(1, 0, nullptr, nullptr, &cancelled));
        self.nestedResults.push_back(self.cleanEx(1, 0, nullptr, nullptr, &cancelled));
    };
    // The outer scan has to end with the full figure, undisturbed by the calls made during it.
    EXPECT_EQ(scanEx_(1, TESSLY_PREVIEW, &Recorder::Callback, &recorder, nullptr), seeded);
    ASSERT_FALSE(recorder.nestedResults.empty());
    for (unsigned long long nested : recorder.nestedResults) {
        EXPECT_EQ(nested, 0u);
    }
    EXPECT_EQ(MeasureSeededTree(), seeded) << "the nested clean deleted nothing";
    EXPECT_EQ(scan_(0), seeded) << "the running figure intact";
}

TEST_F(ExtendedExports, UnknownFlagDoesNothing)
{
    const unsigned long long seeded = Seed(TempFolder(), L"kept.tmp", 300, FILE_ATTRIBUTE_READONLY);
    // Sets the last figure that is checked at the end. A preview is used because it leaves the
    // read-only attribute in place.
    ASSERT_EQ(scanEx_(1, TESSLY_PREVIEW, nullptr, nullptr, nullptr), seeded);
    Recorder recorder;
    // 0x7 sets the unknown bit 0x4 together with lower ones, so a refusal must not be skipped
    // because other bits are known.
    for (unsigned int flags : {0x4u, 0x7u, 0x80000000u}) {
        int cancelled = 7;
        EXPECT_EQ(scanEx_(1, flags, &Recorder::Callback, &recorder, &cancelled), 0u);
        // Even a refused call writes 0 here, so a caller never reads an old value.
        EXPECT_EQ(cancelled, 0);
        cancelled = 7;
        EXPECT_EQ(cleanEx_(1, flags, &Recorder::Callback, &recorder, &cancelled), 0u);
        EXPECT_EQ(cancelled, 0);
    }
    EXPECT_TRUE(recorder.reports.empty());
    // Still read-only, so neither the classic reset nor a deletion took place.
    EXPECT_NE(Attributes(TempFolder() + L"kept.tmp") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(scan_(0), seeded) << "the last figure stays";
}

// The counter is atomic because reports arrive on the calling thread's side while the test's own
// thread reads it. Returning 1 lets the run go on.
int __cdecl CountReport(const TesslyProgress*, void* context)
{
    ++*static_cast<std::atomic<int>*>(context);
    return 1;
}

// An extended call from another thread gets neither a report nor its result
// while a call is inside the library; then it runs, with its own figure.
TEST_F(ExtendedExports, ACallFromAnotherThreadGetsNoReportUntilTheCallInProgressEnds)
{
    // The two sizes differ, so a result that came from the other call would be noticed.
    const unsigned long long cookies = Seed(kINetCookies, L"c", 4444);
    const unsigned long long caches = Seed(kChromeCache, L"b", 77777);
    HeldScan held(scanEx_, JunkCookies);
    ASSERT_TRUE(held.Held());
    // Declared before the thread that uses it, so it is destroyed after that thread has been
    // joined.
    std::atomic<int> reports = 0;
    CallOnThread waiting([&] { return scanEx_(JunkBrowserCache, 0, &CountReport, &reports, nullptr); });
    Sleep(200);  // far longer than the call takes on its own
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(waiting.Finished());
    // The held scan is released before the waiting call is joined; the other way round, the join
    // would last until the callback's own 30 second wait ran out.
    EXPECT_EQ(held.Release(), cookies);
    EXPECT_EQ(waiting.Join(), caches);
    EXPECT_GT(reports, 0);
}

}  // namespace
