// The two folder walkers on small real trees in the sandbox.
#include "../entry_handles.h"
#include "../file_finder.h"
#include "../folder_guard.h"
#include "../folder_walkers.h"
#include "../scan_total.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "../../../tests/test_support.h"
#include "swap_after_listing.h"

namespace {

constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN, kReadOnly = FILE_ATTRIBUTE_READONLY,
                kSystem = FILE_ATTRIBUTE_SYSTEM, kDirectory = FILE_ATTRIBUTE_DIRECTORY;
constexpr unsigned long long kGiB = 1ull << 30;

// What a reset to normal clears (the platform may still report archive).
bool HasNoResettableAttribute(const std::wstring& path)
{
    return (Attributes(path) & (kReadOnly | kHidden | kSystem)) == 0;
}

class FolderWalkers : public ::testing::Test {
protected:
    const std::wstring root_ = L"C:\\walker-test";
    const std::wstring folder_ = root_ + L"\\folder";
    void SetUp() override
    {
        DeleteTree(root_);
        CreateFolder(root_);
        CreateFolder(folder_);
    }
    void TearDown() override { DeleteTree(root_); }
    std::wstring At(const std::wstring& relative) const { return folder_ + L"\\" + relative; }
};

TEST_F(FolderWalkers, MeasureOfWhatCannotBeListedIsZero)
{
    CreateFileOfSize(root_ + L"\\file.bin", 100, kHidden);
    const DWORD fileAttributes = Attributes(root_ + L"\\file.bin");
    EXPECT_EQ(MeasureFolder(root_ + L"\\missing"), 0u);
    EXPECT_EQ(MeasureFolder(root_ + L"\\file.bin"), 0u);
    EXPECT_EQ(Attributes(root_ + L"\\file.bin"), fileAttributes) << "a file named as the folder is not touched";
    EXPECT_EQ(MeasureFolder(L""), 0u) << "an empty path never lists the drive's root";
    EXPECT_EQ(MeasureFolder(folder_), 0u) << "empty folder";
}

TEST_F(FolderWalkers, MeasureCountsEveryFileBelowAndResetsAttributes)
{
    SetFileAttributesW(folder_.c_str(), kHidden);
    CreateFolder(At(L"hidden"));
    CreateFileOfSize(At(L"hidden\\secret.txt"), 1234, kReadOnly | kHidden);
    SetFileAttributesW(At(L"hidden").c_str(), kHidden);
    CreateFolder(At(L".cache"));
    CreateFileOfSize(At(L".cache\\entry"), 66, kSystem);
    CreateFolder(At(L"empty"));
    CreateFolder(At(L"empty\\deeper"));
    SetFileAttributesW(At(L"empty\\deeper").c_str(), kHidden | kSystem);
    CreateFileOfSize(At(L"top"), 100);
    const DWORD folderAttributes = Attributes(folder_);

    EXPECT_EQ(MeasureFolder(folder_), 1234u + 66u + 100u);
    EXPECT_EQ(MeasureFolder(folder_ + L"\\"), 1234u + 66u + 100u) << "trailing backslash";
    EXPECT_EQ(Attributes(folder_), folderAttributes) << "the measured folder keeps its attributes";
    EXPECT_NE(folderAttributes & kHidden, 0u);
    for (const wchar_t* entry : {L"hidden\\secret.txt", L".cache\\entry", L"hidden", L".cache", L"empty", L"empty\\deeper"}) {
        EXPECT_TRUE(HasNoResettableAttribute(At(entry))) << entry;
    }
}

struct SizeCase {
    const char* name;
    std::vector<unsigned long long> fileSizes;
    unsigned long long expected;
};

class MeasureSizes : public FolderWalkers, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MeasureSizes, AddsFullSixtyFourBitSizes)
{
    int n = 0;
    for (unsigned long long size : GetParam().fileSizes) {
        CreateFileOfSize(At(L"f" + std::to_wstring(n++)), size);
    }
    EXPECT_EQ(MeasureFolder(folder_), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MeasureSizes,
    ::testing::Values(SizeCase{"FiveGiBCountsTheHighHalf", {5 * kGiB}, 5 * kGiB},
                      SizeCase{"LowHalvesCarryIntoTheHighHalf", {0xFFFFFFFFull, 1}, 0x100000000ull},
                      SizeCase{"EmptyFilesCountZeroBesideOthers", {0, 7, 0}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderWalkers, PurgeEmptiesTheFolderAndKeepsIt)
{
    SetFileAttributesW(folder_.c_str(), kHidden | kReadOnly);
    CreateFileOfSize(At(L"readonly.txt"), 10, kReadOnly);
    CreateFileOfSize(At(L"hidden.txt"), 10, kHidden | kSystem);
    CreateFolder(At(L"sub"));
    CreateFolder(At(L"sub\\deeper"));
    CreateFileOfSize(At(L"sub\\deeper\\locked.txt"), 10, kReadOnly | kHidden);
    SetFileAttributesW(At(L"sub").c_str(), kReadOnly);
    CreateFolder(At(L".dotted"));
    CreateFileOfSize(At(L"zzz-last"), 10);
    const DWORD folderAttributes = Attributes(folder_);

    g_scanTotal = 12345;
    PurgeFolder(folder_);
    EXPECT_EQ(g_scanTotal, 0u);
    EXPECT_TRUE(FolderEntries(folder_).empty());
    EXPECT_EQ(Attributes(folder_), folderAttributes) << "the folder itself stays as it was";
}

TEST_F(FolderWalkers, PurgeLeavesWhatIsHeldOpenAndDeletesTheRest)
{
    CreateFileOfSize(At(L"a-before"), 10);
    CreateFileOfSize(At(L"held"), 10, kReadOnly | kHidden);
    CreateFolder(At(L"holder"));
    CreateFileOfSize(At(L"holder\\free"), 10);
    CreateFileOfSize(At(L"holder\\held-inside"), 10);
    CreateFileOfSize(At(L"z-after"), 10);
    UniqueFile held(CreateFileW(At(L"held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    UniqueFile heldInside(
        CreateFileW(At(L"holder\\held-inside").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held && heldInside);

    PurgeFolder(folder_);
    std::vector<std::wstring> left = FolderEntries(folder_);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"held", L"holder"}));
    EXPECT_TRUE(HasNoResettableAttribute(At(L"held")));
    EXPECT_EQ(FolderEntries(At(L"holder")), (std::vector<std::wstring>{L"held-inside"}));
}

TEST_F(FolderWalkers, PurgeOfWhatCannotBeListedDeletesNothing)
{
    CreateFileOfSize(root_ + L"\\file.bin", 10);
    for (const std::wstring& path : {root_ + L"\\missing", root_ + L"\\file.bin"}) {
        g_scanTotal = 99;
        PurgeFolder(path);
        EXPECT_EQ(g_scanTotal, 0u);
    }
    EXPECT_TRUE(PathExists(root_ + L"\\file.bin"));
}

// Run by walk_in_throwaway_prefix.sh in a prefix of its own that a fault may
// wipe, with canaries checked from the host: a bad location from the
// caller's environment must never empty or reset a drive, or whatever the
// current folder happens to be.
class ThrowawayWalkers : public FolderWalkers {};

TEST_F(ThrowawayWalkers, RefuseEmptyRelativeAndDriveRootPaths)
{
    ASSERT_TRUE(InThrowawayPrefix()) << "run through walk_in_throwaway_prefix.sh";
    CreateFolder(At(L"relative"));
    const std::wstring markers[] = {L"C:\\purge-root-marker", At(L"relative\\marker"), At(L"marker")};
    for (const std::wstring& marker : markers) {
        CreateFileOfSize(marker, 10, kReadOnly | kHidden);
    }
    const DWORD markerAttributes = Attributes(markers[0]);
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));

    for (const wchar_t* path : {L"", L"relative", L".", L"\\walker-test\\folder", L"C:", L"C:\\", L"C:\\\\"}) {
        EXPECT_EQ(MeasureFolder(path), 0u) << Narrow(path);
        g_scanTotal = 7;
        PurgeFolder(path);
        EXPECT_EQ(g_scanTotal, 0u) << Narrow(path);
    }
    SetCurrentDirectoryW(previous);
    for (const std::wstring& marker : markers) {
        EXPECT_EQ(Attributes(marker), markerAttributes) << "neither deleted nor reset: " << Narrow(marker);
    }
    SetFileAttributesW(markers[0].c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(markers[0].c_str());
}

// The listing of every folder named "sub" fails: at once, or after its first
// entry with an error in place of the end of the folder.
struct FailingListing {
    static inline bool failAtOnce = false;
    static inline HANDLE cutFolder = nullptr;  // its first entry was listed

    static bool IsSub(HANDLE folder)
    {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetFinalPathNameByHandleW(folder, path, MAX_PATH, 0);
        return length >= 4 && length < MAX_PATH && _wcsicmp(path + length - 4, L"\\sub") == 0;
    }

    static BOOL WINAPI ReadEntries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size)
    {
        if (!IsSub(folder)) {
            return GetFileInformationByHandleEx(folder, kind, buffer, size);
        }
        if (failAtOnce || folder == cutFolder) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!GetFileInformationByHandleEx(folder, kind, buffer, size)) {
            return FALSE;
        }
        auto* record = static_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);
        for (;;) {
            const std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if ((name != L"." && name != L"..") || record->NextEntryOffset == 0) {
                record->NextEntryOffset = 0;
                break;
            }
            record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(record) + record->NextEntryOffset);
        }
        cutFolder = folder;
        return TRUE;
    }
};

