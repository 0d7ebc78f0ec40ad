// KorvaneTune.exe on a virtual display, driven through its window messages as
// a user drives it; its figures checked against the libraries' own, and the
// text it shows against fixed expected text (never the front end's own size
// formatter or frame lookup, whose fault would then go unseen).
#include <memory>

#include <shlobj.h>

#include "../../cleaner/library/tests/cleaner_library_fixture.h"
#include "../../tests/file_times.h"
#include "../control_ids.h"
#include "tune_driver.h"

namespace {

class Tune : public CleanerLibrary {
protected:
    void Start()
    {
        tune_ = std::make_unique<TuneProcess>();
        ASSERT_NE(tune_->Handle(), nullptr);
        window_ = tune_->WaitForWindow(kTuneWindowClass);
        ASSERT_NE(window_, nullptr) << "no window: is the display up?";
    }
    void TearDown() override
    {
        if (tune_ != nullptr) {
            PostMessageW(window_, WM_CLOSE, 0, 0);
            DWORD exitCode = 0;
            if (!tune_->Ended(exitCode, 10000)) {
                TerminateProcess(tune_->Handle(), 99);
            }
        }
        CleanerLibrary::TearDown();
    }

    HWND Control(int id) const { return GetDlgItem(window_, id); }
    // A click as the button gets it from the mouse; posted, since Clean
    // answers with a modal question.
    void Click(int id) const { PostMessageW(Control(id), BM_CLICK, 0, 0); }
    bool Idle() const { return IsWindowEnabled(Control(kScanButton)) && !IsWindowEnabled(Control(kCancelButton)); }
    bool StatusStarts(const wchar_t* start) const { return WindowText(Control(kStatusLine)).rfind(start, 0) == 0; }

    // Clean as a user does it: the button, then Yes to the question; waits
    // for the clean to end. Returns the question's text (empty without one).
    std::wstring CleanConfirmed() const
    {
        Click(kCleanButton);
        const HWND question = tune_->WaitForWindow(L"#32770");
        if (question == nullptr) {
            ADD_FAILURE() << "no question before the clean";
            return {};
        }
        const std::wstring asked = WindowText(GetDlgItem(question, 0xFFFF));
        PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return Idle() && StatusStarts(L"Freed"); })) << Narrow(WindowText(Control(kStatusLine)));
        return asked;
    }

    std::wstring ListText(int row, int column, int list = kCategoryList) const
    {
        RemoteBuffer remote(tune_->Handle(), sizeof(LVITEMW) + 512 * sizeof(wchar_t));
        LVITEMW item = {};
        item.iSubItem = column;
        item.pszText = reinterpret_cast<wchar_t*>(remote.Address() + sizeof(LVITEMW));
        item.cchTextMax = 512;
        wchar_t text[512] = {};
        if (remote.Address() == nullptr ||
            !WriteProcessMemory(tune_->Handle(), remote.Address(), &item, sizeof item, nullptr) ||
            SendMessageW(Control(list), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.Address())) < 0 ||
            !ReadProcessMemory(tune_->Handle(), remote.Address() + sizeof(LVITEMW), text, sizeof text, nullptr)) {
            return L"?";
        }
        return text;
    }

    bool Ticked(int row, int list = kApplicationList) const
    {
        const auto state = SendMessageW(Control(list), LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK);
        return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
    }
    // As a click on the row's box sets it.
    void Tick(int row, bool ticked = true, int list = kApplicationList) const
    {
        RemoteBuffer remote(tune_->Handle(), sizeof(LVITEMW));
        LVITEMW item = {};
        item.stateMask = LVIS_STATEIMAGEMASK;
        item.state = INDEXTOSTATEIMAGEMASK(ticked ? 2 : 1);
        WriteProcessMemory(tune_->Handle(), remote.Address(), &item, sizeof item, nullptr);
        SendMessageW(Control(list), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote.Address()));
    }

    std::unique_ptr<TuneProcess> tune_;
    HWND window_ = nullptr;
};

