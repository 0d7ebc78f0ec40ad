/*
 * Drives a window that measures junk through a worker, asks before deleting it and shows what was
 * freed. StartScan and StartClean settle the rows of a job and hand them to worker_, whose
 * messages come back through Procedure and Handle to OnProgress, OnCategoryDone,
 * OnApplicationsDone and OnFinished, which fill the lists and the gauge. A list row doubles as the
 * index into figures_ or appFigures_, and runRows_ tells which application row a result belongs
 * to. The handlers read job_ to tell a scan's result from a clean's, so it is set before the
 * worker starts. A clean needs a scan that sized the five categories.
 */
#include "tune_window.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "categories.h"
#include "sizes.h"
#include "window_class.h"

namespace {

constexpr int kMinimumWidth = 560;  // in pixels at 96 dots per inch
constexpr int kMinimumHeight = 460;
constexpr int kCategoryListHeight = 124;  // its header and five rows
constexpr int kGaugeScaleAt96 = 2;  // the frames are shown at least twice their size

UINT DpiOf(HWND window)
{
    // Windows 10 and Wine have it; older systems run at the system's 96.
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Looked up at run time, and once, because linking to the function directly would keep the
    // program from loading on systems without it.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
    // GetDpiForWindow answers 0 for a window it does not accept, which falls back to 96 as well,
    // so callers can scale by the result without checking it.
    return dpi != 0 ? dpi : 96;
}

HWND CreateChild(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, int id)
{
    // Children start at position and size 0 because Layout places them once the DPI is known. For
    // a child window the menu parameter carries the control id, which comes back in WM_COMMAND and
    // WM_NOTIFY.
    return CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void SetListText(HWND list, int row, int column, const std::wstring& text)
{
    LVITEMW item = {};
    item.iSubItem = column;
    // The structure also serves for reading text, hence the non-const pointer; setting an item's
    // text does not write through it. The list keeps its own copy, so a temporary string will do.
    item.pszText = const_cast<wchar_t*>(text.c_str());
    (void)SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void AddColumns(HWND list, const wchar_t* first)
{
    // The order fixes the column numbers ShowFigures writes to: 1 for the size found, 2 for the
    // size freed. A list view keeps column 0 left-aligned, so the figures go in the later ones.
    const struct {
        const wchar_t* title;
        int format;
    } columns[] = {{first, LVCFMT_LEFT}, {L"Size found", LVCFMT_RIGHT}, {L"Size freed", LVCFMT_RIGHT}};
    for (int column = 0; column < 3; ++column) {
        LVCOLUMNW definition = {};
        definition.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM;
        definition.fmt = columns[column].format;
        definition.pszText = const_cast<wchar_t*>(columns[column].title);
        definition.iSubItem = column;
        (void)SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&definition));
    }
}

bool Ticked(HWND list, int row)
{
    const auto state = static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
    // A list view holds the checkbox as a state image index in bits 12 to 15: image 1 is the empty
    // box (0x1000), image 2 the ticked one (0x2000).
    return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

// Reads the checkboxes at the moment of the call and keeps no copy, in ascending order: with the
// first and third of five rows ticked it returns 0 and 2.
std::vector<int> TickedRows(HWND list, int rows)
{
    std::vector<int> ticked;
    for (int row = 0; row < rows; ++row) {
        if (Ticked(list, row)) {
            ticked.push_back(row);
        }
    }
    return ticked;
}

std::vector<int> AllRows(int rows)
{
    std::vector<int> all(rows);
    for (int row = 0; row < rows; ++row) {
        all[row] = row;
    }
    return all;
}

// " (3 items)", or nothing for an application that reaches no Recycle Bin.
std::wstring ItemsNote(std::uint64_t items)
{
    return items == 0 ? std::wstring() : L" (" + std::to_wstring(items) + (items == 1 ? L" item)" : L" items)");
}

void SetTicked(HWND list, int row, bool ticked)
{
    LVITEMW item = {};
    // The mask limits the change to the checkbox image, leaving the row's selection and focus as
    // they are.
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(ticked ? 2 : 1);
    (void)SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

}  // namespace

bool TuneWindow::Register(HINSTANCE instance)
{
    // Both window classes must exist before Create, since CreateControls makes the gauge's window
    // while the main one is being created. A class brush given as a system colour is the colour's
    // index plus one.
    return RegisterWindowClass(instance, kTuneWindowClass, &Procedure, LoadIconW(nullptr, IDI_APPLICATION),
                               reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)) &&
           GaugeView::Register(instance);
}

HWND TuneWindow::Create(HINSTANCE instance, int show)
{
    // WM_CREATE is handled inside this call, so when it returns the controls exist and dpi_ holds
    // the window's own value. The size is left at 0 here because Scaled could not give the right
    // one earlier.
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kTuneWindowClass, L"Korvane Tune",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                              nullptr, instance, this);
    if (window_ != nullptr) {
        // This is the client area wanted, 640 by 500 at 96 DPI; AdjustWindowRectEx then adds the
        // caption and borders. SWP_NOMOVE keeps the position the system chose.
        RECT frame = {0, 0, Scaled(kMinimumWidth + 80), Scaled(kMinimumHeight + 40)};
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
        SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(window_, show);
        // Comes after ShowWindow because activating the window puts the focus on the window
        // itself, where the keyboard would press no button.
        SetFocus(scan_);
    }
    return window_;
}