// Such a folder may hold a link that was never seen, and the shell's delete
// follows links: it keeps what was not listed.
TEST_F(FolderWalkers, PurgeNeverHandsAPartlyListedFolderToTheShell)
{
    for (const bool failAtOnce : {true, false}) {
        CreateFolder(At(L"sub"));
        CreateFileOfSize(At(L"sub\\a"), 10);
        CreateFileOfSize(At(L"sub\\b"), 10);
        CreateFileOfSize(At(L"other"), 10);
        FailingListing::failAtOnce = failAtOnce;
        FailingListing::cutFolder = nullptr;
        const FolderListingApi real = g_folderListingApi;
        g_folderListingApi.readEntries = &FailingListing::ReadEntries;
        PurgeFolder(folder_);
        g_folderListingApi = real;

        EXPECT_FALSE(PathExists(At(L"other")));
        EXPECT_EQ(FolderEntries(At(L"sub")).size(), failAtOnce ? 2u : 1u) << "failing at once: " << failAtOnce;
        DeleteTree(At(L"sub"));
    }
}

// The layout of a mount point's reparse data (ntifs.h's REPARSE_DATA_BUFFER).
struct MountPointReparseData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset, substituteLength, printOffset, printLength;
    wchar_t names[MAX_PATH * 2 + 8];
};

