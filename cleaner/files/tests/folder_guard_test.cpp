// Which folders a clean may empty, however their path is spelled.
#include "../folder_guard.h"
#include "../folder_walkers.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "../../../tests/test_support.h"

namespace {

// The decision on canonical paths, with a list of protected folders of the
// test's own: a user's Documents moved below D:\Data, share roots that the
// sandbox cannot make real.
TEST(FolderVerdicts, RootsProtectedFoldersAndFoldersAboveThem)
{
    const ProtectedFolders protectedFolders({L"\\\\?\\C:\\windows", L"\\\\?\\C:\\users\\me",
                                             L"\\\\?\\D:\\Data\\Documents", L"\\\\?\\UNC\\server\\share\\users\\me"});
    struct Case {
        const wchar_t* canonical;
        FolderVerdict expected;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\", FolderVerdict::VolumeRoot},
        {L"\\\\?\\C:", FolderVerdict::VolumeRoot},
        {L"\\\\?\\Z:\\", FolderVerdict::VolumeRoot},
        {L"\\\\?\\UNC\\server\\share", FolderVerdict::VolumeRoot},
        {L"\\\\?\\UNC\\server\\share\\", FolderVerdict::VolumeRoot},
        {L"\\\\?\\Volume{3f2a9c1e-0000-0000-0000-100000000000}\\", FolderVerdict::VolumeRoot},
        {L"\\\\?\\C:\\windows", FolderVerdict::Protected},
        {L"\\\\?\\C:\\WINDOWS", FolderVerdict::Protected},
        {L"\\\\?\\C:\\Users\\Me", FolderVerdict::Protected},
        {L"\\\\?\\D:\\Data\\Documents", FolderVerdict::Protected},
        {L"\\\\?\\C:\\users", FolderVerdict::HoldsProtected},
        {L"\\\\?\\D:\\Data", FolderVerdict::HoldsProtected},
        {L"\\\\?\\UNC\\server\\share\\users", FolderVerdict::HoldsProtected},
        {L"\\\\?\\C:\\windows\\Temp", FolderVerdict::Allowed},
        {L"\\\\?\\C:\\users\\me\\Temp", FolderVerdict::Allowed},
        {L"\\\\?\\C:\\windowsold", FolderVerdict::Allowed},
        {L"\\\\?\\D:\\Data\\Doc", FolderVerdict::Allowed},
        {L"\\\\?\\UNC\\server\\share\\cache", FolderVerdict::Allowed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(protectedFolders.Judge(c.canonical), c.expected) << testing::PrintToString(std::wstring(c.canonical));
    }
}

std::wstring ShortPath(const std::wstring& path)
{
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(shortPath) : std::wstring();
}

class PurgeableFolders : public ::testing::Test {
protected:
    const std::wstring root_ = L"C:\\guard-test";
    const std::wstring longName_ = root_ + L"\\A Folder With A Long Name";
    void SetUp() override
    {
        DeleteTree(root_);
        CreateFolder(root_);
        CreateFolder(longName_);
    }
    void TearDown() override { DeleteTree(root_); }
};

// Every spelling of a place a clean must not empty is refused, and a refused
// folder counts 0 (measured without resetting attributes, so that a fault
// here cannot change the shared sandbox).
TEST_F(PurgeableFolders, EverySpellingOfAProtectedPlaceIsRefused)
{
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    const std::wstring localAppData = KnownFolder(FOLDERID_LocalAppData);
    ASSERT_FALSE(profile.empty());
    std::vector<std::wstring> refused = {
        L"", L"C:", L"C:\\", L"C:/", L"C:\\.", L"C:\\\\", L"C:\\windows\\..", L"C:\\windows\\..\\",
        L"\\\\?\\C:\\", L"\\\\.\\C:\\", L"\\\\?\\C:\\windows\\..\\", L"\\\\?\\GLOBALROOT\\??\\C:\\",
        L"\\\\localhost\\C$\\", L"\\\\?\\UNC\\localhost\\C$\\", L"windows", L"\\windows\\temp",
        L"C:\\users", L"C:\\USERS\\", L"C:\\windows", L"c:/WINDOWS/", L"C:\\\\windows\\\\\\", L"\\\\?\\C:\\windows",
        L"C:\\windows\\system32", L"C:\\windows\\syswow64", L"C:\\windows\\system32\\..",
        L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\ProgramData",
        profile, profile + L"\\", L"\\\\?\\" + profile, ShortPath(L"C:\\Program Files"),
        profile + L"\\AppData", localAppData, localAppData + L"\\..\\LocalLow", localAppData + L"\\..\\Roaming",
        KnownFolder(FOLDERID_Desktop), KnownFolder(FOLDERID_Documents), KnownFolder(FOLDERID_Downloads),
        KnownFolder(FOLDERID_Music), KnownFolder(FOLDERID_Pictures), KnownFolder(FOLDERID_Videos),
        KnownFolder(FOLDERID_SavedGames),
    };
    wchar_t volume[MAX_PATH] = {};
    if (GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH)) {
        refused.push_back(volume);  // "\\?\Volume{...}\"
    }
    for (const std::wstring& path : refused) {
        EXPECT_FALSE(PurgeableFolder(path).has_value()) << testing::PrintToString(path);
        EXPECT_EQ(MeasureFolder(path, MeasureOptions{false}), 0u) << testing::PrintToString(path);
    }
}

TEST_F(PurgeableFolders, JunkFoldersAreReachedInAnySpelling)
{
    const std::wstring temp = TempFolder();
    const std::wstring canonicalTemp = *CanonicalPath(temp);
    const std::wstring canonicalLong = *CanonicalPath(longName_);
    CreateFileOfSize(longName_ + L"\\f", 10);
    struct Case {
        std::wstring path;
        std::wstring canonical;
    };
    const Case cases[] = {
        {temp, canonicalTemp},
        {L"\\\\?\\" + temp, canonicalTemp},
        {temp + L".\\", canonicalTemp},
        {temp + L"..\\Temp", canonicalTemp},
        {L"C:\\windows\\temp", *CanonicalPath(L"C:\\Windows\\Temp")},
        {L"C:/guard-test//A Folder With A Long Name/", canonicalLong},
        {ShortPath(longName_), canonicalLong},
    };
    ASSERT_NE(ShortPath(longName_), longName_) << "the platform gives the folder a short name";
    EXPECT_EQ(canonicalLong, L"\\\\?\\" + longName_);
    for (const Case& c : cases) {
        EXPECT_EQ(PurgeableFolder(c.path), c.canonical) << testing::PrintToString(c.path);
    }
    EXPECT_EQ(MeasureFolder(ShortPath(longName_)), 10u);
}

}  // namespace