TEST_F(Tune, ScanAndCleanShowTheLibrarysFiguresAndTheGaugeTheShareFreed)
{
    Seed(TempFolder(), L"setup.log", 150000);
    const std::wstring held = TempFolder() + L"game.log";
    Seed(TempFolder(), L"game.log", 50000);
    // Left from last month: the last day's temporary files stay by default.
    const std::uint64_t monthAgo = FileTimeNow() - 30 * kDay;
    ASSERT_TRUE(SetFileTimes(TempFolder() + L"setup.log", monthAgo, monthAgo));
    ASSERT_TRUE(SetFileTimes(held, monthAgo, monthAgo));
    Seed(kChromeCache, L"data_0", 3 << 20);
    Seed(kINetCookies, L"cookie.txt", 700);
    UniqueFile holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    unsigned long long found[6] = {};
    for (int category = 1; category <= 5; ++category) {
        found[category] = scanEx_(category, TESSLY_PREVIEW, nullptr, nullptr, nullptr);
    }
    ASSERT_EQ(found[1], 200000u);
    ASSERT_EQ(found[4], 700u);
    ASSERT_EQ(found[5], 3u << 20);
    Start();
    EXPECT_EQ(Narrow(WindowText(Control(kGauge))), "Gauge frame 101") << "0 before any clean";
    EXPECT_FALSE(IsWindowEnabled(Control(kCleanButton))) << "nothing to clean before a scan";

    Click(kScanButton);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)).rfind(L"Found", 0) == 0; }))
        << Narrow(WindowText(Control(kStatusLine)));
    const char* const shown[] = {"195 KiB", "0 B", "0 B", "700 B", "3.0 MiB"};
    for (int category = 1; category <= 5; ++category) {
        EXPECT_EQ(Narrow(ListText(category - 1, 1)), shown[category - 1]) << category;
        EXPECT_EQ(Narrow(ListText(category - 1, 2)), "") << category;
    }

    const std::wstring asked = CleanConfirmed();
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.find(L"Temporary files: 195 KiB"), std::wstring::npos) << Narrow(asked);
    EXPECT_NE(asked.find(L"In all: 3.2 MiB"), std::wstring::npos) << Narrow(asked);

    EXPECT_EQ(Narrow(ListText(0, 2)), "146 KiB") << "the held log stays";
    EXPECT_EQ(Narrow(ListText(4, 2)), "3.0 MiB");
    EXPECT_EQ(scanEx_(1, TESSLY_PREVIEW, nullptr, nullptr, nullptr), 50000u);
    // 3,296,428 of 3,346,428 bytes freed: 98.5%, shown as 98% and frame 117.
    EXPECT_EQ(Narrow(WindowText(Control(kGauge))), "Gauge frame 117");
    EXPECT_EQ(Narrow(WindowText(Control(kGaugeCaption))), "Freed by the last clean: 98%");
}

// An unticked category is measured by the scan, left by the clean and left
// out of the share the gauge shows.
TEST_F(Tune, AnUntickedCategoryIsNeitherCleanedNorCountedInTheShare)
{
    Seed(TempFolder(), L"setup.log", 150000);
    const std::uint64_t monthAgo = FileTimeNow() - 30 * kDay;
    ASSERT_TRUE(SetFileTimes(TempFolder() + L"setup.log", monthAgo, monthAgo));
    Seed(kChromeCache, L"data_0", 1 << 20);
    Start();
    for (int row = 0; row < 5; ++row) {
        EXPECT_TRUE(Ticked(row, kCategoryList)) << "all five ticked at start: " << row;
    }
    Tick(0, false, kCategoryList);
    Click(kScanButton);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)).rfind(L"Found", 0) == 0; }));
    EXPECT_EQ(Narrow(ListText(0, 1)), "146 KiB") << "measured though unticked";
    EXPECT_EQ(Narrow(WindowText(Control(kStatusLine))), "Found 1.0 MiB of junk in what is ticked.");

    const std::wstring asked = CleanConfirmed();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.find(L"Temporary files: "), std::wstring::npos) << Narrow(asked);
    EXPECT_NE(asked.find(L"In all: 1.0 MiB"), std::wstring::npos) << Narrow(asked);
    EXPECT_TRUE(PathExists(TempFolder() + L"setup.log"));
    EXPECT_FALSE(PathExists(kChromeCache + L"\\data_0"));
    EXPECT_EQ(Narrow(ListText(0, 2)), "") << "no freed figure for a category the clean did not run";
    EXPECT_EQ(Narrow(WindowText(Control(kStatusLine))), "Freed 1.0 MiB of the 1.0 MiB found.");
    EXPECT_EQ(Narrow(WindowText(Control(kGaugeCaption))), "Freed by the last clean: 100%");
}

