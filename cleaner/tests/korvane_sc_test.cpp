// KorvaneSC.dll as the front end uses it: loaded with LoadLibraryW, its
// exports found with GetProcAddress, on seeded locations in the sandbox.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../tests/test_support.h"

namespace {

using Export = unsigned long long(__cdecl*)(int);
constexpr unsigned long long kGiB = 1ull << 30;

std::wstring ProfileRoot()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    GetUserNameW(name, &size);
    return std::wstring(L"C:\\Users\\") + name;
}

std::wstring TempFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, path);
    return path;  // with its trailing backslash
}

// Every folder a category measures and cleans, and where tests seed files.
const std::wstring kProfile = ProfileRoot();
const std::wstring kExplorerCache = kProfile + L"\\AppData\\Local\\Microsoft\\Windows\\Explorer";
const std::wstring kWer = kProfile + L"\\AppData\\Local\\Microsoft\\Windows\\WER";
const std::wstring kCookies = kProfile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
const std::wstring kINetCookies = kProfile + L"\\AppData\\Roaming\\Microsoft\\Windows\\INetCookies";
const std::wstring kChromeCache = kProfile + L"\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache";
const std::wstring kFirefoxCache =
    kProfile + L"\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\aqury4x1.default\\cache2\\entries";
const std::wstring kWindowsCaches = kProfile + L"\\AppData\\Local\\Microsoft\\Windows\\Caches";
const std::wstring kMemoryDump = L"C:\\Windows\\MEMORY.DMP";

void CreateFolderPath(const std::wstring& path)
{
    SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
}

void EmptyFolder(const std::wstring& folder)
{
    for (const std::wstring& name : FolderEntries(folder)) {
        std::wstring path = folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
        if (Attributes(path) & FILE_ATTRIBUTE_DIRECTORY) {
            DeleteTree(path);
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
}

class CleanerLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::wstring& folder : {TempFolder(), std::wstring(L"C:\\Windows\\Temp"), kExplorerCache,
                                           std::wstring(L"C:\\Windows\\debug"), std::wstring(L"C:\\Windows\\System32\\LogFiles"),
                                           kWer, kINetCookies, kChromeCache, kFirefoxCache, kWindowsCaches}) {
            CreateFolderPath(folder);
            EmptyFolder(folder);
        }
        DeleteTree(kCookies);
        DeleteFileW(kCookies.c_str());
        DeleteFileW(kMemoryDump.c_str());
        DeleteTree(kMemoryDump);

        // Freshly loaded for every test, as the front end would find it.
        library_.reset(LoadLibraryW(L"KorvaneSC.dll"));
        ASSERT_TRUE(library_) << GetLastError();
        scan_ = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(library_.get(), "TesslyScanForFiles")));
        clean_ = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(library_.get(), "TesslyCleanFiles")));
        ASSERT_TRUE(scan_ && clean_);
    }
    void TearDown() override { library_.reset(); }

    // Seeds a file and returns its size.
    static unsigned long long Seed(const std::wstring& folder, const std::wstring& name, unsigned long long size,
                                   DWORD attributes = FILE_ATTRIBUTE_NORMAL)
    {
        CreateFolderPath(folder);
        CreateFileOfSize(folder + (folder.back() == L'\\' ? L"" : L"\\") + name, size, attributes);
        return size;
    }

    UniqueModule library_;
    Export scan_ = nullptr;
    Export clean_ = nullptr;
};

TEST_F(CleanerLibrary, ExportsExactlyTheFourFunctionsByNameAndOrdinal)
{
    const char* const byOrdinal[] = {"TesslyCleanFiles", "TesslyScanForFiles", "TesslyScanForFilesEx", "TesslyCleanFilesEx"};
    for (int ordinal = 1; ordinal <= 4; ++ordinal) {
        void* byName = reinterpret_cast<void*>(GetProcAddress(library_.get(), byOrdinal[ordinal - 1]));
        EXPECT_NE(byName, nullptr) << byOrdinal[ordinal - 1];
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library_.get(), MAKEINTRESOURCEA(ordinal))), byName);
    }

    auto* base = reinterpret_cast<const BYTE*>(library_.get());
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 4u);
    ASSERT_EQ(exports->NumberOfNames, 4u);
    auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "TesslyCleanFiles");
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[1]), "TesslyCleanFilesEx");
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[2]), "TesslyScanForFiles");
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[3]), "TesslyScanForFilesEx");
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

TEST_F(CleanerLibrary, ThreadsScanningAtOnceEachGetTheirOwnFigure)
{
    const unsigned long long expected[] = {0, Seed(L"C:\\Windows\\Temp", L"t", 111), 0, 0,
                                           Seed(kINetCookies, L"c", 4444), Seed(kChromeCache, L"b", 77777)};
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int category : {1, 4, 5}) {
        threads.emplace_back([&, category] {
            for (int i = 0; i < 30; ++i) {
                if (scan_(category) != expected[category]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST(CleanerLibraryLoad, FailingApplicationInitialisationFailsTheLoad)
{
    UniqueModule library(LoadLibraryW(L"failing_app_test.dll"));
    EXPECT_FALSE(library);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
}

}  // namespace
