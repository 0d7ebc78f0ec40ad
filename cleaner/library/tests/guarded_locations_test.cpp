// Where a clean of the temporary files may reach, whatever the caller's
// temporary folder variables say.

#include "cleaner_library_fixture.h"

namespace {

// Points the process's temporary folder variables somewhere for one test.
class TemporaryFolderSetTo {
public:
    explicit TemporaryFolderSetTo(const std::wstring& folder)
    {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t value[MAX_PATH] = {};
            const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
            saved_.push_back(length > 0 && length < MAX_PATH ? value : L"");
            SetEnvironmentVariableW(name, folder.c_str());
        }
    }
    ~TemporaryFolderSetTo()
    {
        SetEnvironmentVariableW(L"TMP", saved_[0].empty() ? nullptr : saved_[0].c_str());
        SetEnvironmentVariableW(L"TEMP", saved_[1].empty() ? nullptr : saved_[1].c_str());
    }

private:
    std::vector<std::wstring> saved_;
};

TEST_F(CleanerLibrary, TheTemporaryFolderInExtendedAndDottedSpellingsIsCleaned)
{
    const std::wstring temp = TempFolder();
    for (const std::wstring& spelling : {L"\\\\?\\" + temp, temp + L".\\"}) {
        const unsigned long long seeded = Seed(temp, L"junk.tmp", 700) + Seed(temp + L"sub", L"more.tmp", 300);
        const TemporaryFolderSetTo variables(spelling);
        EXPECT_EQ(scan_(JunkTempFiles), seeded) << testing::PrintToString(spelling);
        EXPECT_EQ(clean_(JunkTempFiles), seeded) << testing::PrintToString(spelling);
        EXPECT_TRUE(FolderEntries(temp).empty());
    }
}

// C:\odd-temp, planted on the host by plant_odd_names.sh: names the plain path
// forms cannot reach and a path longer than MAX_PATH, 1023 bytes in all.
class PlantedOddNames : public CleanerLibrary {};

TEST_F(PlantedOddNames, EveryNameTheFileSystemHoldsIsMeasuredAndDeleted)
{
    const std::wstring folder = L"C:\\odd-temp\\";
    ASSERT_FALSE(FolderEntries(folder).empty()) << "fixture missing: run through plant_odd_names.sh";
    const TemporaryFolderSetTo variables(folder);
    EXPECT_EQ(scan_(JunkTempFiles), 1023u);
    EXPECT_EQ(clean_(JunkTempFiles), 1023u);
    EXPECT_TRUE(FolderEntries(folder).empty());
}

// Run by clean_in_throwaway_prefixes.sh, once per temporary folder spelling
// (KORVANE_TEST_TMP) in a prefix of its own that a fault may wipe.
class ThrowawayPrefix : public CleanerLibrary {};

TEST_F(ThrowawayPrefix, ACleanWithARefusedTemporaryFolderLosesNothing)
{
    wchar_t spelling[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"KORVANE_TEST_TMP", spelling, MAX_PATH), 0u)
        << "run through clean_in_throwaway_prefixes.sh";
    const std::wstring documents = KnownFolder(FOLDERID_Documents);
    CreateFolderPath(L"C:\\Program Files\\Keeper");
    const std::vector<std::wstring> keepers = {
        L"C:\\keep-root.txt", L"C:\\windows\\keep-windows.txt", L"C:\\Program Files\\Keeper\\keep.exe",
        documents + L"\\keep.docx", KnownFolder(FOLDERID_Profile) + L"\\keep-profile.txt"};
    std::vector<DWORD> attributes;
    for (const std::wstring& keeper : keepers) {
        CreateFileOfSize(keeper, 100, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        attributes.push_back(Attributes(keeper));
    }
    const std::wstring systemFiles[] = {L"C:\\windows\\win.ini", L"C:\\windows\\system32\\kernel32.dll"};
    for (const std::wstring& file : systemFiles) {
        ASSERT_TRUE(PathExists(file)) << testing::PrintToString(file);
    }
    Seed(L"C:\\Windows\\Temp", L"junk.tmp", 4096);

    const TemporaryFolderSetTo variables(spelling);
    EXPECT_EQ(scan_(JunkTempFiles), 4096u) << "the refused folder counts 0";
    EXPECT_EQ(clean_(JunkTempFiles), 4096u);

    for (std::size_t i = 0; i < keepers.size(); ++i) {
        EXPECT_EQ(Attributes(keepers[i]), attributes[i]) << testing::PrintToString(keepers[i]);
    }
    for (const std::wstring& file : systemFiles) {
        EXPECT_TRUE(PathExists(file)) << testing::PrintToString(file);
    }
    EXPECT_FALSE(PathExists(L"C:\\Windows\\Temp\\junk.tmp")) << "the Windows temporary folder is still cleaned";
}

// Run by clean_in_throwaway_prefixes.sh in a prefix of its own, which holds
// another account's profile, C:\users\alice, and makes the caller's Explorer
// cache folder a link to it: neither the temporary folder nor a category
// location reaches alice's files, and the rest of each category is cleaned.
class ThrowawayAccounts : public CleanerLibrary {};

TEST_F(ThrowawayAccounts, AnotherAccountsProfileIsNeverCleaned)
{
    const std::wstring alice = KnownFolder(FOLDERID_UserProfiles) + L"\\alice";
    ASSERT_TRUE(PathExists(alice + L"\\Documents")) << "run through clean_in_throwaway_prefixes.sh: " << Narrow(alice);
    const std::wstring thesis = alice + L"\\Documents\\thesis.docx";
    CreateFileOfSize(thesis, 5000, FILE_ATTRIBUTE_READONLY);
    const DWORD thesisAttributes = Attributes(thesis);
    const std::wstring explorer = KnownFolder(FOLDERID_LocalAppData) + L"\\Microsoft\\Windows\\Explorer";
    ASSERT_TRUE(PathExists(explorer + L"\\Documents\\thesis.docx")) << "the Explorer location leads to alice";
    const unsigned long long windowsTemp = Seed(L"C:\\Windows\\Temp", L"junk.tmp", 4096);
    const unsigned long long ownTemp = Seed(TempFolder(), L"own.tmp", 700);
    const unsigned long long report = Seed(KnownFolder(FOLDERID_LocalAppData) + L"\\Microsoft\\Windows\\WER",
                                           L"report.wer", 300);
    {
        const TemporaryFolderSetTo variables(alice);
        EXPECT_EQ(scan_(JunkTempFiles), windowsTemp) << "alice's profile counts 0";
        EXPECT_EQ(clean_(JunkTempFiles), windowsTemp);
    }
    EXPECT_EQ(scan_(JunkSystemFiles), report) << "the linked location counts 0";
    EXPECT_EQ(clean_(JunkSystemFiles), report);
    EXPECT_EQ(clean_(JunkTempFiles), ownTemp) << "the caller's own temporary folder is still cleaned";

    EXPECT_EQ(Attributes(thesis), thesisAttributes) << "neither deleted nor reset by a measurement";
    EXPECT_TRUE(PathExists(alice + L"\\Documents"));
    EXPECT_TRUE(FolderEntries(TempFolder()).empty());
    EXPECT_FALSE(PathExists(L"C:\\Windows\\Temp\\junk.tmp"));
}

}  // namespace