// Enough files that a scan runs while the keys and messages arrive; from
// last month, so that the default scan counts them.
unsigned long long SeedManyFiles(const std::wstring& folder, int count)
{
    CreateFolderPath(folder);
    const std::uint64_t monthAgo = FileTimeNow() - 30 * kDay;
    for (int i = 0; i < count; ++i) {
        WriteFileBytes(folder + L"\\" + std::to_wstring(i), "0123456789");
        (void)SetFileTimes(folder + L"\\" + std::to_wstring(i), monthAgo, monthAgo);
    }
    return 10ull * count;
}

TEST_F(Tune, EnterScansAndEscCancels)
{
    const unsigned long long seeded = SeedManyFiles(TempFolder() + L"cache", 6000);
    Start();
    // Keys as the message loop gets them from the keyboard.
    PostMessageW(Control(kCategoryList), WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(Control(kCategoryList), WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)) == L"Scan cancelled."; }))
        << Narrow(WindowText(Control(kStatusLine)));
    EXPECT_EQ(Narrow(ListText(0, 1)), "") << "no figure for a category cut short";
    EXPECT_FALSE(IsWindowEnabled(Control(kCleanButton)));
    EXPECT_EQ(scanEx_(1, TESSLY_PREVIEW, nullptr, nullptr, nullptr), seeded) << "nothing deleted";

    PostMessageW(Control(kCategoryList), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)).rfind(L"Found", 0) == 0; }));
    ASSERT_EQ(seeded, 60000u);
    EXPECT_EQ(Narrow(ListText(0, 1)), "59 KiB");
}

TEST_F(Tune, ClosingDuringAScanEndsTheProgramPromptly)
{
    SeedManyFiles(TempFolder() + L"cache", 6000);
    Start();
    Click(kScanButton);
    PostMessageW(window_, WM_CLOSE, 0, 0);
    DWORD exitCode = 99;
    EXPECT_TRUE(tune_->Ended(exitCode, 3000));
    EXPECT_EQ(exitCode, 0u);
}

// A running installer's file written a moment ago stays while the box is
// ticked, as it is at start; unticked, the scan counts it too.
TEST_F(Tune, TheLastDaysTemporaryFilesStayWhileTheBoxIsTicked)
{
    Seed(TempFolder() + L"setup-old", L"data1.cab", 70000);
    const std::uint64_t monthAgo = FileTimeNow() - 30 * kDay;
    ASSERT_TRUE(SetFileTimes(TempFolder() + L"setup-old\\data1.cab", monthAgo, monthAgo));
    Seed(TempFolder() + L"setup-running", L"unpacked.dll", 9000);
    Start();
    const HWND box = Control(kKeepRecent);
    EXPECT_EQ(Narrow(WindowText(box)), "&Keep temporary files from the last 24 hours");
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);

    Click(kScanButton);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)).rfind(L"Found", 0) == 0; }));
    EXPECT_EQ(Narrow(ListText(0, 1)), "68 KiB");
    EXPECT_EQ(Narrow(WindowText(Control(kKeptRecent))), "Kept 8.8 KiB in 1 file");

    PostMessageW(box, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }));
    Click(kScanButton);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)).rfind(L"Found", 0) == 0 &&
                                     WindowText(Control(kKeptRecent)).empty(); }));
    EXPECT_EQ(Narrow(ListText(0, 1)), "77 KiB") << "79,000 bytes";
    EXPECT_TRUE(PathExists(TempFolder() + L"setup-running\\unpacked.dll")) << "a scan changes nothing";
}