// A junction at place leading to target, made as on Windows; false where the
// platform makes none. Wine 8 makes none (FSCTL_SET_REPARSE_POINT fails with
// ERROR_NOT_SUPPORTED and CreateSymbolicLinkW makes nothing), and a link the
// host planted cannot be swapped in either: its MoveFileW moves the folder
// the link leads to, not the link.
bool MakeJunction(const std::wstring& place, const std::wstring& target)
{
    const std::wstring substitute = L"\\??\\" + target;
    if (substitute.size() + target.size() + 2 > std::size(MountPointReparseData{}.names) ||
        !CreateDirectoryW(place.c_str(), nullptr)) {
        return false;
    }
    MountPointReparseData data = {};
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    data.printOffset = static_cast<WORD>(data.substituteLength + sizeof(wchar_t));
    data.printLength = static_cast<WORD>(target.size() * sizeof(wchar_t));
    std::copy(substitute.begin(), substitute.end(), data.names);
    std::copy(target.begin(), target.end(), data.names + substitute.size() + 1);
    data.dataLength = static_cast<WORD>(4 * sizeof(WORD) + data.printOffset + data.printLength + sizeof(wchar_t));
    UniqueFile folder(CreateFileW(place.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD returned = 0;
    if (folder && DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength, nullptr, 0,
                                  &returned, nullptr)) {
        return true;
    }
    folder.reset();
    (void)RemoveDirectoryW(place.c_str());  // still a plain empty folder
    return false;
}

// Between the listing of the walked folder and the opening of its entries,
// another process swaps a listed name: the listed subfolder renamed away and
// a canary folder, or a link to it, renamed into its place; or the listed
// file replaced by another file of the same name. Neither walker enters the
// folder the name now leads to, nor counts or changes the file. A purge
// deletes the file it finds by that name, as one the folder could have held
// before the listing (its name alone goes). What was renamed away, out of
// the walked folder, is never reached.
enum class Walker { Purge, MeasureResetting, MeasurePreview };
enum class Swap { Folder, File, FolderForALink };

struct SwapCase {
    const char* name;
    Walker walker;
    Swap swap;
    std::uint64_t measured;  // by a measurement: the untouched file, and a file as its listing showed it
    bool landedStays = true;
};

class SwappedEntries : public FolderWalkers, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedEntries, AreNeitherCountedNorChangedNorDeleted)
{
    const SwapCase& c = GetParam();
    // What the name leads to after the swap, outside the walked folder.
    const std::wstring canary = root_ + L"\\canary";
    const std::wstring kept = c.swap == Swap::File ? root_ + L"\\replacement.txt" : canary + L"\\keep.txt";
    const std::wstring junction = root_ + L"\\junction";
    std::vector<std::pair<std::wstring, std::wstring>> renames;
    if (c.swap == Swap::File) {
        CreateFileOfSize(At(L"f.txt"), 100);
        renames = {{At(L"f.txt"), root_ + L"\\away.txt"}, {kept, At(L"f.txt")}};
    } else {
        CreateFolder(At(L"sub"));
        CreateFileOfSize(At(L"sub\\junk.tmp"), 100);
        CreateFolder(canary);
        if (c.swap == Swap::FolderForALink && !MakeJunction(junction, canary)) {
            GTEST_SKIP() << "the platform makes no junction (Wine): a case for Windows";
        }
        renames = {{At(L"sub"), root_ + L"\\away"}, {c.swap == Swap::FolderForALink ? junction : canary, At(L"sub")}};
    }
    CreateFileOfSize(kept, 7, kHidden | kSystem);  // nothing that would keep it from a delete by path
    const DWORD keptAttributes = Attributes(kept);
    CreateFileOfSize(At(L"other.tmp"), 10, kHidden);
    const std::wstring landed = c.swap == Swap::File ? At(L"f.txt") : At(L"sub\\keep.txt");