void TuneWindow::CreateControls()
{
    // The checkbox style is set before rows go in, since SetTicked picks between state images
    // which that style creates.
    list_ = CreateChild(window_, WC_LISTVIEWW, L"",
                        WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                        kCategoryList);
    (void)SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                       LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    AddColumns(list_, L"Category");
    // Rows are inserted in the order of kCategoryNames. OnCategoryDone stores by category number
    // minus one, so the table must list the numbers 1 to 5 in order for row and figure to match.
    for (int row = 0; row < static_cast<int>(std::size(kCategoryNames)); ++row) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = const_cast<wchar_t*>(kCategoryNames[row].title);
        (void)SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        SetTicked(list_, row, true);
    }
    appList_ = CreateChild(window_, WC_LISTVIEWW, L"",
                           WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                           kApplicationList);
    (void)SendMessageW(appList_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                       LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    AddColumns(appList_, L"Application");
    FillApplications();
    // Created in tab order.
    scan_ = CreateChild(window_, WC_BUTTONW, L"&Scan", WS_TABSTOP | BS_DEFPUSHBUTTON, kScanButton);
    clean_ = CreateChild(window_, WC_BUTTONW, L"&Clean", WS_TABSTOP | BS_PUSHBUTTON, kCleanButton);
    cancel_ = CreateChild(window_, WC_BUTTONW, L"C&ancel", WS_TABSTOP | BS_PUSHBUTTON, kCancelButton);
    keepRecent_ = CreateChild(window_, WC_BUTTONW, L"&Keep temporary files from the last 24 hours",
                              WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE, kKeepRecent);
    (void)SendMessageW(keepRecent_, BM_SETCHECK, BST_CHECKED, 0);  // a running installer may still need them
    keptRecent_ = CreateChild(window_, WC_STATICW, L"", SS_LEFT, kKeptRecent);
    progressBar_ = CreateChild(window_, PROGRESS_CLASSW, L"", 0, kProgressBar);
    // The status text ends in the path being worked on; SS_PATHELLIPSIS shortens a long one in the
    // middle, so the end of the path stays readable.
    status_ = CreateChild(window_, WC_STATICW, L"", SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS, kStatusLine);
    (void)gaugeView_.Create(window_, kGauge, gauge_);
    gaugeCaption_ = CreateChild(window_, WC_STATICW, L"", SS_CENTER, kGaugeCaption);
    gaugeView_.ShowPercent(0);
    SetWindowTextW(gaugeCaption_, L"Freed by the last clean: 0%");
    SetStatus(L"Press Scan to measure the junk on this computer.");
    // Comes last because it enables and focuses controls made above. No category has a size yet,
    // so Clean starts disabled.
    SetWorking(false);
}