class TuneApplications : public Tune {
protected:
    void SetUp() override
    {
        Tune::SetUp();
        DeleteTree(dumps_);
        DeleteTree(discord_);
        Seed(dumps_, L"game.exe.77.dmp", 30000);
        Seed(discord_ + L"\\Cache\\Cache_Data", L"f_000001", 4000);
        Seed(discord_, L"settings.json", 100);
    }
    void TearDown() override
    {
        Tune::TearDown();
        DeleteTree(dumps_);
        DeleteTree(discord_);
    }

    int Row(const std::wstring& label) const
    {
        const int rows = static_cast<int>(SendMessageW(Control(kApplicationList), LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < rows; ++row) {
            if (ListText(row, 0, kApplicationList) == label) {
                return row;
            }
        }
        return -1;
    }
    const std::wstring dumps_ = KnownFolder(FOLDERID_LocalAppData) + L"\\CrashDumps";
    const std::wstring discord_ = KnownFolder(FOLDERID_RoamingAppData) + L"\\discord";
};

TEST_F(TuneApplications, TickedApplicationsAreScannedAndCleanedAndAWarningShowsWhenTicked)
{
    Start();
    const int dumps = Row(L"Crash Dumps *");
    const int discord = Row(L"Discord Cache * (!)");
    ASSERT_GE(dumps, 0);
    ASSERT_GE(discord, 0);
    EXPECT_TRUE(Ticked(dumps)) << "a built-in entry without a warning runs by default";
    EXPECT_FALSE(Ticked(discord)) << "a warned entry runs only when chosen";

    Click(kScanButton);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)).rfind(L"Found", 0) == 0; }));
    EXPECT_EQ(Narrow(ListText(dumps, 1, kApplicationList)), "29 KiB");
    EXPECT_EQ(Narrow(ListText(discord, 1, kApplicationList)), "3.9 KiB") << "measured, ticked or not";
    EXPECT_EQ(Narrow(WindowText(Control(kStatusLine))), "Found 29 KiB of junk in what is ticked.");
    EXPECT_TRUE(PathExists(discord_ + L"\\Cache\\Cache_Data\\f_000001")) << "a scan changes nothing";

    Tick(discord);
    EXPECT_EQ(Narrow(WindowText(Control(kStatusLine))),
              "Discord Cache *: Saved GIF favourites may need to load again.");

    const std::wstring asked = CleanConfirmed();
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.find(L" ticked): 33 KiB"), std::wstring::npos) << Narrow(asked);
    EXPECT_NE(asked.find(L"Discord Cache *: Saved GIF favourites"), std::wstring::npos) << Narrow(asked);
    EXPECT_EQ(Narrow(ListText(dumps, 2, kApplicationList)), "29 KiB");
    EXPECT_EQ(Narrow(ListText(discord, 2, kApplicationList)), "3.9 KiB");
    EXPECT_FALSE(PathExists(dumps_ + L"\\game.exe.77.dmp"));
    EXPECT_FALSE(PathExists(discord_ + L"\\Cache\\Cache_Data\\f_000001"));
    EXPECT_TRUE(PathExists(discord_ + L"\\settings.json"));
}

