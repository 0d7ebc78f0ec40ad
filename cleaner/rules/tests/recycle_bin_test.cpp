// The caller's recycle bin as the Recycle Bin entry cleans it: each deleted
// thing's "$I" and "$R" halves together, the bin's desktop.ini kept, what a
// "$I" file says never followed, another account's bin never reached.
#include "../../files/file_finder.h"
#include "../../files/folder_guard.h"
#include "../../files/walk_progress.h"
#include "../rule_run.h"
#include "../rule_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../../tests/test_support.h"

namespace {

const std::wstring kBins = L"C:\\$Recycle.Bin";
const std::wstring kOtherSid = L"S-1-5-21-1111111111-2222222222-3333333333-1001";
const std::wstring kOutside = L"C:\\KorvaneBinOutside";

// The lines of the library's built-in entry.
const std::wstring kBinEntry = L"[Recycle Bin *]\n"
                               L"LangSecRef=3025\n"
                               L"DetectFile=%RecycleBin%\n"
                               L"Warning=Deleted files in the Recycle Bin cannot be brought back after this\n"
                               L"FileKey1=%RecycleBin%|*|REMOVESELF\n"
                               L"ExcludeKey1=FILE|%RecycleBin%|desktop.ini\n";

// A "$I" file of the given version naming a deleted file's original path.
std::string InfoFile(std::uint64_t version, const std::wstring& original, std::uint64_t size)
{
    std::string bytes;
    for (const std::uint64_t field : {version, size, std::uint64_t{0x01DA000000000000}}) {
        bytes.append(reinterpret_cast<const char*>(&field), sizeof field);
    }
    const std::uint32_t length = static_cast<std::uint32_t>(original.size() + 1);
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(original.c_str()), length * sizeof(wchar_t));
    return bytes;
}