void TuneWindow::ApplyDpi(UINT dpi)
{
    // Set before anything below, because Scaled and Layout compute from dpi_.
    dpi_ = dpi;
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    (void)SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    // The face comes from the system's message font, but the height is set anew for this window's
    // DPI: 9 points give 12 pixels at 96 and 18 at 144. The minus sign asks for character height
    // rather than line height.
    font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    // WM_SETFONT does not pass ownership to a control, so font_ must hold the font for as long as
    // the controls draw with it.
    font_.reset(CreateFontIndirectW(&font));
    for (HWND control : {list_, appList_, scan_, clean_, cancel_, status_, gaugeCaption_, keepRecent_, keptRecent_}) {
        (void)SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    }
    const int widths[] = {Scaled(200), Scaled(115), Scaled(115)};
    for (HWND list : {list_, appList_}) {
        for (int column = 0; column < 3; ++column) {
            (void)SendMessageW(list, LVM_SETCOLUMNWIDTH, column, widths[column]);
        }
    }
    // Needed even when the window's size stays the same, since margins, buttons and the gauge's
    // scale all depend on the DPI.
    Layout();
}

// Works inwards from the edges: buttons and progress bar hang from the bottom, the gauge column
// from the right, and the lists take what is left. With a 640 by 500 client at 96 DPI, the buttons
// start at 460, the progress bar at 436, and Scan, Clean and Cancel at 348, 444 and 540 across.
void TuneWindow::Layout()
{
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int margin = Scaled(12), gap = Scaled(8);
    const int buttonWidth = Scaled(88), buttonHeight = Scaled(28);
    // The factor stays a whole number so that frame pixels scale evenly: 2 at 96 DPI, 3 at 120
    // (2.5 rounded up) and 3 at 144. Below 96 it stays at 2.
    const int gaugeScale = std::max(kGaugeScaleAt96, MulDiv(kGaugeScaleAt96, static_cast<int>(dpi_), 96));
    const int gaugeWidth = GaugeView::kFrameWidth * gaugeScale;
    const int gaugeHeight = GaugeView::kFrameHeight * gaugeScale;

    const int buttonsTop = height - margin - buttonHeight;
    const int cancelLeft = width - margin - buttonWidth;
    const int cleanLeft = cancelLeft - gap - buttonWidth;
    const int scanLeft = cleanLeft - gap - buttonWidth;
    const int progressHeight = Scaled(16);
    const int progressTop = buttonsTop - gap - progressHeight;
    const int gaugeLeft = width - margin - gaugeWidth;

    const int listsWidth = gaugeLeft - gap - margin;
    const int categoriesHeight = Scaled(kCategoryListHeight);

    // The count matches the place calls below; moving the controls in one batch avoids redrawing
    // them one at a time.
    HDWP positions = BeginDeferWindowPos(11);
    // DeferWindowPos returns null on failure and the batch is then lost, so later calls are
    // skipped and the batch is not ended. Sizes are held at 0 or more because a minimized window
    // has an empty client area, which makes the differences negative.
    const auto place = [&](HWND control, int left, int top, int w, int h) {
        if (positions != nullptr) {
            positions = DeferWindowPos(positions, control, nullptr, left, top, std::max(w, 0), std::max(h, 0),
                                       SWP_NOZORDER | SWP_NOACTIVATE);
        }
    };
    place(list_, margin, margin, listsWidth, categoriesHeight);
    // The height stops one gap above the progress bar. At 96 DPI with a client height of 500, the
    // list starts at 144 and gets 436 - 16 - 12 - 124 = 284, ending at 428.
    place(appList_, margin, margin + categoriesHeight + gap, listsWidth, progressTop - 2 * gap - margin - categoriesHeight);
    place(gaugeView_.Window(), gaugeLeft, margin, gaugeWidth, gaugeHeight);
    place(gaugeCaption_, gaugeLeft, margin + gaugeHeight + Scaled(6), gaugeWidth, Scaled(40));
    place(keepRecent_, gaugeLeft, margin + gaugeHeight + Scaled(52), gaugeWidth, Scaled(40));
    place(keptRecent_, gaugeLeft + Scaled(18), margin + gaugeHeight + Scaled(94), gaugeWidth - Scaled(18), Scaled(40));
    place(progressBar_, margin, progressTop, width - 2 * margin, progressHeight);
    place(status_, margin, buttonsTop + (buttonHeight - Scaled(18)) / 2, scanLeft - gap - margin, Scaled(18));
    place(scan_, scanLeft, buttonsTop, buttonWidth, buttonHeight);
    place(clean_, cleanLeft, buttonsTop, buttonWidth, buttonHeight);
    place(cancel_, cancelLeft, buttonsTop, buttonWidth, buttonHeight);
    if (positions != nullptr) {
        (void)EndDeferWindowPos(positions);
    }
}