// The Recycle Bin's row, ticked or not, says how many deleted things the
// scan found there, and the clean how many went.
TEST_F(TuneApplications, TheRecycleBinsRowCountsItsItems)
{
    const std::wstring bin = L"C:\\$Recycle.Bin\\" + ProcessStringSid();
    DeleteTree(L"C:\\$Recycle.Bin");
    Seed(bin, L"$IK3V9QZ.mp4", 96);
    Seed(bin, L"$RK3V9QZ.mp4", 4000);
    Seed(bin + L"\\$R7TQ2WD", L"readme.txt", 1000);
    Seed(bin, L"$I7TQ2WD", 96);
    Start();
    const int row = Row(L"Recycle Bin * (!)");
    ASSERT_GE(row, 0);
    Click(kScanButton);
    ASSERT_TRUE(WaitFor([&] { return Idle() && WindowText(Control(kStatusLine)).rfind(L"Found", 0) == 0; }));
    EXPECT_EQ(Narrow(ListText(row, 1, kApplicationList)), "5.1 KiB (2 items)");
    Tick(row);
    ASSERT_FALSE(CleanConfirmed().empty());
    EXPECT_EQ(Narrow(ListText(row, 2, kApplicationList)), "5.1 KiB (2 items)");
    EXPECT_TRUE(FolderEntries(bin).empty());
    DeleteTree(L"C:\\$Recycle.Bin");
}

// 60,000 files in C:\tune-many, planted on the host by plant_many_files.sh,
// with the user's temporary folder pointed there: a clean of them cancelled
// at once still measures what is left for a second or more.
TEST(PlantedManyFiles, ClosingDuringACleanNeverBlocksTheWindow)
{
    ASSERT_TRUE(PathExists(L"C:\\tune-many\\d0\\f1")) << "fixture missing: run through plant_many_files.sh";
    SetEnvironmentVariableW(L"TMP", L"C:\\tune-many");
    SetEnvironmentVariableW(L"TEMP", L"C:\\tune-many");
    TuneProcess tune;  // inherits the temporary folder
    const HWND window = tune.WaitForWindow(kTuneWindowClass);
    ASSERT_NE(window, nullptr);
    const auto status = [&] { return WindowText(GetDlgItem(window, kStatusLine)); };
    PostMessageW(GetDlgItem(window, kScanButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return status().rfind(L"Found", 0) == 0; }, 60000)) << Narrow(status());
    PostMessageW(GetDlgItem(window, kCleanButton), BM_CLICK, 0, 0);
    const HWND question = tune.WaitForWindow(L"#32770");
    ASSERT_NE(question, nullptr);
    PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
    // Deleting: a cancel now leaves most files, which the clean measures.
    ASSERT_TRUE(WaitFor([&] {
        const std::wstring text = status();
        return text.rfind(L"Cleaning", 0) == 0 && text.find(L" 0 B freed") == std::wstring::npos;
    })) << Narrow(status());

    DWORD_PTR result = 0;
    const DWORD start = GetTickCount();
    EXPECT_NE(SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 500, &result), 0)
        << "the window answers at once while the library stops: " << GetLastError() << " after "
        << GetTickCount() - start << " ms";
    EXPECT_EQ(Narrow(status()), "Closing when the cleaner has stopped...");
    DWORD exitCode = 99;
    EXPECT_TRUE(tune.Ended(exitCode, 60000));
    EXPECT_EQ(exitCode, 0u);
}

TEST_F(Tune, AMissingLibraryIsNamedAndTheProgramEnds)
{
    const std::wstring folder = L"C:\\tune-test";
    DeleteTree(folder);
    CreateFolder(folder);
    ASSERT_TRUE(CopyFileW((kBuilt + L"\\KorvaneTune.exe").c_str(), (folder + L"\\KorvaneTune.exe").c_str(), FALSE));
    TuneProcess alone(folder + L"\\KorvaneTune.exe");
    HWND message = alone.WaitForWindow(L"#32770");
    ASSERT_NE(message, nullptr);
    const std::wstring text = WindowText(GetDlgItem(message, 0xFFFF));
    EXPECT_EQ(text.rfind(L"cannot load C:\\tune-test\\KorvaneSC.dll: ", 0), 0u) << Narrow(text);
    PostMessageW(GetDlgItem(message, IDOK), BM_CLICK, 0, 0);
    DWORD exitCode = 0;
    EXPECT_TRUE(alone.Ended(exitCode, 5000));
    EXPECT_EQ(exitCode, 1u);
    DeleteTree(folder);
}

}  // namespace
