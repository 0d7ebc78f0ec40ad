// Which folders a clean may empty, however their path is spelled.
#include "../folder_guard.h"
#include "../folder_walkers.h"
#include "../scan_total.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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

// The other-accounts rule on canonical paths: only the caller's own profile
// and the shared Public one below the users' folder, no listed profile of
// another account wherever it lies; Public's root and known folders are
// protected like the caller's.
TEST(FolderVerdicts, NoOtherAccountsProfileIsReached)
{
    const ProtectedFolders protectedFolders(
        {L"\\\\?\\C:\\Users", L"\\\\?\\C:\\Users\\me", L"\\\\?\\C:\\Users\\Public",
         L"\\\\?\\C:\\Users\\Public\\Documents", L"\\\\?\\C:\\Windows"},
        AccountFolders{{L"\\\\?\\C:\\Users"}, {L"\\\\?\\C:\\Users\\me"}, {L"\\\\?\\C:\\Users\\Public"},
                       {L"\\\\?\\C:\\Users\\alice", L"\\\\?\\D:\\Profiles\\carol"}, {}});
    struct Case {
        const wchar_t* canonical;
        FolderVerdict expected;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\Users\\me\\AppData\\Local\\Temp", FolderVerdict::Allowed},
        {L"\\\\?\\C:\\Users\\alice", FolderVerdict::OtherAccount},
        {L"\\\\?\\C:\\USERS\\Alice\\Documents", FolderVerdict::OtherAccount},
        {L"\\\\?\\C:\\Users\\Default", FolderVerdict::OtherAccount},
        {L"\\\\?\\C:\\Users\\Default\\AppData\\Local\\Temp", FolderVerdict::OtherAccount},
        {L"\\\\?\\C:\\Users\\bob-not-listed", FolderVerdict::OtherAccount},
        {L"\\\\?\\C:\\Users\\me-too", FolderVerdict::OtherAccount},
        {L"\\\\?\\C:\\Users\\Public", FolderVerdict::Protected},
        {L"\\\\?\\C:\\Users\\Public\\Documents", FolderVerdict::Protected},
        {L"\\\\?\\C:\\Users\\Public\\Documents\\SomeApp", FolderVerdict::Allowed},
        {L"\\\\?\\D:\\Profiles\\carol", FolderVerdict::OtherAccount},
        {L"\\\\?\\D:\\Profiles\\carol\\Documents", FolderVerdict::OtherAccount},
        {L"\\\\?\\D:\\Profiles", FolderVerdict::HoldsProtected},
        {L"\\\\?\\D:\\Profiles\\carolyn", FolderVerdict::Allowed},
        {L"\\\\?\\C:\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\"
         L"DeliveryOptimization\\Cache",
         FolderVerdict::Allowed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(protectedFolders.Judge(c.canonical), c.expected) << testing::PrintToString(std::wstring(c.canonical));
    }
}

// Every volume's $Recycle.Bin holds one bin per account, named by its SID:
// only the caller's own is reached; any other, and the folder holding them
// all, is refused as another account's data is. Without the caller's SID
// every bin is another's.
TEST(FolderVerdicts, OnlyTheCallersOwnRecycleBin)
{
    const std::wstring me = L"S-1-5-21-100-200-300-1000";
    AccountFolders accounts;
    accounts.callerSid = me;
    const ProtectedFolders protectedFolders({}, accounts);
    const ProtectedFolders sidUnknown({}, AccountFolders{});
    struct Case {
        std::wstring canonical;
        FolderVerdict expected;
        bool ownBin;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\$Recycle.Bin\\" + me, FolderVerdict::Allowed, true},
        {L"\\\\?\\D:\\$RECYCLE.BIN\\s-1-5-21-100-200-300-1000", FolderVerdict::Allowed, true},
        {L"\\\\?\\C:\\$Recycle.Bin\\" + me + L"\\$RAB12CD", FolderVerdict::Allowed, false},
        {L"\\\\?\\C:\\$Recycle.Bin\\S-1-5-21-100-200-300-1001", FolderVerdict::OtherAccount, false},
        {L"\\\\?\\E:\\$Recycle.Bin\\S-1-5-21-100-200-300-1001\\$RX\\sub", FolderVerdict::OtherAccount, false},
        {L"\\\\?\\C:\\$Recycle.Bin\\" + me + L"0", FolderVerdict::OtherAccount, false},
        {L"\\\\?\\C:\\$Recycle.Bin\\S-1-5-18", FolderVerdict::OtherAccount, false},
        {L"\\\\?\\C:\\$Recycle.Bin", FolderVerdict::HoldsProtected, false},
        {L"\\\\?\\C:\\$Recycle.Bin2\\" + me, FolderVerdict::Allowed, false},
        {L"\\\\?\\C:\\$Recycle.Bin.old\\S-1-5-21-100-200-300-1001", FolderVerdict::Allowed, false},
        // A volume mounted on a folder has its bins too.
        {L"\\\\?\\C:\\Mounted\\$Recycle.Bin\\S-1-5-21-100-200-300-1001", FolderVerdict::OtherAccount, false},
        {L"\\\\?\\C:\\Mounted\\$Recycle.Bin", FolderVerdict::HoldsProtected, false},
        {L"\\\\?\\UNC\\server\\share\\$Recycle.Bin\\S-1-5-21-100-200-300-1001", FolderVerdict::OtherAccount, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(protectedFolders.Judge(c.canonical), c.expected) << testing::PrintToString(c.canonical);
        EXPECT_EQ(protectedFolders.IsOwnRecycleBin(c.canonical), c.ownBin) << testing::PrintToString(c.canonical);
    }
    EXPECT_EQ(sidUnknown.Judge(L"\\\\?\\C:\\$Recycle.Bin\\" + me), FolderVerdict::OtherAccount);
    EXPECT_FALSE(sidUnknown.IsOwnRecycleBin(L"\\\\?\\C:\\$Recycle.Bin\\" + me));
}

// The product's own folders (its data, the folders of the calling program and
// of the library) with everything below them: no clean reaches them, and a
// recursive one refuses a folder that holds them.
TEST(FolderVerdicts, TheProductsOwnFoldersAndAllBelowThem)
{
    const ProtectedFolders protectedFolders({L"\\\\?\\C:\\Users\\me\\AppData\\Local", L"\\\\?\\C:\\windows"}, {},
                                            {L"\\\\?\\C:\\Users\\me\\AppData\\Local\\Korvane", L"\\\\?\\C:\\korvane",
                                             L"\\\\?\\D:\\Tools\\Korvane App"});
    struct Case {
        const wchar_t* canonical;
        FolderVerdict expected;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\Users\\me\\AppData\\Local\\Korvane", FolderVerdict::ProductData},
        {L"\\\\?\\C:\\Users\\me\\AppData\\Local\\KORVANE\\Registry backups", FolderVerdict::ProductData},
        {L"\\\\?\\C:\\korvane\\sub\\deeper", FolderVerdict::ProductData},
        {L"\\\\?\\D:\\Tools\\Korvane App", FolderVerdict::ProductData},
        {L"\\\\?\\D:\\Tools", FolderVerdict::HoldsProtected},
        {L"\\\\?\\C:\\Users\\me\\AppData\\Local", FolderVerdict::Protected},
        {L"\\\\?\\C:\\Users\\me\\AppData\\Local\\KorvaneRulesTest", FolderVerdict::Allowed},
        {L"\\\\?\\C:\\korvane-other", FolderVerdict::Allowed},
        {L"\\\\?\\C:\\", FolderVerdict::VolumeRoot},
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

// Run by walk_in_throwaway_prefix.sh in a prefix of its own that a fault may
// wipe, with canaries checked from the host: every spelling of a place a
// clean must not empty, and another account's profile, is refused, and
// neither walker acts on it (it counts 0; nothing in it is reset or deleted).
class ThrowawayGuard : public PurgeableFolders {};

TEST_F(ThrowawayGuard, EverySpellingOfAProtectedPlaceIsRefusedByBothWalkers)
{
    ASSERT_TRUE(InThrowawayPrefix()) << "run through walk_in_throwaway_prefix.sh";
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    const std::wstring localAppData = KnownFolder(FOLDERID_LocalAppData);
    const std::wstring alice = KnownFolder(FOLDERID_UserProfiles) + L"\\alice";
    ASSERT_FALSE(profile.empty());
    ASSERT_TRUE(PathExists(alice + L"\\Documents")) << "another account's profile, planted by the script";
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
        KnownFolder(FOLDERID_SavedGames), KnownFolder(FOLDERID_Public), alice, alice + L"\\Documents",
    };
    wchar_t volume[MAX_PATH] = {};
    if (GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH)) {
        refused.push_back(volume);  // "\\?\Volume{...}\"
    }
    for (const std::wstring& path : refused) {
        EXPECT_FALSE(PurgeableFolder(path).has_value()) << testing::PrintToString(path);
        EXPECT_EQ(MeasureFolder(path, MeasureOptions{false}), 0u) << testing::PrintToString(path);
        EXPECT_EQ(MeasureFolder(path), 0u) << "resetting: " << testing::PrintToString(path);
        g_scanTotal = 7;
        PurgeFolder(path);
        EXPECT_EQ(g_scanTotal, 0u) << testing::PrintToString(path);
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

// A profile the machine lists for another account, on a folder of its own
// (planted in ProfileList for the test), and the profiles in the users'
// folder: refused however they are reached, while the caller's own, an
// application's folder in Public and a service profile's cache stay reachable.
TEST_F(PurgeableFolders, OtherAccountsProfilesAreRefused)
{
    constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    const std::wstring account = std::wstring(kProfileList) + L"\\S-1-5-21-1111-2222-3333-1001";
    const std::wstring carol = root_ + L"\\Profiles\\carol";
    CreateFolder(root_ + L"\\Profiles");
    CreateFolder(carol);
    CreateFolder(carol + L"\\Documents");
    CreateFolder(root_ + L"\\Profiles\\shared-cache");
    const std::wstring written = L"%SystemDrive%\\guard-test\\Profiles\\carol";
    {
        UniqueHkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, account.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), L"ProfileImagePath", 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(written.c_str()),
                                 static_cast<DWORD>((written.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    const std::wstring users = KnownFolder(FOLDERID_UserProfiles);
    const std::wstring publicDocuments = KnownFolder(FOLDERID_PublicDocuments);
    const bool madeDefault = !PathExists(users + L"\\Default");
    const std::wstring serviceCache =
        KnownFolder(FOLDERID_Windows) + L"\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\"
                                        L"DeliveryOptimization\\Cache";
    for (const std::wstring& folder : {users + L"\\alice\\Documents", users + L"\\Default\\AppData\\Local\\Temp",
                                       publicDocuments + L"\\SomeApp", serviceCache}) {
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    }
    const std::wstring refused[] = {
        carol, carol + L"\\Documents", L"C:\\GUARD-TEST\\profiles\\carol\\", root_ + L"\\Profiles",
        users + L"\\alice", users + L"\\alice\\Documents", users + L"\\Default", users + L"\\Default\\AppData\\Local\\Temp",
        KnownFolder(FOLDERID_Public), publicDocuments,
    };
    for (const std::wstring& path : refused) {
        EXPECT_FALSE(PurgeableFolder(path).has_value()) << testing::PrintToString(path);
    }
    for (const std::wstring& path : {TempFolder(), publicDocuments + L"\\SomeApp", serviceCache,
                                     root_ + L"\\Profiles\\shared-cache"}) {
        EXPECT_TRUE(PurgeableFolder(path).has_value()) << testing::PrintToString(path);
    }
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, account.c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    DeleteTree(users + L"\\alice");
    DeleteTree(publicDocuments + L"\\SomeApp");
    if (madeDefault) {
        DeleteTree(users + L"\\Default");
    }
}

// For categories as for rules: the product's data and the folder this
// program runs from are never purgeable, nor anything below them.
TEST_F(PurgeableFolders, TheProductsOwnFoldersAreRefused)
{
    const std::wstring backups = KnownFolder(FOLDERID_LocalAppData) + L"\\Korvane\\Registry backups";
    SHCreateDirectoryExW(nullptr, backups.c_str(), nullptr);
    wchar_t program[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    const std::wstring folder = std::wstring(program).substr(0, std::wstring(program).rfind(L'\\'));
    CreateFolder(folder + L"\\guard-test-sub");
    for (const std::wstring& path : {backups, KnownFolder(FOLDERID_LocalAppData) + L"\\Korvane", folder,
                                     folder + L"\\guard-test-sub"}) {
        EXPECT_FALSE(PurgeableFolder(path).has_value()) << testing::PrintToString(path);
        EXPECT_EQ(MeasureFolder(path, MeasureOptions{false}), 0u) << testing::PrintToString(path);
    }
    RemoveDirectoryW((folder + L"\\guard-test-sub").c_str());
}

// ProfileList's own values place the users' folder, Public and the Default
// profile wherever they say: below that users' folder only the caller's own
// profile and Public's application folders are reached, and Default is
// another account's.
TEST_F(PurgeableFolders, ProfileListsOwnValuesPlaceTheProfiles)
{
    constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    UniqueHkey list;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                            list.put()),
              ERROR_SUCCESS);
    struct Value {
        const wchar_t* name;
        std::wstring placed;
        std::optional<std::wstring> was;
    };
    std::vector<Value> values = {{L"ProfilesDirectory", L"%SystemDrive%\\guard-test\\Homes", {}},
                                 {L"Public", L"%SystemDrive%\\guard-test\\Homes\\Shared", {}},
                                 {L"Default", L"%SystemDrive%\\guard-test\\Elsewhere\\Default", {}}};
    for (Value& value : values) {
        wchar_t was[MAX_PATH] = {};
        DWORD size = sizeof was;
        if (RegGetValueW(list.get(), nullptr, value.name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                         was, &size) == ERROR_SUCCESS) {
            value.was = was;
        }
        ASSERT_EQ(RegSetValueExW(list.get(), value.name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.placed.c_str()),
                                 static_cast<DWORD>((value.placed.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    for (const wchar_t* folder : {L"Homes\\bob\\AppData", L"Homes\\Shared\\SomeApp", L"Elsewhere\\Default\\Temp",
                                  L"Elsewhere\\Cache"}) {
        SHCreateDirectoryExW(nullptr, (root_ + L"\\" + folder).c_str(), nullptr);
    }
    const bool bob = PurgeableFolder(root_ + L"\\Homes\\bob\\AppData").has_value();
    const bool shared = PurgeableFolder(root_ + L"\\Homes\\Shared").has_value();
    const bool sharedApp = PurgeableFolder(root_ + L"\\Homes\\Shared\\SomeApp").has_value();
    const bool defaultProfile = PurgeableFolder(root_ + L"\\Elsewhere\\Default\\Temp").has_value();
    const bool elsewhere = PurgeableFolder(root_ + L"\\Elsewhere\\Cache").has_value();
    for (const Value& value : values) {
        if (value.was) {
            (void)RegSetValueExW(list.get(), value.name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.was->c_str()),
                                 static_cast<DWORD>((value.was->size() + 1) * sizeof(wchar_t)));
        } else {
            (void)RegDeleteValueW(list.get(), value.name);
        }
    }
    EXPECT_FALSE(bob) << "a profile in the users' folder ProfilesDirectory names";
    EXPECT_FALSE(shared) << "Public's root";
    EXPECT_TRUE(sharedApp) << "an application's folder in Public";
    EXPECT_FALSE(defaultProfile) << "the Default profile";
    EXPECT_TRUE(elsewhere);
}

}  // namespace
