// The recent files' rule: the 24-hour line on the later of creation and
// last-write time, and the walkers that keep what it keeps.
#include "../recent_files.h"

#include <gtest/gtest.h>

#include <optional>

#include "../file_finder.h"
#include "../folder_walkers.h"
#include "../walk_progress.h"
#include "../../../tests/test_support.h"
#include "../../../tests/file_times.h"
#include "listed_creation_times.h"
#include "swap_after_listing.h"

namespace {

constexpr std::uint64_t kNow = 134'000'000'000'000'000ull;

struct LineCase {
    const char* name;
    std::uint64_t creation;
    std::uint64_t lastWrite;
    bool kept;
};

// Exact edges, each from both sides and with either time the later one.
constexpr LineCase kLineCases[] = {
    {"bothOnTheLine", kNow - RecentFiles::kWindow, kNow - RecentFiles::kWindow, true},
    {"creationOnTheLine", kNow - RecentFiles::kWindow, 0, true},
    {"writeOnTheLine", 0, kNow - RecentFiles::kWindow, true},
    {"bothJustBefore", kNow - RecentFiles::kWindow - 1, kNow - RecentFiles::kWindow - 1, false},
    {"creationJustBeforeWriteOlder", kNow - RecentFiles::kWindow - 1, kNow - 2 * RecentFiles::kWindow, false},
    {"writeJustBeforeCreationOlder", kNow - 2 * RecentFiles::kWindow, kNow - RecentFiles::kWindow - 1, false},
    {"creationNowWriteAncient", kNow, 1, true},
    {"writeNowCreationAncient", 1, kNow, true},
    {"bothNow", kNow, kNow, true},
    {"inTheFuture", kNow + RecentFiles::kWindow, 0, true},
    {"bothZero", 0, 0, false},
};

TEST(RecentFiles, KeepsWhatTheLaterTimePutsWithinTheLastDay)
{
    const RecentFiles recent(kNow);
    for (const LineCase& c : kLineCases) {
        EXPECT_EQ(recent.Keeps(c.creation, c.lastWrite), c.kept) << c.name;
    }
}

TEST(RecentFiles, AClockEarlierThanTheWindowKeepsEverything)
{
    const RecentFiles early(RecentFiles::kWindow / 2);
    EXPECT_TRUE(early.Keeps(0, 0));
    EXPECT_TRUE(early.Keeps(RecentFiles::kWindow, 0));
}

// The kept figures of a walk's last report.
struct KeptFigures {
    unsigned long long files = 0;
    unsigned long long bytes = 0;
    static int __cdecl Callback(const TesslyProgress* progress, void* context)
    {
        auto* self = static_cast<KeptFigures*>(context);
        self->files = progress->keptRecentFiles;
        self->bytes = progress->keptRecentBytes;
        return 1;
    }
};

class RecentFilesInWalks : public ::testing::Test {
protected:
    const std::wstring root_ = L"C:\\recent-files-test";
    std::optional<ListedCreationTimes> creationTimes_;
    void SetUp() override
    {
        DeleteTree(root_);
        CreateFolder(root_);
    }
    void TearDown() override { DeleteTree(root_); }

    struct Seeded {
        unsigned long long oldBytes = 0;
        unsigned long long recentBytes = 0;
        unsigned long long recentFiles = 0;
    };

