#include "folder_guard.h"
#include "folder_tree_walk.h"
#include "folder_walkers.h"
#include "walk_progress.h"

std::uint64_t MeasureFolder(std::wstring path, const MeasureOptions& options)
{
    WalkProgress* const progress = options.progress;
    if (progress != nullptr && progress->Stopped()) {
        return 0;
    }
    // A measurement resets attributes: it reaches only where a purge may.
    const std::optional<std::wstring> folder = PurgeableFolder(path);
    FolderTreeWalk walk;
    if (!folder || !walk.Start(*folder)) {
        return 0;
    }
    std::uint64_t total = 0;  // modulo 2^64, as the size halves add with their carry
    for (;;) {
        const FolderTreeWalk::Step step = walk.Next();
        if (step == FolderTreeWalk::Step::Done) {
            return total;
        }
        if (step == FolderTreeWalk::Step::FolderEnd) {
            // A subfolder counts as one measured entry once all it holds is in.
            if (progress != nullptr) {
                progress->Measured(0);
            }
            continue;
        }
        const FileFinder& entry = walk.Entry();
        if (entry.IsDots() || entry.IsLink()) {
            continue;
        }
        if (progress != nullptr && progress->Stopped()) {
            walk.LeaveFolder();
            continue;
        }
        // Measuring clears read-only, hidden and system on purpose: a later
        // purge of the same location can then delete what was counted. A
        // subfolder is reset before its own entries are walked.
        if (options.resetAttributes) {
            (void)SetFileAttributesW(walk.Path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        if (entry.IsDirectory()) {
            walk.Descend();
            continue;
        }
        const std::uint64_t bytes = entry.Size();
        total += bytes;
        if (progress != nullptr) {
            progress->Measured(bytes);
        }
    }
}
