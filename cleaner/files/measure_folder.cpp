#include "folder_guard.h"
#include "folder_tree_walk.h"
#include "folder_walkers.h"
#include "recent_files.h"
#include "walk_progress.h"

namespace {

// Measuring clears read-only, hidden and system on purpose: a later purge of
// the same location can then delete what was counted. An entry whose
// attributes are already plain is not written to.
void ResetAttributes(HANDLE entry, DWORD listed)
{
    if ((listed & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL)) != 0) {
        (void)SetAttributesThrough(entry, FILE_ATTRIBUTE_NORMAL);  // one that resists stays as it is
    }
}

}  // namespace

std::uint64_t MeasureFolder(std::wstring path, const MeasureOptions& options)
{
    WalkProgress* const progress = options.progress;
    if (progress != nullptr && progress->Stopped()) {
        return 0;
    }
    // A measurement resets attributes: it reaches only where a purge may.
    const ACCESS_MASK access = options.resetAttributes ? FILE_WRITE_ATTRIBUTES : 0;
    std::optional<JudgedFolder> folder = OpenPurgeableFolder(path, options.guard);
    FolderTreeWalk walk;
    if (!folder || !walk.Start(std::move(folder->handle), folder->canonical, access)) {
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
        if (entry.IsDirectory()) {
            // A subfolder is reset before its own entries are walked; one
            // that is no longer the listed folder is left alone.
            const DWORD listed = entry.Attributes();
            if (!walk.Descend()) {
                if (progress != nullptr) {
                    progress->Measured(0);
                }
            } else if (options.resetAttributes) {
                ResetAttributes(walk.InnermostFolder(), listed);
            }
            continue;
        }
        if (options.keepRecent != nullptr && options.keepRecent->Keeps(entry.CreationTime(), entry.LastWriteTime())) {
            if (progress != nullptr) {
                progress->KeptMeasuring(entry.Size());
            }
            continue;
        }
        if (options.resetAttributes) {
            const OpenedEntry file = walk.OpenEntry(FILE_WRITE_ATTRIBUTES);
            if (file.result == EntryOpen::NotTheListedObject) {
                continue;  // the name now leads elsewhere: not counted
            }
            if (file.handle) {
                ResetAttributes(file.handle.get(), entry.Attributes());
            }
        }
        const std::uint64_t bytes = entry.Size();
        total += bytes;
        if (progress != nullptr) {
            progress->Measured(bytes);
        }
    }
}