void TuneWindow::SetStatus(const std::wstring& text)
{
    (void)SetWindowTextW(status_, text.c_str());
}

void TuneWindow::SetWorking(bool working)
{
    EnableWindow(scan_, !working);
    EnableWindow(clean_, !working && AllFound());  // the question names what a whole scan found
    EnableWindow(cancel_, working);
    EnableWindow(keepRecent_, !working);
    // Keep the keyboard focus on a button that can be pressed.
    const HWND focus = GetFocus();
    // Disabling the focused control would leave key presses with nowhere useful to go. The buttons
    // are switched above first, so the one chosen here is already enabled.
    if (focus == nullptr || !IsWindowEnabled(focus)) {
        SetFocus(working ? cancel_ : scan_);
    }
}

bool TuneWindow::AllFound() const
{
    // Looks at the categories alone. An application without a size does not hold back a clean; it
    // counts as 0 in the totals.
    return std::all_of(figures_.begin(), figures_.end(), [](const Figures& figures) { return figures.found.has_value(); });
}

// What a clean of the ticked rows would take, by the last scan.
std::uint64_t TuneWindow::FoundTotal() const
{
    std::uint64_t total = 0;
    // The ticks are read anew, so the total follows changes made since the scan without measuring
    // again.
    for (const int row : TickedRows(list_, static_cast<int>(figures_.size()))) {
        total += figures_[row].found.value_or(0);
    }
    for (const int row : TickedApplicationRows()) {
        total += appFigures_[row].found.value_or(0);
    }
    return total;
}

void TuneWindow::ShowFigures()
{
    for (int row = 0; row < static_cast<int>(figures_.size()); ++row) {
        const Figures& figures = figures_[row];
        SetListText(list_, row, 1, figures.found ? ReadableSize(*figures.found) : L"");
        // For a category, after is what the clean left behind, so the freed size needs both
        // measurements and stays blank after a scan.
        SetListText(list_, row, 2, figures.found && figures.after ? FreedText(*figures.found, *figures.after) : L"");
    }
    // An application's freed figure is what its clean deleted; the Recycle
    // Bin's figures say how many deleted things they hold.
    for (int row = 0; row < static_cast<int>(appFigures_.size()); ++row) {
        const Figures& figures = appFigures_[row];
        SetListText(appList_, row, 1, figures.found ? ReadableSize(*figures.found) + ItemsNote(figures.foundItems) : L"");
        SetListText(appList_, row, 2, figures.after ? ReadableSize(*figures.after) + ItemsNote(figures.freedItems) : L"");
    }
}