    std::uint64_t measured = 0;
    {
        const SwappingListings swapping(folder_, std::move(renames));
        if (c.walker == Walker::Purge) {
            PurgeFolder(folder_);
        } else {
            measured = MeasureFolder(folder_, MeasureOptions{c.walker == Walker::MeasureResetting});
        }
        EXPECT_TRUE(SwappingListings::Made());
    }
    EXPECT_TRUE(PathExists(c.swap == Swap::File ? root_ + L"\\away.txt" : root_ + L"\\away\\junk.tmp"))
        << "what was renamed away is never reached";
    if (c.landedStays) {
        EXPECT_TRUE(PathExists(landed)) << "what the name leads to now survives";
        EXPECT_EQ(Attributes(landed), keptAttributes) << "and keeps its attributes";
    } else {
        EXPECT_FALSE(PathExists(landed)) << "a file found by the listed name goes";
    }
    if (c.swap == Swap::FolderForALink) {
        EXPECT_EQ(Attributes(At(L"sub")) & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT)
            << "the junction itself stays";
        (void)RemoveDirectoryW(At(L"sub").c_str());  // removes the junction alone, as the platform that made it does
    }
    switch (c.walker) {
    case Walker::Purge:
        EXPECT_FALSE(PathExists(At(L"other.tmp"))) << "the rest is still deleted";
        break;
    case Walker::MeasureResetting:
        EXPECT_EQ(measured, c.measured);
        EXPECT_TRUE(HasNoResettableAttribute(At(L"other.tmp"))) << "the rest is still reset";
        break;
    case Walker::MeasurePreview:
        EXPECT_EQ(measured, c.measured);
        EXPECT_EQ(Attributes(At(L"other.tmp")) & kHidden, kHidden) << "a preview changes nothing";
        break;
    }
}