    // One file per case of the table, each in a subfolder of its own, with
    // its times set.
    Seeded SeedTable(std::uint64_t now)
    {
        creationTimes_.emplace();
        Seeded seeded;
        unsigned long long size = 100;
        for (const FileAges& ages : kFileAgesAroundTheLine) {
            const std::wstring name = std::wstring(ages.name) + L".tmp";
            CreateFolder(root_ + L"\\" + ages.name);
            CreateFileOfSize(root_ + L"\\" + ages.name + L"\\" + name, ++size);
            EXPECT_TRUE(SetFileAges(root_ + L"\\" + ages.name + L"\\" + name, now, ages)) << Narrow(name);
            creationTimes_->Set(name, now - ages.creationAge);
            (ages.recent ? seeded.recentBytes : seeded.oldBytes) += size;
            seeded.recentFiles += ages.recent ? 1 : 0;
        }
        return seeded;
    }
};

TEST_F(RecentFilesInWalks, TheListingGivesBothTimes)
{
    const std::wstring path = root_ + L"\\a";
    CreateFileOfSize(path, 1);
    const std::uint64_t written = FileTimeNow() - 400 * kDay;
    ASSERT_TRUE(SetFileTimes(path, written - kDay, written));
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    FileFinder finder;
    bool more = finder.Start(root_);
    bool found = false;
    while (more) {
        more = finder.Advance();
        if (std::wstring(finder.Name()) == L"a") {
            found = true;
            EXPECT_EQ(finder.CreationTime(), (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                                                 data.ftCreationTime.dwLowDateTime);
            EXPECT_EQ(finder.LastWriteTime(), written);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(RecentFilesInWalks, MeasureCountsAndPurgeDeletesOnlyWhatIsNotRecent)
{
    const Seeded seeded = SeedTable(FileTimeNow());
    const RecentFiles recent = RecentFiles::EndingNow();
    KeptFigures measured;
    WalkProgress measuring(1, WalkProgress::Counting::Measured, &KeptFigures::Callback, &measured);
    EXPECT_EQ(MeasureFolder(root_, MeasureOptions{true, &measuring, &recent}), seeded.oldBytes);
    measuring.Finish();
    EXPECT_EQ(measured.files, seeded.recentFiles);
    EXPECT_EQ(measured.bytes, seeded.recentBytes);

    KeptFigures purged;
    WalkProgress purging(1, WalkProgress::Counting::Freed, &KeptFigures::Callback, &purged);
    PurgeFolder(root_, &purging, &recent);
    purging.Finish();
    EXPECT_EQ(purged.files, seeded.recentFiles);
    EXPECT_EQ(purged.bytes, seeded.recentBytes);
    for (const FileAges& ages : kFileAgesAroundTheLine) {
        const std::wstring folder = root_ + L"\\" + ages.name;
        EXPECT_EQ(PathExists(folder + L"\\" + ages.name + L".tmp"), ages.recent) << Narrow(ages.name);
        EXPECT_EQ(PathExists(folder), ages.recent) << Narrow(ages.name) << ": a folder stays only with a kept file";
    }
    EXPECT_EQ(MeasureFolder(root_, MeasureOptions{false, nullptr, nullptr}), seeded.recentBytes)
        << "the recent files are left whole";
}

TEST_F(RecentFilesInWalks, AMeasurementLeavesAKeptFilesAttributesAlone)
{
    const std::wstring path = root_ + L"\\new.tmp";
    CreateFileOfSize(path, 10, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    const RecentFiles recent = RecentFiles::EndingNow();
    EXPECT_EQ(MeasureFolder(root_, MeasureOptions{true, nullptr, &recent}), 0u);
    EXPECT_EQ(Attributes(path) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(MeasureFolder(root_, MeasureOptions{true, nullptr, nullptr}), 10u);
    EXPECT_EQ(Attributes(path) & FILE_ATTRIBUTE_READONLY, 0u) << "without the rule it is reset, as before";
}

// A file written after the listing, in place of an old one it listed: the
// purge judges the file it deletes by the times read through its handle, so
// it keeps it, and measures nothing for it. Without the rule it goes.
TEST_F(RecentFilesInWalks, AFileWrittenAfterTheListingIsJudgedByItsOwnTimes)
{
    const std::wstring listed = root_ + L"\\old.tmp";
    const std::wstring fresh = L"C:\\recent-files-fresh.tmp";
    const std::wstring away = L"C:\\recent-files-away.tmp";
    const RecentFiles recent = RecentFiles::EndingNow();
    for (const RecentFiles* rule : {&recent, static_cast<const RecentFiles*>(nullptr)}) {
        CreateFileOfSize(listed, 100);
        ASSERT_TRUE(SetFileTimes(listed, FileTimeNow() - 30 * kDay, FileTimeNow() - 30 * kDay));
        CreateFileOfSize(fresh, 7);
        KeptFigures purged;
        WalkProgress purging(1, WalkProgress::Counting::Freed, &KeptFigures::Callback, &purged);
        std::uint64_t measured = 0;
        {
            const SwappingListings swapping(root_, {{listed, away}, {fresh, listed}});
            measured = PurgeFolder(root_, &purging, rule);
            EXPECT_TRUE(SwappingListings::Made());
        }
        purging.Finish();
        EXPECT_EQ(PathExists(listed), rule != nullptr) << "the file written after the listing stays under the rule";
        EXPECT_EQ(measured, rule != nullptr ? 0u : 100u) << "measured as listed, unless kept";
        EXPECT_EQ(purged.files, rule != nullptr ? 1u : 0u);
        EXPECT_TRUE(PathExists(away)) << "the listed file, renamed away, is never reached";
        DeleteFileW(listed.c_str());
        DeleteFileW(away.c_str());
    }
}

TEST_F(RecentFilesInWalks, WithoutTheRuleEveryFileCountsAndGoes)
{
    const Seeded seeded = SeedTable(FileTimeNow());
    EXPECT_EQ(MeasureFolder(root_, MeasureOptions{false, nullptr, nullptr}), seeded.oldBytes + seeded.recentBytes);
    PurgeFolder(root_);
    EXPECT_TRUE(FolderEntries(root_).empty());
}

}  // namespace
