#include "cleaner_worker.h"

#include <memory>

#include "categories.h"

void CleanerWorker::Start(Job job, HWND window)
{
    Wait();
    cancel_ = false;
    window_ = window;
    thread_ = std::thread([this, job, window] { Run(job, window); });
}

void CleanerWorker::Wait()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

WorkerProgress CleanerWorker::Progress()
{
    progressPosted_ = false;
    std::lock_guard lock(mutex_);
    return progress_;
}

int __cdecl CleanerWorker::OnProgress(const TesslyProgress* progress, void* context)
{
    auto* self = static_cast<CleanerWorker*>(context);
    constexpr std::size_t kKnownFields = offsetof(TesslyProgress, finished) + sizeof progress->finished;
    if (progress->size >= kKnownFields) {
        std::lock_guard lock(self->mutex_);
        self->progress_ = {progress->category, progress->location, progress->items, progress->bytes};
    }
    if (!self->progressPosted_.exchange(true)) {
        (void)PostMessageW(self->window_, kWorkerProgress, 0, 0);
    }
    return self->cancel_ ? 0 : 1;
}

void CleanerWorker::Run(Job job, HWND window)
{
    for (const CategoryName& name : kCategoryNames) {
        if (cancel_) {
            break;
        }
        int cancelled = 0;
        auto result = std::make_unique<CategoryResult>();
        result->category = name.number;
        if (job == Job::Scan) {
            result->before = cleaner_.scanEx(name.number, TESSLY_PREVIEW, &OnProgress, this, &cancelled);
            result->after = result->before;
        } else {
            const std::uint64_t freed = cleaner_.cleanEx(name.number, TESSLY_PREVIEW, &OnProgress, this, &cancelled);
            // The clean's closing measurement is the library's last figure.
            result->after = cleaner_.scan(0);
            result->before = freed + result->after;
        }
        // A scan cut short has no figure; a clean cancelled while measuring deleted nothing.
        const bool hasFigure = cancelled == 0 || (job == Job::Clean && result->before != result->after);
        if (hasFigure && PostMessageW(window, kWorkerCategoryDone, 0, reinterpret_cast<LPARAM>(result.get()))) {
            (void)result.release();  // the window owns it now
        }
    }
    (void)PostMessageW(window, kWorkerFinished, cancel_ ? 1 : 0, 0);
}