// The applications that apply here, grouped as the rules group them; those
// that run by default ticked.
void TuneWindow::FillApplications()
{
    if (applications_ == nullptr) {
        return;
    }
    // Inserting and ticking rows sends LVN_ITEMCHANGED straight back to this window; the flag
    // keeps OnApplicationChanged from treating those as the user's ticks.
    filling_ = true;
    (void)SendMessageW(appList_, LVM_ENABLEGROUPVIEW, TRUE, 0);
    std::vector<std::wstring> groups;
    for (const Application& application : applications_->Entries()) {
        if (!application.detected) {
            continue;
        }
        // Compares with the last group alone, so entries of one group must stand next to each
        // other; a group that comes back later would get a second header.
        if (groups.empty() || groups.back() != application.group) {
            groups.push_back(application.group);
            LVGROUP group = {};
            group.cbSize = sizeof group;
            group.mask = LVGF_HEADER | LVGF_GROUPID;
            group.pszHeader = const_cast<wchar_t*>(groups.back().c_str());
            // Ids count from 1 in order of insertion, so the newest group's id equals the number
            // of groups, which the items below use to join it.
            group.iGroupId = static_cast<int>(groups.size());
            (void)SendMessageW(appList_, LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&group));
        }
        const std::wstring label = application.warning ? application.name + L" (!)" : application.name;
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_GROUPID;
        // Undetected applications get no row, so the row number is taken from appRows_ and not
        // from the position among the entries. The two must grow together, as the row is later
        // used as an index.
        item.iItem = static_cast<int>(appRows_.size());
        item.iGroupId = static_cast<int>(groups.size());
        item.pszText = const_cast<wchar_t*>(label.c_str());
        const auto row = static_cast<int>(SendMessageW(appList_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        SetTicked(appList_, row, RunsByDefault(application));
        // Keeps a pointer into the list of entries, which therefore must stay in place for as long
        // as this window uses its rows.
        appRows_.push_back(&application);
    }
    appFigures_.assign(appRows_.size(), Figures{});
    filling_ = false;
}

std::vector<int> TuneWindow::TickedApplicationRows() const
{
    return TickedRows(appList_, static_cast<int>(appRows_.size()));
}

// Turns list rows into the category numbers the worker takes, keeping their order.
std::vector<JunkCategory> TuneWindow::RowsCategories(const std::vector<int>& rows)
{
    std::vector<JunkCategory> categories;
    for (const int row : rows) {
        categories.push_back(kCategoryNames[row].number);
    }
    return categories;
}

std::vector<const Application*> TuneWindow::RowsApplications(const std::vector<int>& rows) const
{
    std::vector<const Application*> chosen;
    for (const int row : rows) {
        chosen.push_back(appRows_[row]);
    }
    return chosen;
}

// Ticking an application that carries a warning shows the warning.
void TuneWindow::OnApplicationChanged(const NMLISTVIEW& change)
{
    // The notification also arrives for selection and focus changes. A warning is due when the box
    // goes from another state to ticked, so the old and new images are compared. The row is
    // checked because a list view reports -1 when a change applies to the whole list.
    const bool nowTicked = (change.uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
    const bool wasTicked = (change.uOldState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
    if (filling_ || !(change.uChanged & LVIF_STATE) || !nowTicked || wasTicked || change.iItem < 0 ||
        change.iItem >= static_cast<int>(appRows_.size())) {
        return;
    }
    const Application& application = *appRows_[change.iItem];
    if (application.warning) {
        SetStatus(application.name + L": " + *application.warning);
    }
}

void TuneWindow::OnApplicationsDone(const ApplicationsResult& result)
{
    // Results come in the order the job was given its applications, so entry i belongs to row
    // runRows_[i]: with rows 0 and 3 running, the second result goes to row 3. The second bound
    // covers a result with fewer entries than were asked for.
    for (std::size_t i = 0; i < runRows_.size() && i < result.figures.size(); ++i) {
        Figures& figures = appFigures_[runRows_[i]];
        const std::uint64_t items = i < result.binItems.size() ? result.binItems[i] : 0;
        if (job_ == CleanerWorker::Job::Scan) {
            figures.found = result.figures[i].bytes;
            figures.foundItems = items;
            figures.after.reset();
        } else {
            // Unlike a category's closing size, this is the amount deleted, and found keeps the
            // scan's value. ShowFigures and OnFinished depend on that difference.
            figures.after = result.figures[i].bytes;  // freed
            figures.freedItems = items;
        }
    }
    registryBackup_ = result.registryBackup;
    ShowFigures();
}

void TuneWindow::StartScan()
{
    // Enter can ask for a scan by way of IDOK whatever the state of the button, so the check is
    // made here too.
    if (worker_.Running()) {
        return;
    }
    // A scan measures every row, ticked or not, so that the choice is made knowing the sizes.
    job_ = CleanerWorker::Job::Scan;
    // Old sizes go before SetWorking and before the first result, so a scan that stops early
    // leaves gaps instead of stale numbers, and AllFound keeps Clean disabled.
    figures_ = {};
    appFigures_.assign(appRows_.size(), Figures{});
    // Must be the same rows, in the same order, as those given to Start below, because
    // OnApplicationsDone matches results by position.
    runRows_ = AllRows(static_cast<int>(appRows_.size()));
    const std::vector<int> categoryRows = AllRows(static_cast<int>(figures_.size()));
    ShowFigures();
    categoriesDone_ = 0;
    (void)SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(categoryRows.size()));
    (void)SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
    SetStatus(L"Scanning...");
    SetWorking(true);
    worker_.Start(job_, window_, RowsCategories(categoryRows), RowsApplications(runRows_), RecentFlag());
}

void TuneWindow::StartClean()
{
    if (worker_.Running() || !AllFound()) {
        return;
    }
    registryBackup_.reset();
    runRows_ = TickedApplicationRows();
    // Taken once, before the question, and used again for Start, so what is cleaned is what the
    // question listed.
    const std::vector<int> categoryRows = TickedRows(list_, static_cast<int>(figures_.size()));
    if (categoryRows.empty() && runRows_.empty()) {
        SetStatus(L"Nothing is ticked: tick the categories and applications to clean.");
        return;
    }
    std::wstring question = L"Delete the junk the last scan found?\n\n";
    for (const int row : categoryRows) {
        question += std::wstring(kCategoryNames[row].title) + L": " + ReadableSize(figures_[row].found.value_or(0)) + L"\n";
    }
    std::uint64_t applicationsFound = 0;
    std::wstring warnings;
    for (const int row : runRows_) {
        applicationsFound += appFigures_[row].found.value_or(0);
        if (appRows_[row]->warning) {
            warnings += L"\n" + appRows_[row]->name + L": " + *appRows_[row]->warning;
        }
    }
    question += L"Applications (" + std::to_wstring(runRows_.size()) + L" ticked): " + ReadableSize(applicationsFound) +
                L"\n" + warnings + L"\nIn all: " + ReadableSize(FoundTotal()) +
                L". Deleted files do not go to the Recycle Bin; files in use are left alone. "
                L"History also clears the recently used lists and typed addresses." +
                (RecentFlag() != 0 ? L" Temporary files from the last 24 hours stay." : L"");
    // No is the default button, so an Enter pressed by habit deletes nothing. The box disables
    // this window while it is open, which keeps ticks and the checkbox as the question described
    // them.
    if (MessageBoxW(window_, question.c_str(), L"Clean", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    job_ = CleanerWorker::Job::Clean;
    categoriesDone_ = 0;
    (void)SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(categoryRows.size()));
    (void)SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
    for (Figures& figures : figures_) {
        figures.after.reset();  // an unticked category keeps no freed figure of an earlier clean
    }
    for (Figures& figures : appFigures_) {
        figures.after.reset();
    }
    ShowFigures();
    SetStatus(L"Cleaning...");
    SetWorking(true);
    worker_.Start(job_, window_, RowsCategories(categoryRows), RowsApplications(runRows_), RecentFlag());
}

void TuneWindow::OnProgress()
{
    // The message brings no figures of its own; they are read from the worker when it is handled.
    // Category 0 stands for the applications and 1 to 5 for the categories, so other values are
    // dropped before NameOf is asked.
    const WorkerProgress progress = worker_.Progress();
    // A report queued before a cancel or a close must not hide what the status says now.
    if (worker_.Cancelling() || progress.category < 0 || progress.category > 5) {
        return;
    }
    const bool scanning = job_ == CleanerWorker::Job::Scan;
    const std::wstring what = progress.category == 0 ? L"applications" : NameOf(progress.category).title;
    SetStatus(std::wstring(scanning ? L"Scanning " : L"Cleaning ") + what + L": " +
              std::to_wstring(progress.items) + L" items, " + ReadableSize(progress.bytes) +
              (scanning ? L" found" : L" freed") + L" in " + progress.location);
}

void TuneWindow::OnCategoryDone(const CategoryResult& result)
{
    Figures& figures = figures_[result.category - 1];
    // A clean measures again before it deletes, and that size replaces the scan's, so the freed
    // share compares two measurements of the same run.
    figures.found = result.before;
    figures.after = job_ == CleanerWorker::Job::Clean ? std::optional(result.after) : std::nullopt;
    ShowFigures();
    (void)SendMessageW(progressBar_, PBM_SETPOS, ++categoriesDone_, 0);
}

void TuneWindow::OnFinished(bool cancelled)
{
    // Waiting comes first, so that the window is neither destroyed nor ready for another job while
    // the worker is still ending.
    worker_.Wait();
    if (closing_) {
        DestroyWindow(window_);  // closed while the work was stopping
        return;
    }
    SetWorking(false);
    if (job_ == CleanerWorker::Job::Scan) {
        SetStatus(cancelled ? L"Scan cancelled." : L"Found " + ReadableSize(FoundTotal()) + L" of junk in what is ticked.");
        ShowKept();
        return;
    }
    // The share of the found junk that went away, over what the clean ran (an
    // unticked row has no closing figure); growth counts as nothing freed.
    std::uint64_t found = 0, freed = 0;
    for (const Figures& figures : figures_) {
        if (figures.found && figures.after) {
            found += *figures.found;
            freed += *figures.after < *figures.found ? *figures.found - *figures.after : 0;
        }
    }
    for (const int row : runRows_) {
        const Figures& figures = appFigures_[row];
        if (figures.found && figures.after) {
            found += *figures.found;
            // The two numbers come from different runs, the scan and the clean, and more may have
            // been deleted than the scan saw. Capping at found keeps the share at 100% or below.
            freed += std::min(*figures.found, *figures.after);
        }
    }
    // Multiplying first keeps the fraction that integer division would drop; 64 bits hold the
    // product up to about 184 petabytes freed. With nothing found the share is 0, which avoids
    // dividing by zero.
    const int percent = found == 0 ? 0 : static_cast<int>(freed * 100 / found);
    gaugeView_.ShowPercent(percent);
    SetWindowTextW(gaugeCaption_, (L"Freed by the last clean: " + std::to_wstring(percent) + L"%").c_str());
    ShowKept();
    SetStatus((cancelled ? L"Clean cancelled. Freed " : L"Freed ") + ReadableSize(freed) + L" of the " +
              ReadableSize(found) + L" found." +
              (registryBackup_ ? L" Registry backup: " + *registryBackup_ : std::wstring()));
}

unsigned int TuneWindow::RecentFlag() const
{
    return SendMessageW(keepRecent_, BM_GETCHECK, 0, 0) == BST_CHECKED ? TESSLY_KEEP_RECENT : 0u;
}

// Below the checkbox: what the finished job kept for being recent.
void TuneWindow::ShowKept()
{
    const KeptRecent kept = worker_.Kept();
    // With the box clear no recent files were asked to be kept, so the line is emptied instead of
    // reporting zero.
    const std::wstring text = RecentFlag() == 0 ? L""
                              : L"Kept " + ReadableSize(kept.bytes) + L" in " + std::to_wstring(kept.files) +
                                    (kept.files == 1 ? L" file" : L" files");
    (void)SetWindowTextW(keptRecent_, text.c_str());
}

LRESULT TuneWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // The DPI is read before the controls are made, and ApplyDpi comes after them because it
        // sends each its font and place.
        dpi_ = DpiOf(window_);
        CreateControls();
        ApplyDpi(dpi_);
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = {Scaled(kMinimumWidth), Scaled(kMinimumHeight)};
        return 0;
    }
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        // Resizing sends WM_SIZE, which lays out with the old dpi_; ApplyDpi follows and lays out
        // again with the new one.
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        ApplyDpi(HIWORD(wParam));
        return 0;
    }
    case DM_GETDEFID:
        return MAKELRESULT(kScanButton, DC_HASDEFID);  // Enter scans
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // IDOK and IDCANCEL are what dialog keyboard handling sends for Enter and Esc, so they
        // share the cases of the buttons.
        case IDOK:
        case kScanButton:
            StartScan();
            return 0;
        case kCleanButton:
            StartClean();
            return 0;
        case IDCANCEL:  // Esc
        case kCancelButton:
            if (worker_.Running()) {
                // This just asks for a stop. The buttons change back when kWorkerFinished arrives,
                // and OnProgress stays silent until then, so the text set here is not overwritten
                // by a late report.
                worker_.Cancel();
                SetStatus(L"Cancelling...");
            }
            return 0;
        }
        break;
    case kWorkerProgress:
        OnProgress();
        return 0;
    case kWorkerCategoryDone: {
        // The message hands over ownership of a heap object, so it is wrapped at once and freed
        // when the case ends. The applications' result below works the same way.
        const std::unique_ptr<CategoryResult> result(reinterpret_cast<CategoryResult*>(lParam));
        OnCategoryDone(*result);
        return 0;
    }
    case kWorkerApplicationsDone: {
        const std::unique_ptr<ApplicationsResult> result(reinterpret_cast<ApplicationsResult*>(lParam));
        OnApplicationsDone(*result);
        return 0;
    }
    case kWorkerFinished:
        OnFinished(wParam != 0);
        return 0;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // A notification is sure to begin with NMHDR and no more, so the id and code are checked
        // before it is read as a list view's change.
        if (header->idFrom == kApplicationList && header->code == LVN_ITEMCHANGED) {
            OnApplicationChanged(*reinterpret_cast<const NMLISTVIEW*>(lParam));
        }
        break;
    }
    case WM_CLOSE:
        // Closing cancels the work; the window is destroyed when the library
        // has stopped (a clean still measures what is left) and answers
        // meanwhile, never blocking on the worker.
        closing_ = true;
        if (worker_.Running()) {
            worker_.Cancel();
            EnableWindow(scan_, FALSE);
            EnableWindow(clean_, FALSE);
            EnableWindow(cancel_, FALSE);
            SetStatus(L"Closing when the cleaner has stopped...");
            return 0;
        }
        DestroyWindow(window_);
        return 0;
    case WM_DESTROY: {
        MSG pending;
        // Results still queued would be thrown away with the window and their memory never freed,
        // so they are taken out and deleted here. The range names a single message, which makes
        // the cast of lParam valid.
        while (PeekMessageW(&pending, window_, kWorkerCategoryDone, kWorkerCategoryDone, PM_REMOVE)) {
            const std::unique_ptr<CategoryResult> unused(reinterpret_cast<CategoryResult*>(pending.lParam));
        }
        while (PeekMessageW(&pending, window_, kWorkerApplicationsDone, kWorkerApplicationsDone, PM_REMOVE)) {
            const std::unique_ptr<ApplicationsResult> unused(reinterpret_cast<ApplicationsResult*>(pending.lParam));
        }
        PostQuitMessage(0);
        return 0;
    }
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK TuneWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TuneWindow* self = WindowOwner<TuneWindow>(window, message, lParam);
    // Some messages, such as the first WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no object
    // is tied to the window yet; they get the default handling.
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    self->window_ = window;  // known before CreateWindowExW returns
    return self->Handle(message, wParam, lParam);
}
