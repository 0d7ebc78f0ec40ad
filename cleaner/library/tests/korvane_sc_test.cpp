// KorvaneSC.dll as the front end uses it: loaded by the front ends' loader,
// its exports found by name, on seeded locations in the sandbox.
#include <algorithm>
#include <atomic>
#include <thread>

#include "cleaner_library_fixture.h"

namespace {

TEST_F(CleanerLibrary, ExportsExactlyItsFunctionsByNameAndOrdinal)
{
    const std::vector<std::string> byOrdinal = {
        "TesslyCleanFiles",  "TesslyScanForFiles",  "TesslyScanForFilesEx",    "TesslyCleanFilesEx",
        "TesslyRulesOpen",   "TesslyRulesClose",    "TesslyRulesCount",        "TesslyRuleGetInfo",
        "TesslyRulesScan",   "TesslyRulesClean",    "TesslyRulesSkippedCount", "TesslyRulesGetSkipped",
        "TesslyRulesLastBackup", "TesslyRulesLeftCount", "TesslyRulesGetLeft",
        "TesslyRulesLastBinItems"};
    for (std::size_t ordinal = 1; ordinal <= byOrdinal.size(); ++ordinal) {
        void* byName = reinterpret_cast<void*>(GetProcAddress(library_->module.get(), byOrdinal[ordinal - 1].c_str()));
        EXPECT_NE(byName, nullptr) << byOrdinal[ordinal - 1];
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library_->module.get(), MAKEINTRESOURCEA(ordinal))), byName);
    }

    auto* base = reinterpret_cast<const BYTE*>(library_->module.get());
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, byOrdinal.size());
    ASSERT_EQ(exports->NumberOfNames, byOrdinal.size());
    // The name table is sorted, as the platform's loader searches it.
    std::vector<std::string> sorted = byOrdinal;
    std::sort(sorted.begin(), sorted.end());
    auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_STREQ(reinterpret_cast<const char*>(base + names[i]), sorted[i].c_str());
    }
}

TEST_F(CleanerLibrary, CallingConventionKeepsTheStackAndTheHighHalf)
{
    Seed(kChromeCache, L"big", 5 * kGiB);
#if defined(__i386__)
    // cdecl: the caller removes the argument; the result comes in EDX:EAX.
    unsigned long before = 0, after = 0;
    unsigned long long result = 0;
    __asm__ volatile("movl %%esp, %0" : "=r"(before));
    result = scan_(5);
    __asm__ volatile("movl %%esp, %0" : "=r"(after));
    EXPECT_EQ(before, after);
#else
    unsigned long long result = scan_(5);
#endif
    EXPECT_EQ(result, 5 * kGiB);
}

struct CategoryCase {
    const char* name;
    int category;
    std::vector<std::wstring> locations;
};

