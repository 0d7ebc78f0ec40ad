// The built-in entries for the biggest leftovers of a gamer's machine: memory
// dumps, the graphics driver packages unpacked at the system drive's root,
// and the Recycle Bin.
#include <string>
#include <vector>

#include "cleaner_library_fixture.h"

namespace {

// These three texts are compared in full with the warnings the library returns, so a change of
// wording in the built-in rules has to be made here too.
constexpr wchar_t kDumpsWarning[] = L"Support may ask for these to find the cause of a crash";
constexpr wchar_t kBinWarning[] = L"Deleted files in the Recycle Bin cannot be brought back after this";
constexpr wchar_t kDriverWarning[] =
    L"The driver's installer can no longer repair itself from these files; download the driver again if you need it";

// Works on the machine's real folders, not on a sandbox: Forget deletes vendor folders, dumps and
// the Recycle Bin of drive C. Run it where these can be lost.
class BuiltInLeftovers : public CleanerLibrary {
protected:
    const std::wstring windows_ = KnownFolder(FOLDERID_Windows);
    std::vector<std::wstring> seeded_;  // folders and files to remove afterwards

    void SetUp() override
    {
        CleanerLibrary::SetUp();
        // Comes before a test opens any rules, so that what an earlier, broken-off run left behind
        // cannot make an entry look detected.
        Forget();
    }
    void TearDown() override
    {
        Forget();
        CleanerLibrary::TearDown();
    }
    void Forget()
    {
        for (const wchar_t* folder : {L"C:\\NVIDIA", L"C:\\AMD", L"C:\\Intel"}) {
            DeleteTree(folder);
        }
        DeleteTree(windows_ + L"\\Minidump");
        DeleteTree(windows_ + L"\\LiveKernelReports");
        DeleteFileW((windows_ + L"\\MEMORY.DMP").c_str());
        // Takes the whole bin folder of the drive, with the subfolders of other accounts in it.
        DeleteTree(L"C:\\$Recycle.Bin");
    }

