// The category exports: the classic scan and clean of one junk category, and
// the extended ones with progress, cancel and preview.
#include <cstdint>
#include <mutex>
#include <optional>

#include "../categories/junk_categories.h"
#include "../files/recent_files.h"
#include "../files/scan_total.h"
#include "../files/walk_progress.h"
#include "export_lock.h"
#include "korvane_sc.h"

namespace {

unsigned long long ScanWithOptions(JunkCategory number, const MeasureOptions& options)
{
    try {
        ScanCategory(number, options);
    } catch (...) {
        // Out of memory: the figure so far stands; there is no error channel.
    }
    return g_scanTotal;
}

// The bytes before the clean minus those after, modulo 2^64 (a location that
// grew meanwhile wraps). The classic clean measures, purges, measures again.
// measureWhilePurging: the purge's own walk measures each file as it lists it
// (the history traces, which it does not measure, still have their scan).
unsigned long long CleanWithMeasurements(JunkCategory number, const MeasureOptions& measure, bool measureWhilePurging)
{
    WalkProgress* progress = measure.progress;
    const bool measureFirst = !measureWhilePurging || number == JunkHistory;
    unsigned long long before = measureFirst ? ScanWithOptions(number, measure) : 0;
    if (measureFirst && progress != nullptr && progress->Cancelled()) {
        return 0;  // cancelled before anything was deleted
    }
    std::optional<std::uint64_t> listed;
    try {
        listed = CleanCategory(number, progress, measure.keepRecent);
    } catch (...) {
        // Out of memory: what was deleted so far shows in the closing measurement.
    }
    // The closing measurement runs whole, even after a cancel: the result must
    // say what is left.
    if (progress != nullptr) {
        progress->RunToEnd();
    }
    const unsigned long long after = ScanWithOptions(number, measure);
    if (!measureFirst) {
        if (!listed) {
            return 0;  // no category, or a purge cut short: nothing measured to compare with
        }
        before = *listed;
    }
    return before - after;
}

// The extended exports' common frame: the flags checked, the lock held, the
// progress made and finished, the cancel told.
template <typename Work>
unsigned long long RunExtended(JunkCategory number, unsigned int flags, WalkProgress::Counting counting,
                               TesslyProgressCallback callback, void* context, int* cancelled, Work work)
{
    if (cancelled != nullptr) {
        *cancelled = 0;
    }
    // A newer caller asking for something this library lacks must not get a
    // different operation; a call from inside a callback must not re-enter.
    if ((flags & ~(TESSLY_PREVIEW | TESSLY_KEEP_RECENT)) != 0 || WalkProgress::InCallback()) {
        return 0;
    }
    std::lock_guard lock(g_exportLock);
    WalkProgress progress(number, counting, callback, context);
    const RecentFiles recent = RecentFiles::EndingNow();
    const unsigned long long result = work(MeasureOptions{(flags & TESSLY_PREVIEW) == 0, &progress,
                                                          (flags & TESSLY_KEEP_RECENT) != 0 ? &recent : nullptr});
    progress.Finish();
    if (cancelled != nullptr) {
        *cancelled = progress.Cancelled() ? 1 : 0;
    }
    return result;
}

}  // namespace

// A call from inside a progress callback would re-enter the running call on
// the same thread and corrupt its total: every export then does nothing.
extern "C" unsigned long long __cdecl TesslyScanForFiles(JunkCategory number)
{
    if (WalkProgress::InCallback()) {
        return 0;
    }
    std::lock_guard lock(g_exportLock);
    return ScanWithOptions(number, MeasureOptions{});
}

extern "C" unsigned long long __cdecl TesslyCleanFiles(JunkCategory number)
{
    if (WalkProgress::InCallback()) {
        return 0;
    }
    std::lock_guard lock(g_exportLock);
    return CleanWithMeasurements(number, MeasureOptions{}, false);
}

extern "C" unsigned long long __cdecl TesslyScanForFilesEx(JunkCategory number, unsigned int flags,
                                                           TesslyProgressCallback callback, void* context,
                                                           int* cancelled)
{
    return RunExtended(number, flags, WalkProgress::Counting::Measured, callback, context, cancelled,
                       [&](const MeasureOptions& options) { return ScanWithOptions(number, options); });
}

extern "C" unsigned long long __cdecl TesslyCleanFilesEx(JunkCategory number, unsigned int flags,
                                                         TesslyProgressCallback callback, void* context,
                                                         int* cancelled)
{
    return RunExtended(number, flags, WalkProgress::Counting::Freed, callback, context, cancelled,
                       [&](const MeasureOptions& options) { return CleanWithMeasurements(number, options, true); });
}
