#include <vector>

#include "entry_handles.h"
#include "folder_guard.h"
#include "folder_tree_walk.h"
#include "folder_walkers.h"
#include "recent_files.h"
#include "scan_total.h"
#include "walk_progress.h"

namespace {

// Read-only blocks a deletion (and, on a folder, the deletion of what it holds
// under Wine); hidden and system are cleared too, so that what resists
// deletion is left with normal attributes. Plain entries are not written to.
constexpr DWORD kResetBeforeDeleting = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr ACCESS_MASK kChangeAndDelete = FILE_WRITE_ATTRIBUTES | DELETE;

bool Stopped(const WalkProgress* progress)
{
    return progress != nullptr && progress->Stopped();
}

// The attributes an entry is left with before its deletion is tried.
DWORD ResetForDeleting(HANDLE entry, DWORD attributes)
{
    if ((attributes & kResetBeforeDeleting) != 0 && SetAttributesThrough(entry, FILE_ATTRIBUTE_NORMAL)) {
        return attributes & FILE_ATTRIBUTE_DIRECTORY;
    }
    return attributes;
}

// Whether the listed file is gone, deleted through its own handle. A file
// that another holder keeps from deletion still has its attributes reset; one
// whose name now leads elsewhere is left alone.
bool DeleteListedFile(const FolderTreeWalk& walk)
{
    const DWORD attributes = walk.Entry().Attributes();
    OpenedEntry file = walk.OpenEntry(kChangeAndDelete);
    if (file.result == EntryOpen::Refused && (attributes & kResetBeforeDeleting) != 0) {
        file = walk.OpenEntry(FILE_WRITE_ATTRIBUTES);
        if (file.handle) {
            (void)ResetForDeleting(file.handle.get(), attributes);
        }
        return false;
    }
    if (!file.handle) {
        return false;
    }
    return DeleteThrough(file.handle.get(), ResetForDeleting(file.handle.get(), attributes));
}

// Deletes what a folder holds, links aside, until the caller cancels. Each
// subfolder is emptied entry by entry and then removed through its own
// handle; what cannot be deleted stays, with the folders that hold it.
void DeleteFolderContents(JudgedFolder folder, WalkProgress* progress, const RecentFiles* keepRecent)
{
    FolderTreeWalk walk;
    if (!walk.Start(std::move(folder.handle), folder.canonical, kChangeAndDelete)) {
        return;
    }
    // The attributes each open subfolder was left with, for its removal.
    std::vector<DWORD> folderAttributes;
    for (;;) {
        const FolderTreeWalk::Step step = walk.Next();
        if (step == FolderTreeWalk::Step::Done) {
            return;
        }
        if (step == FolderTreeWalk::Step::FolderEnd) {
            (void)DeleteThrough(walk.FinishedFolder(), folderAttributes.back());  // one still holding entries stays
            folderAttributes.pop_back();
            if (progress != nullptr) {
                progress->Freed(0);
            }
            continue;
        }
        const FileFinder& entry = walk.Entry();
        if (entry.IsDots() || entry.IsLink()) {
            continue;
        }
        if (Stopped(progress)) {
            walk.LeaveFolder();
            continue;
        }
        if (entry.IsDirectory()) {
            const DWORD attributes = entry.Attributes();
            if (!walk.Descend()) {
                if (progress != nullptr) {
                    progress->Freed(0);  // no longer the listed folder: left alone
                }
                continue;
            }
            folderAttributes.push_back(ResetForDeleting(walk.InnermostFolder(), attributes));
            continue;
        }
        if (keepRecent != nullptr && keepRecent->Keeps(entry.CreationTime(), entry.LastWriteTime())) {
            if (progress != nullptr) {
                progress->KeptPurging(entry.Size());
            }
            continue;
        }
        const std::uint64_t freed = DeleteListedFile(walk) ? entry.Size() : 0;
        if (progress != nullptr) {
            progress->Freed(freed);
        }
    }
}

}  // namespace

void PurgeFolder(std::wstring path, WalkProgress* progress, const RecentFiles* keepRecent,
                 const ProtectedFolders* guard)
{
    g_scanTotal = 0;
    if (Stopped(progress)) {
        return;
    }
    if (std::optional<JudgedFolder> folder = OpenPurgeableFolder(path, guard)) {
        DeleteFolderContents(std::move(*folder), progress, keepRecent);
    }
}