// Every path below a folder, relative to it, sorted.
void ListBelow(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& paths)
{
    for (const std::wstring& name : FolderEntries(root + relative)) {
        const std::wstring path = relative + L"\\" + name;
        paths.push_back(path.substr(1));
        if ((Attributes(root + path) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ListBelow(root, path, paths);
        }
    }
}

std::vector<std::wstring> Below(const std::wstring& root)
{
    std::vector<std::wstring> paths;
    ListBelow(root, L"", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

class RecycleBin : public ::testing::Test {
protected:
    const std::wstring own_ = kBins + L"\\" + CallerSid();
    const std::wstring other_ = kBins + L"\\" + kOtherSid;

    void SetUp() override
    {
        TearDown();
        ASSERT_FALSE(CallerSid().empty());
        for (const std::wstring& folder : {kBins, own_, own_ + L"\\$REF34GH", own_ + L"\\$REF34GH\\sub", other_, kOutside}) {
            CreateFolder(folder);
        }
        CreateFileOfSize(own_ + L"\\desktop.ini", 1);
        // A pair whose deleted thing is a file, and one whose is a folder.
        WriteFileBytes(own_ + L"\\$IAB12CD.txt", InfoFile(2, L"C:\\Users\\me\\report.txt", 100));
        CreateFileOfSize(own_ + L"\\$RAB12CD.txt", 100);
        WriteFileBytes(own_ + L"\\$IEF34GH", InfoFile(2, L"C:\\Users\\me\\Project", 500));
        CreateFileOfSize(own_ + L"\\$REF34GH\\a.txt", 200);
        CreateFileOfSize(own_ + L"\\$REF34GH\\sub\\b.bin", 300, FILE_ATTRIBUTE_READONLY);
        // Halves alone.
        WriteFileBytes(own_ + L"\\$IORPHAN.doc", InfoFile(2, kOutside + L"\\victim.txt", 7));
        CreateFileOfSize(own_ + L"\\$RLONELY.dat", 70);
        // "$I" files that say nothing usable, or name what lies outside the bin.
        WriteFileBytes(own_ + L"\\$ITRUNC.txt", "\x02\x00\x00");
        CreateFileOfSize(own_ + L"\\$RTRUNC.txt", 80);
        WriteFileBytes(own_ + L"\\$IVERSN.txt", InfoFile(9, kOutside + L"\\victim.txt", 7));
        CreateFileOfSize(own_ + L"\\$RVERSN.txt", 90);
        WriteFileBytes(own_ + L"\\$IEMPTY.txt", InfoFile(2, L"", 0));
        CreateFileOfSize(own_ + L"\\$REMPTY.txt", 10);
        CreateFileOfSize(kOutside + L"\\victim.txt", 7);
        // Another account's bin.
        WriteFileBytes(other_ + L"\\$IX1.txt", InfoFile(2, L"C:\\Users\\alice\\x.txt", 5));
        CreateFileOfSize(other_ + L"\\$RX1.txt", 5);
    }

    void TearDown() override
    {
        DeleteTree(kBins);
        DeleteTree(kOutside);
    }

    static std::vector<RuleFigures> Run(const std::wstring& text, RuleMode mode)
    {
        const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
        EXPECT_TRUE(set->skipped.empty()) << Narrow(set->skipped.empty() ? L"" : set->skipped[0].reason);
        WalkProgress progress(0, WalkProgress::Counting::Measured, nullptr, nullptr);
        std::vector<RuleFigures> figures;
        (void)RunRules(*set, std::vector<unsigned>{0}, mode, progress, figures);
        return figures;
    }

    // Sizes of the "$I" files the fixture writes.
    std::uint64_t InfoBytes() const
    {
        std::uint64_t bytes = 0;
        for (const wchar_t* name : {L"$IAB12CD.txt", L"$IEF34GH", L"$IORPHAN.doc", L"$ITRUNC.txt", L"$IVERSN.txt",
                                    L"$IEMPTY.txt"}) {
            bytes += ReadFileBytes(own_ + L"\\" + name).size();
        }
        return bytes;
    }
};

TEST_F(RecycleBin, TheVariableIsTheCallersBinOnEveryFixedDrive)
{
    const std::wstring text = L"[Bin *]\nDetectFile=%RecycleBin%\nFileKey1=%RecycleBin%|*\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    ASSERT_EQ(set->entries.size(), 1u);
    EXPECT_TRUE(set->entries[0].detected);
    ASSERT_FALSE(set->entries[0].fileKeys.empty());
    const std::vector<std::wstring>& folders = set->entries[0].fileKeys[0].folders;
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(PlainPath(folders[0]), own_) << "C: is this prefix's only fixed drive";
}

// The scan counts every file but desktop.ini and one item for each deleted
// thing, changing nothing; the clean deletes both halves of every item,
// whatever its "$I" file says, and leaves desktop.ini, the bin's folder,
// another account's bin and what a "$I" file names outside the bin.
TEST_F(RecycleBin, EachItemsHalvesGoTogetherAndNothingElse)
{
    const std::uint64_t bytes = InfoBytes() + 100 + 200 + 300 + 70 + 80 + 90 + 10;
    const std::vector<std::wstring> ownBefore = Below(own_);
    const std::vector<RuleFigures> scanned = Run(kBinEntry, RuleMode::Scan);
    EXPECT_EQ(scanned[0].bytes, bytes);
    EXPECT_EQ(scanned[0].files, 13u);
    EXPECT_EQ(scanned[0].binItems, 7u);
    EXPECT_EQ(Below(own_), ownBefore) << "a scan changes nothing";

    const std::vector<RuleFigures> cleaned = Run(kBinEntry, RuleMode::Clean);
    EXPECT_EQ(cleaned[0].bytes, bytes);
    EXPECT_EQ(cleaned[0].files, 13u);
    EXPECT_EQ(cleaned[0].binItems, 7u);
    EXPECT_EQ(cleaned[0].left, 0u);
    EXPECT_EQ(Below(own_), std::vector<std::wstring>{L"desktop.ini"});
    EXPECT_EQ(Below(other_), (std::vector<std::wstring>{L"$IX1.txt", L"$RX1.txt"}));
    EXPECT_TRUE(PathExists(kOutside + L"\\victim.txt"));
}

// A "$R" that cannot be deleted (a file held open without sharing its
// deletion, or a file inside a "$R" folder) keeps its "$I", so the bin still
// shows the item; the other items go.
TEST_F(RecycleBin, AnItemThatCannotGoKeepsItsInfoFile)
{
    struct Case {
        const wchar_t* held;  // below the bin
        std::vector<std::wstring> left;
    };
    const Case cases[] = {
        {L"$RAB12CD.txt", {L"$IAB12CD.txt", L"$RAB12CD.txt", L"desktop.ini"}},
        {L"$REF34GH\\sub\\b.bin", {L"$IEF34GH", L"$REF34GH", L"$REF34GH\\sub", L"$REF34GH\\sub\\b.bin", L"desktop.ini"}},
    };
    for (const Case& c : cases) {
        SetUp();
        const UniqueFile held(CreateFileW((own_ + L"\\" + c.held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        const std::vector<RuleFigures> cleaned = Run(kBinEntry, RuleMode::Clean);
        EXPECT_EQ(Below(own_), c.left) << Narrow(c.held);
        EXPECT_EQ(cleaned[0].binItems, 6u) << Narrow(c.held);
        EXPECT_EQ(cleaned[0].left, 1u) << Narrow(c.held);
    }
}

// Another account's bin is another account's data, and the folder holding
// every account's bin holds it: no rule reaches either, and their files stay.
TEST_F(RecycleBin, AnotherAccountsBinIsRefused)
{
    const std::wstring text = L"[Other bins *]\n"
                              L"FileKey1=C:\\$Recycle.Bin\\" + kOtherSid + L"|*\n"
                              L"FileKey2=C:\\$Recycle.Bin|*|RECURSE\n"
                              L"FileKey3=C:\\$Recycle.Bin\\*|$R*\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    ASSERT_EQ(set->skipped.size(), 2u);
    EXPECT_NE(set->skipped[0].reason.find(L"another account"), std::wstring::npos) << Narrow(set->skipped[0].reason);
    EXPECT_NE(set->skipped[1].reason.find(L"holds a protected folder"), std::wstring::npos)
        << Narrow(set->skipped[1].reason);
    WalkProgress progress(0, WalkProgress::Counting::Freed, nullptr, nullptr);
    std::vector<RuleFigures> figures;
    (void)RunRules(*set, std::vector<unsigned>{0}, RuleMode::Clean, progress, figures);
    EXPECT_EQ(Below(other_), (std::vector<std::wstring>{L"$IX1.txt", L"$RX1.txt"}));
    // The wildcard reaches the caller's own bin only: its lone and paired
    // "$R" files go, and every "$I" stays (the mask does not take them).
    EXPECT_FALSE(PathExists(own_ + L"\\$RAB12CD.txt"));
    EXPECT_TRUE(PathExists(own_ + L"\\$IAB12CD.txt"));
    EXPECT_TRUE(PathExists(own_ + L"\\$IORPHAN.doc"));
}

// The listing of the bin through any handle but the first one it was opened
// with fails: the clean's second look at the bin, after its walk.
HANDLE g_firstBinHandle = nullptr;
std::wstring g_binCanonical;

BOOL WINAPI SecondBinListingFails(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size)
{
    if (CanonicalPathOf(folder) == g_binCanonical) {
        if (g_firstBinHandle == nullptr) {
            g_firstBinHandle = folder;
        } else if (folder != g_firstBinHandle) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return GetFileInformationByHandleEx(folder, kind, buffer, size);
}

// Which "$R" halves are gone can only be known by listing the bin again:
// when that fails, every "$I" file stays and no item counts as deleted.
TEST_F(RecycleBin, WithoutASecondListingEveryInfoFileStays)
{
    g_binCanonical = *CanonicalPath(own_);
    g_firstBinHandle = nullptr;
    g_folderListingApi.readEntries = &SecondBinListingFails;
    const std::vector<RuleFigures> cleaned = Run(kBinEntry, RuleMode::Clean);
    g_folderListingApi.readEntries = &GetFileInformationByHandleEx;
    EXPECT_NE(g_firstBinHandle, nullptr);
    EXPECT_EQ(cleaned[0].binItems, 0u);
    EXPECT_EQ(Below(own_), (std::vector<std::wstring>{L"$IAB12CD.txt", L"$IEF34GH", L"$IEMPTY.txt", L"$IORPHAN.doc",
                                                      L"$ITRUNC.txt", L"$IVERSN.txt", L"desktop.ini"}));
}

// The bin's own folder is Windows' to keep: a rule that would remove it once
// emptied leaves it, empty, even with no "$I" file or desktop.ini in it.
TEST_F(RecycleBin, TheBinsFolderStays)
{
    for (const wchar_t* name : {L"desktop.ini", L"$IAB12CD.txt", L"$IEF34GH", L"$IORPHAN.doc", L"$ITRUNC.txt",
                                L"$IVERSN.txt", L"$IEMPTY.txt"}) {
        ASSERT_TRUE(DeleteFileW((own_ + L"\\" + name).c_str())) << Narrow(name);
    }
    const std::vector<RuleFigures> cleaned = Run(L"[Bin *]\nFileKey1=%RecycleBin%|*|REMOVESELF\n", RuleMode::Clean);
    EXPECT_EQ(cleaned[0].binItems, 6u);
    EXPECT_TRUE(PathExists(own_));
    EXPECT_TRUE(Below(own_).empty());
}

}  // namespace