    // The built-in entry of that name: its index, warning and detection.
    struct Found {
        // 0 is a valid index, so the largest unsigned value stands for "not found". Tests must
        // check for it before passing the index on.
        unsigned int index = ~0u;
        std::wstring warning;
        bool detected = false;
    };
    // Asks the library for one entry after another and compares names. There is no early exit, so
    // the last of several equal names would win. The warning is copied, which lets the result
    // outlive the rules handle.
    static Found Find(const LoadedCleaner& cleaner, TesslyRules* rules, const std::wstring& name)
    {
        Found found;
        for (unsigned int index = 0; index < cleaner.rulesCount(rules); ++index) {
            TesslyRuleInfo info = {};
            // The size has to be set before the call, since the library writes just the fields it
            // covers.
            info.size = sizeof info;
            if (cleaner.ruleInfo(rules, index, &info) && name == info.name) {
                found.index = index;
                found.warning = info.warning != nullptr ? info.warning : L"";
                found.detected = info.detected != 0;
            }
        }
        return found;
    }
};

// Each vendor's folder at the root: the package's unpacked tree below it goes
// whole, the folder itself stays, and an entry without its folder is not
// detected.
TEST_F(BuiltInLeftovers, DriverPackagesAreCleanedWholeBelowTheirFolderWhichStays)
{
    // One row per vendor: the entry's exact name, the folder it cleans and the files to seed
    // there.
    struct Vendor {
        const wchar_t* entry;
        const wchar_t* folder;
        std::vector<std::wstring> files;  // below folder
    };
    const Vendor vendors[] = {
        {L"NVIDIA Driver Installer Files *", L"C:\\NVIDIA",
         {L"DisplayDriver\\551.23\\Win11_Win10-DCH_64\\International\\setup.exe",
          L"DisplayDriver\\551.23\\Win11_Win10-DCH_64\\International\\Display.Driver\\nvlddmkm.sy_",
          L"DisplayDriver\\552.44\\Win11_Win10-DCH_64\\International\\setup.cfg"}},
        {L"AMD Driver Installer Files *", L"C:\\AMD",
         {L"AMD-Software-Installer\\Packages\\Drivers\\Display\\WT6A_INF\\u0401234.inf", L"Chipset_Software\\setup.exe",
          L"install.log"}},
        {L"Intel Driver Installer Files *", L"C:\\Intel", {L"gfx_win_101.5333\\Installer.exe", L"Logs\\IntelGFX.log"}},
    };
    {
        // A null path selects the built-in rules, and a null error record is allowed. This first
        // handle is opened before any vendor folder exists.
        TesslyRules* rules = library_->rulesOpen(nullptr, 0, nullptr);
        ASSERT_NE(rules, nullptr);
        for (const Vendor& vendor : vendors) {
            const Found found = Find(*library_, rules, vendor.entry);
            ASSERT_NE(found.index, ~0u) << Narrow(vendor.entry);
            EXPECT_EQ(found.warning, kDriverWarning);
            EXPECT_FALSE(found.detected) << Narrow(vendor.entry) << ": no folder, not detected";
        }
        library_->rulesClose(rules);
    }
    unsigned long long seeded = 0;
    for (const Vendor& vendor : vendors) {
        for (const std::wstring& file : vendor.files) {
            const std::wstring path = std::wstring(vendor.folder) + L"\\" + file;
            // The path is split at its last backslash into folder and name. The size is 1000 plus
            // the length of the relative path, so "install.log" with 11 characters gets 1011
            // bytes, and files mostly differ in size.
            seeded += Seed(path.substr(0, path.rfind(L'\\')), path.substr(path.rfind(L'\\') + 1), 1000 + file.size());
        }
    }
    // A new handle is opened after seeding, and detection is read again from it: the same entries
    // must now be detected.
    TesslyRules* rules = library_->rulesOpen(nullptr, 0, nullptr);
    ASSERT_NE(rules, nullptr);
    std::vector<unsigned int> indices;
    for (const Vendor& vendor : vendors) {
        const Found found = Find(*library_, rules, vendor.entry);
        EXPECT_TRUE(found.detected) << Narrow(vendor.entry);
        // Pushed in the order of vendors, so that figures[i] further down belongs to vendors[i].
        indices.push_back(found.index);
    }
    std::vector<TesslyRuleFigures> figures(indices.size());
    const auto count = static_cast<unsigned int>(indices.size());
    EXPECT_EQ(library_->rulesScan(rules, indices.data(), count, 0, figures.data(), nullptr, nullptr, nullptr), seeded);
    // The clean must free exactly what the scan announced. It overwrites the scan's figures, so
    // the loop below checks the clean's.
    EXPECT_EQ(library_->rulesClean(rules, indices.data(), count, 0, figures.data(), nullptr, nullptr, nullptr), seeded);
    for (std::size_t i = 0; i < std::size(vendors); ++i) {
        // Expects 3, 3 and 2 files; folders are not counted in this figure.
        EXPECT_EQ(figures[i].files, vendors[i].files.size()) << Narrow(vendors[i].entry);
        EXPECT_EQ(figures[i].left, 0u);
        EXPECT_TRUE(PathExists(vendors[i].folder)) << "the vendor's folder itself stays";
        EXPECT_TRUE(FolderEntries(vendors[i].folder).empty()) << Narrow(vendors[i].folder);
    }
    library_->rulesClose(rules);
}

// Seeds dumps in three places together with two files that only look related, then checks that the
// entry takes the dumps and leaves the rest.
TEST_F(BuiltInLeftovers, MemoryDumpsGoAndNothingElseOfTheWindowsFolder)
{
    const std::wstring minidump = windows_ + L"\\Minidump", live = windows_ + L"\\LiveKernelReports";
    // The sum is 50000 + 3000 + 7000 + 2000 = 62000 bytes in four files.
    unsigned long long dumps = Seed(windows_, L"MEMORY.DMP", 50000);
    dumps += Seed(minidump, L"121726-9171-01.dmp", 3000);
    dumps += Seed(live + L"\\WATCHDOG", L"WATCHDOG-20261217-1200.dmp", 7000);
    dumps += Seed(live, L"USBXHCI-20261201-0900.dmp", 2000);
    // These two are not added to the sum. The first would catch a rule that empties the dump
    // folder whole, the second a pattern that accepts .DMP in the middle of a name.
    Seed(minidump, L"notes.txt", 10);
    Seed(windows_, L"KEEP.DMP.txt", 10);

    TesslyRules* rules = library_->rulesOpen(nullptr, 0, nullptr);
    ASSERT_NE(rules, nullptr);
    const Found found = Find(*library_, rules, L"Memory Dumps *");
    ASSERT_NE(found.index, ~0u);
    EXPECT_EQ(found.warning, kDumpsWarning);
    EXPECT_TRUE(found.detected);
    TesslyRuleFigures figures = {};
    EXPECT_EQ(library_->rulesScan(rules, &found.index, 1, 0, &figures, nullptr, nullptr, nullptr), dumps);
    EXPECT_EQ(figures.files, 4u);
    EXPECT_EQ(library_->rulesClean(rules, &found.index, 1, 0, &figures, nullptr, nullptr, nullptr), dumps);
    EXPECT_EQ(figures.left, 0u);
    library_->rulesClose(rules);
    EXPECT_FALSE(PathExists(windows_ + L"\\MEMORY.DMP"));
    EXPECT_EQ(FolderEntries(minidump), std::vector<std::wstring>{L"notes.txt"});
    EXPECT_TRUE(PathExists(live + L"\\WATCHDOG")) << "RECURSE keeps the folders";
    EXPECT_TRUE(PathExists(windows_ + L"\\KEEP.DMP.txt"));
    // Forget does not know this file, so the test removes it itself.
    DeleteFileW((windows_ + L"\\KEEP.DMP.txt").c_str());
}

// The caller's bin through the exports: the built-in entry is warned, the
// scan shows its bytes and items, the clean takes every item and keeps the
// bin's desktop.ini.
TEST_F(BuiltInLeftovers, TheRecycleBinGoesWholeButItsDesktopIni)
{
    // Inside the bin each account has a subfolder named after its security identifier, so the
    // current user's is used.
    const std::wstring bin = L"C:\\$Recycle.Bin\\" + ProcessStringSid();
    const unsigned long long bytes = Seed(bin, L"$IQ1W2E3.txt", 96) + Seed(bin, L"$RQ1W2E3.txt", 4000) +
                                     Seed(bin + L"\\$RFOLDER\\sub", L"photo.jpg", 9000) + Seed(bin, L"$IFOLDER", 90) +
                                     Seed(bin, L"$IORPHAN", 88);
    // Its 129 bytes are left out of the sum, because the entry must neither count nor delete it.
    Seed(bin, L"desktop.ini", 129);
    TesslyRules* rules = library_->rulesOpen(nullptr, 0, nullptr);
    ASSERT_NE(rules, nullptr);
    const Found found = Find(*library_, rules, L"Recycle Bin *");
    ASSERT_NE(found.index, ~0u);
    EXPECT_EQ(found.warning, kBinWarning);
    EXPECT_TRUE(found.detected);
    TesslyRuleFigures figures = {};
    EXPECT_EQ(library_->rulesScan(rules, &found.index, 1, 0, &figures, nullptr, nullptr, nullptr), bytes);
    EXPECT_EQ(library_->rulesLastBinItems(rules, 0), 3u);
    // The run had a single entry, so position 1 lies past its results and gives 0.
    EXPECT_EQ(library_->rulesLastBinItems(rules, 1), 0u);
    EXPECT_EQ(library_->rulesClean(rules, &found.index, 1, 0, &figures, nullptr, nullptr, nullptr), bytes);
    // Each run clears the bin counts at its start, so this 3 comes from the clean and is not left
    // over from the scan.
    EXPECT_EQ(library_->rulesLastBinItems(rules, 0), 3u);
    EXPECT_EQ(figures.files, 5u);
    EXPECT_EQ(figures.left, 0u);
    library_->rulesClose(rules);
    EXPECT_EQ(FolderEntries(bin), std::vector<std::wstring>{L"desktop.ini"});
}

}  // namespace
