// Runs a scan or a clean of the chosen categories, then of the chosen
// applications, on a thread of its own, so that the window stays responsive,
// and tells the window how it goes through posted messages. The library's
// progress callback runs on this thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "applications.h"
#include "libraries.h"

// Posted to the window: a new progress report (read it with Progress()).
inline constexpr UINT kWorkerProgress = WM_APP + 1;
// Posted to the window: one category done; lParam is a CategoryResult* the window deletes.
inline constexpr UINT kWorkerCategoryDone = WM_APP + 2;
// Posted to the window: all done or cancelled; wParam is nonzero after a cancel.
inline constexpr UINT kWorkerFinished = WM_APP + 3;
// Posted to the window: the applications done; lParam is an ApplicationsResult* the window deletes.
inline constexpr UINT kWorkerApplicationsDone = WM_APP + 4;

struct ApplicationsResult {
    std::vector<TesslyRuleFigures> figures;  // one per chosen application, in its order
    std::vector<std::uint64_t> binItems;     // the Recycle Bin's items each found or deleted
    std::optional<std::wstring> registryBackup;  // a clean's restore file of the registry items it deleted
};

struct CategoryResult {
    JunkCategory category;
    std::uint64_t before;  // what the category held (the scan's figure, or the clean's first measurement)
    std::uint64_t after;   // a clean's closing measurement; before for a scan
};

struct WorkerProgress {
    JunkCategory category = 0;  // 0: the applications
    std::wstring location;
    std::uint64_t items = 0;
    std::uint64_t bytes = 0;
};

class CleanerWorker {
public:
    enum class Job { Scan, Clean };

    CleanerWorker(const LoadedCleaner& cleaner, const Applications* applications)
        : cleaner_(cleaner), applications_(applications)
    {
    }
    CleanerWorker(const CleanerWorker&) = delete;
    CleanerWorker& operator=(const CleanerWorker&) = delete;
    ~CleanerWorker() { CancelAndWait(); }

    // categories: those to run, in order; chosen: the applications to run
    // after them; flags: TESSLY_KEEP_RECENT or 0.
    void Start(Job job, HWND window, std::vector<JunkCategory> categories, std::vector<const Application*> chosen,
               unsigned int flags);
    [[nodiscard]] bool Running() const { return thread_.joinable(); }
    // Asks the library to stop at its next entry.
    void Cancel() { cancel_ = true; }
    [[nodiscard]] bool Cancelling() const { return cancel_; }
    // Waits for the thread (after kWorkerFinished, or to stop it on closing).
    void Wait();
    void CancelAndWait()
    {
        Cancel();
        Wait();
    }
    [[nodiscard]] WorkerProgress Progress();
    // What the job kept for being recent (after kWorkerFinished).
    [[nodiscard]] KeptRecent Kept();

private:
    static int __cdecl OnProgress(const TesslyProgress* progress, void* context);
    void Run(Job job, HWND window, const std::vector<JunkCategory>& categories,
             const std::vector<const Application*>& chosen, unsigned int flags);

    const LoadedCleaner& cleaner_;
    const Applications* applications_;
    std::thread thread_;
    std::atomic<bool> cancel_ = false;
    std::atomic<bool> progressPosted_ = false;  // one progress message in the queue at a time
    std::mutex mutex_;
    WorkerProgress progress_;
    KeptRecent kept_;
    HWND window_ = nullptr;
};
