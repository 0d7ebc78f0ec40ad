#include "cleaner_worker.h"

#include <memory>

void CleanerWorker::Start(Job job, HWND window, std::vector<JunkCategory> categories,
                          std::vector<const Application*> chosen, unsigned int flags)
{
    Wait();
    cancel_ = false;
    window_ = window;
    kept_ = {};
    thread_ = std::thread(&CleanerWorker::Run, this, job, window, std::move(categories), std::move(chosen), flags);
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

KeptRecent CleanerWorker::Kept()
{
    std::lock_guard lock(mutex_);
    return kept_;
}

int __cdecl CleanerWorker::OnProgress(const TesslyProgress* progress, void* context)
{
    auto* self = static_cast<CleanerWorker*>(context);
    if (CoversKnownFields(*progress)) {
        std::lock_guard lock(self->mutex_);
        self->progress_ = {progress->category, progress->location, progress->items, progress->bytes};
    }
    {
        std::lock_guard lock(self->mutex_);
        self->kept_.Add(*progress);
    }
    if (!self->progressPosted_.exchange(true)) {
        (void)PostMessageW(self->window_, kWorkerProgress, 0, 0);
    }
    return self->cancel_ ? 0 : 1;
}

void CleanerWorker::Run(Job job, HWND window, const std::vector<JunkCategory>& categories,
                        const std::vector<const Application*>& chosen, unsigned int flags)
{
    for (const JunkCategory category : categories) {
        if (cancel_) {
            break;
        }
        auto result = std::make_unique<CategoryResult>();
        result->category = category;
        bool hasFigure = false;  // a scan cut short has none
        if (job == Job::Scan) {
            int cancelled = 0;
            result->before = cleaner_.scanEx(category, TESSLY_PREVIEW | flags, &OnProgress, this, &cancelled);
            result->after = result->before;
            hasFigure = cancelled == 0;
        } else {
            const CleanOutcome outcome = cleaner_.CleanWithPreview(category, flags, &OnProgress, this);
            result->before = outcome.before;
            result->after = outcome.after;
            hasFigure = outcome.hasFigures;
        }
        if (hasFigure && PostMessageW(window, kWorkerCategoryDone, 0, reinterpret_cast<LPARAM>(result.get()))) {
            (void)result.release();  // the window owns it now
        }
    }
    if (!cancel_ && applications_ != nullptr && !chosen.empty()) {
        auto result = std::make_unique<ApplicationsResult>();
        int cancelled = 0;
        result->figures = job == Job::Scan ? applications_->Scan(chosen, flags, &OnProgress, this, &cancelled)
                                           : applications_->Clean(chosen, flags, &OnProgress, this, &cancelled);
        result->binItems = applications_->LastBinItems(chosen.size());
        if (job == Job::Clean) {
            result->registryBackup = applications_->LastRegistryBackup();
        }
        // A scan cut short would mislead; what a cancelled clean freed is shown.
        if ((cancelled == 0 || job == Job::Clean) &&
            PostMessageW(window, kWorkerApplicationsDone, 0, reinterpret_cast<LPARAM>(result.get()))) {
            (void)result.release();
        }
    }
    (void)PostMessageW(window, kWorkerFinished, cancel_ ? 1 : 0, 0);
}
