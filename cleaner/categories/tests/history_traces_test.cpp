// History and usage traces against the sandbox's real HKEY_CURRENT_USER and
// its recent-items and downloaded-program folders.
#include "../history_traces.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../../../tests/test_support.h"

namespace {

const std::wstring kExtensibleCache =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\Cache\\Extensible Cache";
const std::wstring kExplorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
const std::wstring kRecentDocs = kExplorer + L"\\RecentDocs";
const std::wstring kOpenSaveMru = kExplorer + L"\\ComDlg32\\OpenSaveMRU";
const std::wstring kOpenSavePidlMru = kExplorer + L"\\ComDlg32\\OpenSavePidlMRU";
const std::wstring kTypedUrls = L"Software\\Microsoft\\Internet Explorer\\TypedURLs";
const std::wstring kRunMru = kExplorer + L"\\RunMRU";
const std::wstring kAllKeys[] = {kExtensibleCache, kRecentDocs, kOpenSaveMru, kOpenSavePidlMru, kTypedUrls, kRunMru};

void SetValue(const std::wstring& key, const std::wstring& name, const std::wstring& data = L"x")
{
    UniqueHkey handle;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, handle.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(handle.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void CreateKey(const std::wstring& key)
{
    UniqueHkey handle;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, handle.put(), nullptr),
              ERROR_SUCCESS);
}

// Value names of a key, sorted; subkeys listed as "key\" entries.
std::vector<std::wstring> Contents(const std::wstring& key)
{
    std::vector<std::wstring> names;
    UniqueHkey handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put()) != ERROR_SUCCESS) {
        return names;
    }
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
        DWORD length = 16384;
        if (RegEnumValueW(handle.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.push_back(name);
    }
    for (DWORD i = 0; RegEnumKeyW(handle.get(), i, name, 16384) == ERROR_SUCCESS; ++i) {
        names.push_back(std::wstring(name) + L"\\");
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring RecentFolder()
{
    wchar_t path[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, path, CSIDL_RECENT, TRUE);
    return path;
}

std::wstring DownloadedProgramFiles()
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Downloaded Program Files";
}

class HistoryTraces : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clean();
        CreateFolder(recent_);
    }
    void TearDown() override { Clean(); }
    void Clean()
    {
        for (const std::wstring& key : kAllKeys) {
            (void)SHDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        }
        for (const std::wstring& name : FolderEntries(recent_)) {
            DeleteTree(recent_ + L"\\" + name);
            DeleteFileW((recent_ + L"\\" + name).c_str());
        }
        DeleteTree(downloaded_);
    }
    // Every trace a delete removes, and some that it keeps.
    void SeedRegistry()
    {
        for (const wchar_t* container : {L"MSHist012026", L"MSHist022026", L"MSHist", L"mshist032026", L"Other"}) {
            SetValue(kExtensibleCache + L"\\" + container + L"\\nested", L"v");
        }
        SetValue(kExtensibleCache, L"own");
        SetValue(kRecentDocs, L"0");
        SetValue(kRecentDocs, L"MRUListEx");
        SetValue(kRecentDocs + L"\\.txt", L"0");
        for (const std::wstring& list : {kOpenSaveMru, kOpenSavePidlMru}) {
            SetValue(list, L"own");
            SetValue(list + L"\\txt", L"a");
            SetValue(list + L"\\txt", L"b");
            SetValue(list + L"\\*", L"MRUList");
            SetValue(list + L"\\txt\\deeper", L"d");
        }
        for (const std::wstring& list : {kTypedUrls, kRunMru}) {
            SetValue(list, L"url1");
            SetValue(list, L"url2");
            SetValue(list + L"\\sub", L"kept");
        }
    }
    std::map<std::wstring, std::vector<std::wstring>> Snapshot()
    {
        std::map<std::wstring, std::vector<std::wstring>> all;
        for (const std::wstring& key : kAllKeys) {
            all[key] = Contents(key);
        }
        for (const std::wstring& key : {kOpenSaveMru + L"\\txt", kOpenSaveMru + L"\\txt\\deeper", kRecentDocs + L"\\.txt"}) {
            all[key] = Contents(key);
        }
        return all;
    }

    // Delete mode returns no figure: what it did shows in the registry and folders.
    static void DeleteTraces() { (void)ProcessHistoryTraces(0); }

    const std::wstring recent_ = RecentFolder();
    const std::wstring downloaded_ = DownloadedProgramFiles();
};