// A preview opens no file: a file swapped after the listing counts as the
// listing showed it (the 100 bytes renamed away), never as its replacement.
INSTANTIATE_TEST_SUITE_P(
    EveryWalker, SwappedEntries,
    ::testing::Values(SwapCase{"PurgeFolder", Walker::Purge, Swap::Folder, 0},
                      SwapCase{"PurgeFile", Walker::Purge, Swap::File, 0, false},
                      SwapCase{"PurgeFolderForALink", Walker::Purge, Swap::FolderForALink, 0},
                      SwapCase{"MeasureResettingFolder", Walker::MeasureResetting, Swap::Folder, 10},
                      SwapCase{"MeasureResettingFile", Walker::MeasureResetting, Swap::File, 10},
                      SwapCase{"MeasureResettingFolderForALink", Walker::MeasureResetting, Swap::FolderForALink, 10},
                      SwapCase{"MeasurePreviewFolder", Walker::MeasurePreview, Swap::Folder, 10},
                      SwapCase{"MeasurePreviewFile", Walker::MeasurePreview, Swap::File, 110},
                      SwapCase{"MeasurePreviewFolderForALink", Walker::MeasurePreview, Swap::FolderForALink, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The platform's delete with POSIX semantics that ignores read-only, as
// Windows 10 1809 and later have it; Wine has not, so the test stands in for
// it and records what the walker asked for.
struct PosixDelete {
    static inline std::vector<DWORD> flags;
    static inline int plainDispositions = 0;

    static BOOL WINAPI SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size)
    {
        if (kind == FileDispositionInfo) {
            ++plainDispositions;
        }
        if (kind != kFileDispositionInfoEx) {
            return SetFileInformationByHandle(file, kind, information, size);
        }
        flags.push_back(static_cast<FileDispositionInfoEx*>(information)->Flags);
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        FILE_DISPOSITION_INFO disposition = {TRUE};
        return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
               SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
};

class ReadOnlyTree : public FolderWalkers, public ::testing::WithParamInterface<bool> {};

// Read-only files and folders are deleted through their handles, by the
// platform's POSIX delete or, where it has none, with read-only cleared
// through the handle first: no shell, no path.
TEST_P(ReadOnlyTree, IsEmptiedThroughHandles)
{
    const bool posix = GetParam();
    CreateFolder(At(L"ro"));
    CreateFolder(At(L"ro\\deeper"));
    CreateFileOfSize(At(L"ro\\deeper\\a.txt"), 10, kReadOnly);
    CreateFileOfSize(At(L"ro\\b.txt"), 10, kReadOnly | kHidden | kSystem);
    CreateFileOfSize(At(L"c.txt"), 10, kReadOnly);
    SetFileAttributesW(At(L"ro\\deeper").c_str(), kReadOnly);
    SetFileAttributesW(At(L"ro").c_str(), kReadOnly | kHidden);
    PosixDelete::flags.clear();
    PosixDelete::plainDispositions = 0;
    const FileHandleApi real = g_fileHandleApi;
    if (posix) {
        g_fileHandleApi.setInformation = &PosixDelete::SetInformation;
    }
    PurgeFolder(folder_);
    g_fileHandleApi = real;

    EXPECT_TRUE(FolderEntries(folder_).empty());
    if (posix) {
        EXPECT_EQ(PosixDelete::flags, std::vector<DWORD>(5, kDispositionDelete | kDispositionPosixSemantics |
                                                                 kDispositionIgnoreReadOnly));
        EXPECT_EQ(PosixDelete::plainDispositions, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(PosixOrNot, ReadOnlyTree, ::testing::Bool());

// The delete through a handle on its own: a read-only file and a read-only
// empty folder go, through either path.
TEST_F(FolderWalkers, DeleteThroughAHandleClearsReadOnlyWhereThePlatformMust)
{
    for (const bool posix : {false, true}) {
        CreateFileOfSize(At(L"file.txt"), 10, kReadOnly);
        CreateFolder(At(L"empty"));
        SetFileAttributesW(At(L"empty").c_str(), kReadOnly);
        const FileHandleApi real = g_fileHandleApi;
        if (posix) {
            g_fileHandleApi.setInformation = &PosixDelete::SetInformation;
        }
        for (const std::wstring& name : {std::wstring(L"file.txt"), std::wstring(L"empty")}) {
            const UniqueFile entry(CreateFileW(At(name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            ASSERT_TRUE(entry);
            EXPECT_TRUE(DeleteThrough(entry.get(), Attributes(At(name)))) << Narrow(name) << " posix " << posix;
        }
        g_fileHandleApi = real;
        EXPECT_TRUE(FolderEntries(folder_).empty()) << "posix " << posix;
    }
}

// Folder links made on the host by plant_walker_links.sh:
//   C:\walker-links\walked\top-link        -> ..\outside-top
//   C:\walker-links\walked\a\b\deep-link   -> ..\..\..\outside-deep
// beside real files in the walked tree.
TEST(PlantedLinks, NeitherWalkerFollowsAFolderLink)
{
    const std::wstring root = L"C:\\walker-links";
    const std::wstring walked = root + L"\\walked";
    ASSERT_EQ(Attributes(walked + L"\\top-link"), kDirectory | FILE_ATTRIBUTE_REPARSE_POINT)
        << "fixture missing: run through plant_walker_links.sh";
    ASSERT_EQ(Attributes(walked + L"\\a\\b\\deep-link"), kDirectory | FILE_ATTRIBUTE_REPARSE_POINT);
    const std::vector<std::wstring> targets = {root + L"\\outside-top\\kept.txt", root + L"\\outside-deep\\kept.txt",
                                               root + L"\\outside-deep\\inner\\kept.txt"};
    std::vector<DWORD> targetAttributes;
    for (const std::wstring& target : targets) {
        ASSERT_TRUE(SetFileAttributesW(target.c_str(), kReadOnly | kHidden));
        targetAttributes.push_back(Attributes(target));
    }
    auto expectTargetsUntouched = [&] {
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_EQ(Attributes(targets[i]), targetAttributes[i]) << "target survives with its attributes";
        }
    };
    CreateFileOfSize(walked + L"\\own.bin", 1000, kReadOnly);
    CreateFileOfSize(walked + L"\\a\\b\\own.bin", 24, kHidden);

    EXPECT_EQ(MeasureFolder(walked), 1024u) << "the targets' bytes are left out";
    expectTargetsUntouched();

    PurgeFolder(walked);
    expectTargetsUntouched();
    EXPECT_FALSE(PathExists(walked + L"\\own.bin"));
    EXPECT_FALSE(PathExists(walked + L"\\a\\b\\own.bin"));
    EXPECT_TRUE(PathExists(walked)) << "the purged folder itself stays";
}

// A location that is itself a link is judged where it leads:
//   C:\walker-links\windows-link -> ..\windows
//   C:\walker-links\top-alias    -> outside-top
TEST(PlantedLinks, ALocationThatIsALinkIsJudgedByItsTarget)
{
    const std::wstring root = L"C:\\walker-links";
    EXPECT_FALSE(PurgeableFolder(root + L"\\windows-link").has_value());
    EXPECT_EQ(MeasureFolder(root + L"\\windows-link", MeasureOptions{false}), 0u);
    EXPECT_EQ(PurgeableFolder(root + L"\\top-alias"), L"\\\\?\\" + root + L"\\outside-top");
    EXPECT_EQ(MeasureFolder(root + L"\\top-alias", MeasureOptions{false}), 13u);
}

}  // namespace

// A chain of 1,500 nested folders made on the host by plant_deep_tree.sh (the
// platform takes over a minute for each pass over it, so it is made and
// removed there): C:\\walker-deep\\d\\d\\...\\d, 3,014 characters at the
// bottom, with a file "f" of 1000 + n bytes at depths n = 1, 2, 750 and 1500.
// Each walker would need far more than a small thread's stack if it recursed
// once per level.
TEST(PlantedDeepTree, BothWalkersRunOnASmallThreadStack)
{
    const std::wstring top = L"C:\\walker-deep";
    std::wstring deepest = top;
    for (int level = 1; level <= 1500; ++level) {
        deepest += L"\\d";
    }
    const std::wstring deepestFile = deepest + L"\\f";
    ASSERT_TRUE(SetFileAttributesW(deepestFile.c_str(), kReadOnly | kHidden))
        << "fixture missing: run through plant_deep_tree.sh";

    unsigned long long measured = 0;
    bool deepestReset = false;
    RunOnThreadWithStack(64 * 1024, [&] {
        measured = MeasureFolder(top);
        deepestReset = HasNoResettableAttribute(deepestFile);
        g_scanTotal = 1;
        PurgeFolder(top);
    });
    EXPECT_EQ(measured, 1001u + 1002u + 1750u + 2500u);
    EXPECT_TRUE(deepestReset) << "measuring resets attributes at every depth";
    EXPECT_EQ(g_scanTotal, 0u);
    EXPECT_TRUE(PathExists(top));
    EXPECT_TRUE(FolderEntries(top).empty());
}
