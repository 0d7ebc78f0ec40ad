// KorvaneTune's one window: the five categories in a list view (size found,
// size freed), the applications the cleaning rules find here in a second one,
// both with checkboxes (a scan measures every row, a clean runs the ticked ones), Scan, Clean and Cancel, a progress bar and a status line
// fed by the cleaner's progress reports, and the gauge showing the share of
// the found junk the last clean freed.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "../common/unique_handle.h"
#include "applications.h"
#include "cleaner_worker.h"
#include "control_ids.h"
#include "gauge_view.h"
#include "libraries.h"

using UniqueFont = Unique<HFONT, &::DeleteObject, 0>;

class TuneWindow {
public:
    // applications: null when the rules could not be opened.
    TuneWindow(const LoadedCleaner& cleaner, const LoadedGauge& gauge, const Applications* applications)
        : gauge_(gauge), applications_(applications), worker_(cleaner, applications)
    {
    }

    [[nodiscard]] static bool Register(HINSTANCE instance);
    [[nodiscard]] HWND Create(HINSTANCE instance, int show);
    [[nodiscard]] HWND Window() const { return window_; }

private:
    struct Figures {
        std::optional<std::uint64_t> found;  // by the last scan, or the last clean's first measurement
        std::optional<std::uint64_t> after;  // the last clean's closing measurement
        std::uint64_t foundItems = 0;        // the Recycle Bin's items the last scan found
        std::uint64_t freedItems = 0;        // and the last clean deleted
    };

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    void ApplyDpi(UINT dpi);
    void Layout();
    int Scaled(int value) const { return MulDiv(value, dpi_, 96); }

    void StartScan();
    void StartClean();
    void OnProgress();
    void OnCategoryDone(const CategoryResult& result);
    void FillApplications();
    void OnApplicationChanged(const NMLISTVIEW& change);
    void OnApplicationsDone(const ApplicationsResult& result);
    [[nodiscard]] std::vector<int> TickedApplicationRows() const;
    [[nodiscard]] static std::vector<JunkCategory> RowsCategories(const std::vector<int>& rows);
    [[nodiscard]] std::vector<const Application*> RowsApplications(const std::vector<int>& rows) const;
    void OnFinished(bool cancelled);
    void SetWorking(bool working);
    void ShowFigures();
    void SetStatus(const std::wstring& text);
    [[nodiscard]] std::uint64_t FoundTotal() const;
    [[nodiscard]] bool AllFound() const;
    [[nodiscard]] unsigned int RecentFlag() const;
    void ShowKept();

    const LoadedGauge& gauge_;
    const Applications* applications_;
    CleanerWorker worker_;
    CleanerWorker::Job job_ = CleanerWorker::Job::Scan;
    std::array<Figures, 5> figures_;  // by category, 1 to 5
    std::vector<const Application*> appRows_;  // the applications list's rows
    std::vector<Figures> appFigures_;          // by row
    std::vector<int> runRows_;                 // the rows the running job covers
    std::optional<std::wstring> registryBackup_;  // of the last clean
    bool filling_ = false;                     // rows are being added: no warnings shown
    int categoriesDone_ = 0;
    bool closing_ = false;

    HWND window_ = nullptr;
    HWND list_ = nullptr;
    HWND appList_ = nullptr;
    HWND scan_ = nullptr;
    HWND clean_ = nullptr;
    HWND cancel_ = nullptr;
    HWND progressBar_ = nullptr;
    HWND status_ = nullptr;
    HWND gaugeCaption_ = nullptr;
    HWND keepRecent_ = nullptr;
    HWND keptRecent_ = nullptr;
    GaugeView gaugeView_;
    UINT dpi_ = 96;
    UniqueFont font_;
};