TEST_F(HistoryTraces, DeleteRemovesTheTracesAndKeepsTheRest)
{
    SeedRegistry();
    DeleteTraces();

    // Adjacent MSHist containers both go; a lower-case one stays.
    EXPECT_EQ(Contents(kExtensibleCache), (std::vector<std::wstring>{L"Other\\", L"mshist032026\\", L"own"}));
    EXPECT_EQ(Contents(kRecentDocs), (std::vector<std::wstring>{L".txt\\"}));
    EXPECT_EQ(Contents(kRecentDocs + L"\\.txt"), (std::vector<std::wstring>{L"0"}));
    for (const std::wstring& list : {kOpenSaveMru, kOpenSavePidlMru}) {
        EXPECT_EQ(Contents(list), (std::vector<std::wstring>{L"*\\", L"own", L"txt\\"}));
        EXPECT_EQ(Contents(list + L"\\txt"), (std::vector<std::wstring>{L"deeper\\"}));
        EXPECT_TRUE(Contents(list + L"\\*").empty());
        EXPECT_EQ(Contents(list + L"\\txt\\deeper"), (std::vector<std::wstring>{L"d"}));
    }
    for (const std::wstring& list : {kTypedUrls, kRunMru}) {
        EXPECT_EQ(Contents(list), (std::vector<std::wstring>{L"sub\\"}));
        EXPECT_EQ(Contents(list + L"\\sub"), (std::vector<std::wstring>{L"kept"}));
    }
}

TEST_F(HistoryTraces, ValueNameTooLongForTheBufferStays)
{
    const std::wstring longName(600, L'n');
    SetValue(kTypedUrls, L"url1");
    SetValue(kTypedUrls, longName);
    SetValue(kTypedUrls, L"zz");
    DeleteTraces();
    EXPECT_EQ(Contents(kTypedUrls), (std::vector<std::wstring>{longName}));
}

TEST_F(HistoryTraces, MeasureChangesNoRegistryDataAndCountsTheTwoFolders)
{
    SeedRegistry();
    CreateFolder(downloaded_);
    CreateFileOfSize(recent_ + L"\\doc.lnk", 300);
    CreateFileOfSize(downloaded_ + L"\\control.ocx", 4000);
    auto before = Snapshot();

    EXPECT_EQ(ProcessHistoryTraces(1), 4300u);
    EXPECT_EQ(ProcessHistoryTraces(-7), 4300u) << "every non-zero flag measures";
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(PathExists(recent_ + L"\\doc.lnk"));
}

TEST_F(HistoryTraces, MeasureReturnsTheFullSixtyFourBitSize)
{
    SetValue(kRecentDocs, L"0");
    CreateFolder(downloaded_);
    CreateFileOfSize(recent_ + L"\\big", 3ull << 30);
    CreateFileOfSize(downloaded_ + L"\\exactly-4GiB", 4ull << 30);
    EXPECT_EQ(ProcessHistoryTraces(1), 7ull << 30);
}

TEST_F(HistoryTraces, RecentItemsFolderIsHandledOnlyWithRecentDocs)
{
    CreateFolder(downloaded_);
    CreateFileOfSize(recent_ + L"\\doc.lnk", 300);
    CreateFileOfSize(downloaded_ + L"\\control.ocx", 4000);

    EXPECT_EQ(ProcessHistoryTraces(1), 4000u);
    DeleteTraces();
    EXPECT_TRUE(PathExists(recent_ + L"\\doc.lnk"));
    EXPECT_TRUE(FolderEntries(downloaded_).empty());
    EXPECT_TRUE(PathExists(downloaded_)) << "the folder itself stays";

    CreateKey(kRecentDocs);  // no values at all still counts
    EXPECT_EQ(ProcessHistoryTraces(1), 300u);
    DeleteTraces();
    EXPECT_TRUE(FolderEntries(recent_).empty());
    EXPECT_TRUE(PathExists(recent_));
}

TEST_F(HistoryTraces, MissingDownloadedProgramFilesIsNotCreated)
{
    SetValue(kRecentDocs, L"0");
    CreateFileOfSize(recent_ + L"\\doc.lnk", 300);
    EXPECT_EQ(ProcessHistoryTraces(1), 300u);
    DeleteTraces();
    EXPECT_FALSE(PathExists(recent_ + L"\\doc.lnk"));
    EXPECT_FALSE(PathExists(downloaded_));
}

}  // namespace