class EachCategory : public CleanerLibrary, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(EachCategory, ScanMeasuresTheSeedAndCleanRemovesIt)
{
    EXPECT_EQ(scan_(GetParam().category), 0u) << "empty locations";
    unsigned long long seeded = 0;
    unsigned long long size = 100;
    for (const std::wstring& folder : GetParam().locations) {
        seeded += Seed(folder, L"junk.tmp", size, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        CreateFolderPath(folder + L"\\nested");
        seeded += Seed(folder + L"\\nested", L"more.tmp", size * 3);
        size *= 7;
    }
    EXPECT_EQ(scan_(GetParam().category), seeded);
    EXPECT_EQ(clean_(GetParam().category), seeded);
    for (const std::wstring& folder : GetParam().locations) {
        EXPECT_TRUE(PathExists(folder));
        EXPECT_TRUE(FolderEntries(folder).empty());
    }
    EXPECT_EQ(scan_(0), 0u) << "the after-clean figure";
    EXPECT_EQ(clean_(GetParam().category), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Categories, EachCategory,
    ::testing::Values(
        CategoryCase{"TempFiles", 1, {TempFolder(), L"C:\\Windows\\Temp"}},
        CategoryCase{"SystemFiles",
                     2,
                     {kExplorerCache, L"C:\\Windows\\debug", L"C:\\Windows\\System32\\LogFiles", kWer}},
        CategoryCase{"CookiesInINetCookies", 4, {kINetCookies}},
        CategoryCase{"BrowserCache", 5, {kChromeCache, kFirefoxCache, kWindowsCaches}}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain of nested folders named "d", depth levels below top (which must
// exist), with a read-only, hidden file "f" of 1000 + n bytes at each depth n
// listed; returns the bytes seeded.
unsigned long long CreateFolderChain(const std::wstring& top, int depth, const std::vector<int>& fileDepths)
{
    unsigned long long seeded = 0;
    std::wstring folder = top;
    for (int level = 1; level <= depth; ++level) {
        folder += L"\\d";
        CreateFolder(folder);
        for (int fileDepth : fileDepths) {
            if (fileDepth == level) {
                CreateFileOfSize(folder + L"\\f", 1000u + level, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
                seeded += 1000u + level;
            }
        }
    }
    return seeded;
}

// A chain of folders in the temporary folder, on a thread whose stack holds a
// few dozen levels of a walk that recursed per level (the chains a user can
// leave there go far deeper than any thread's stack could follow).
TEST_F(CleanerLibrary, DeepFolderInTheTemporaryFolderIsScannedAndCleanedOnASmallStack)
{
    const std::wstring top = TempFolder() + L"deep";
    CreateFolder(top);
    const unsigned long long seeded = CreateFolderChain(top, 300, {1, 150, 300});
    unsigned long long scanned = 0, cleaned = 0;
    RunOnThreadWithStack(64 * 1024, [&] {
        scanned = scan_(1);
        cleaned = clean_(1);
    });
    EXPECT_EQ(scanned, seeded);
    EXPECT_EQ(cleaned, seeded);
    EXPECT_TRUE(PathExists(TempFolder()));
    EXPECT_TRUE(FolderEntries(TempFolder()).empty());
}

TEST_F(CleanerLibrary, MemoryDumpFileIsNeitherCountedNorDeleted)
{
    unsigned long long seeded = Seed(L"C:\\Windows\\debug", L"log.txt", 40);
    CreateFileOfSize(kMemoryDump, 5000);
    EXPECT_EQ(scan_(2), seeded);
    EXPECT_EQ(clean_(2), seeded);
    EXPECT_TRUE(PathExists(kMemoryDump));
    DeleteFileW(kMemoryDump.c_str());
}

TEST_F(CleanerLibrary, CookiesFolderTakesPrecedenceOverINetCookies)
{
    unsigned long long inet = Seed(kINetCookies, L"inet.txt", 70);
    EXPECT_EQ(scan_(4), inet) << "without Cookies, INetCookies is used";

    unsigned long long cookies = Seed(kCookies, L"cookie.txt", 30);
    EXPECT_EQ(scan_(4), cookies);
    EXPECT_EQ(clean_(4), cookies);
    EXPECT_TRUE(PathExists(kINetCookies + L"\\inet.txt")) << "INetCookies untouched";

    DeleteTree(kCookies);
    CreateFileOfSize(kCookies, 10);  // Cookies as a file still wins, and counts nothing
    EXPECT_EQ(scan_(4), 0u);
    EXPECT_EQ(clean_(4), 0u);
    EXPECT_TRUE(PathExists(kINetCookies + L"\\inet.txt"));
    DeleteFileW(kCookies.c_str());
}

TEST_F(CleanerLibrary, HistoryCategoryCarriesTheFullFigure)
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring downloaded = std::wstring(windows) + L"\\Downloaded Program Files";
    DeleteTree(downloaded);
    unsigned long long seeded = Seed(downloaded, L"control.ocx", 4 * kGiB + 5);
    EXPECT_EQ(scan_(3), seeded);
    EXPECT_EQ(clean_(3), seeded);
    EXPECT_TRUE(FolderEntries(downloaded).empty());
    DeleteTree(downloaded);
}

TEST_F(CleanerLibrary, OtherValuesSelectNothing)
{
    unsigned long long seeded = Seed(L"C:\\Windows\\Temp", L"junk", 500);
    for (int value : {0, 6, -1}) {
        EXPECT_EQ(scan_(value), 0u) << "freshly loaded";
    }
    ASSERT_EQ(scan_(1), seeded);
    for (int value : {0, 6, -1, 1000}) {
        EXPECT_EQ(clean_(value), 0u);
        EXPECT_EQ(scan_(value), seeded) << "the last measurement stays";
    }
    EXPECT_TRUE(PathExists(L"C:\\Windows\\Temp\\junk"));
}

// A file that grows while the clean runs: held open, it cannot be deleted,
// and a helper extends it as soon as the purge has begun.
TEST_F(CleanerLibrary, LocationGrowingDuringACleanGivesTheWrappedDifference)
{
    const std::wstring folder = kWindowsCaches;
    unsigned long long seeded = Seed(folder, L"a-first", 10) + Seed(folder, L"b-held", 10);
    CreateFolderPath(folder + L"\\c-many");
    for (int i = 0; i < 2000; ++i) {
        seeded += Seed(folder + L"\\c-many", std::to_wstring(i), 1);
    }
    UniqueFile held(CreateFileW((folder + L"\\b-held").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr));
    ASSERT_TRUE(held);
    const unsigned long long grownSize = 1ull << 30;
    std::atomic<bool> grown = false;
    std::thread grower([&] {
        for (int i = 0; i < 20000 && PathExists(folder + L"\\a-first"); ++i) {
            Sleep(1);
        }
        LARGE_INTEGER end;
        end.QuadPart = grownSize;
        grown = SetFilePointerEx(held.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(held.get());
    });
    unsigned long long result = clean_(5);
    grower.join();
    ASSERT_TRUE(grown);
    ASSERT_TRUE(PathExists(folder + L"\\c-many") == false) << "the purge ran to its end";
    const unsigned long long after = scan_(0);
    EXPECT_EQ(after, grownSize);
    EXPECT_EQ(result, seeded - grownSize);
    EXPECT_LT(static_cast<long long>(result), 0) << "negative growth";
}

// The library serves one call at a time: a classic call made while another
// thread's call is inside the library returns only after it, and each call
// gets its own figure.
TEST_F(CleanerLibrary, ACallFromAnotherThreadWaitsForTheCallInProgress)
{
    const unsigned long long temp = Seed(L"C:\\Windows\\Temp", L"t", 111);
    const unsigned long long caches = Seed(kChromeCache, L"b", 77777);
    HeldScan held(scanEx_, JunkTempFiles);
    ASSERT_TRUE(held.Held());
    CallOnThread waiting([&] { return scan_(JunkBrowserCache); });
    Sleep(200);  // far longer than the call takes on its own
    EXPECT_FALSE(waiting.Finished()) << "the second call ran while the first was inside the library";
    EXPECT_EQ(held.Release(), temp);
    EXPECT_EQ(waiting.Join(), caches);
    EXPECT_EQ(scan_(0), caches) << "the last figure is the last call's";
}

TEST(CleanerLibraryLoad, FailingApplicationInitialisationFailsTheLoad)
{
    UniqueModule library(LoadLibraryW(L"failing_app_test.dll"));
    EXPECT_FALSE(library);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
}

}  // namespace
