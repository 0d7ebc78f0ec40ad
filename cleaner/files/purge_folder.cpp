#include <vector>

#include "entry_handles.h"
#include "folder_guard.h"
#include "folder_tree_walk.h"
#include "folder_walkers.h"
#include "recent_files.h"
#include "scan_total.h"
#include "walk_progress.h"

namespace {

constexpr ACCESS_MASK kChangeAndDelete = FILE_WRITE_ATTRIBUTES | DELETE;

bool Stopped(const WalkProgress* progress)
{
    return progress != nullptr && progress->Stopped();
}

// The attributes an entry is left with before its deletion is tried. Plain
// entries are not written to.
DWORD ResetForDeleting(HANDLE entry, DWORD attributes)
{
    if ((attributes & kResetBeforeDeleting) != 0 && SetAttributesThrough(entry, FILE_ATTRIBUTE_NORMAL)) {
        return attributes & FILE_ATTRIBUTE_DIRECTORY;
    }
    return attributes;
}

// Deletes what a folder holds, links aside, until the caller cancels, and
// measures it as it lists it: the bytes of every file it meets, deleted or
// not, recent ones kept aside. Each subfolder is emptied entry by entry and
// then removed through its own handle; what cannot be deleted stays, with the
// folders that hold it. After a cancel it goes on listing, deleting nothing,
// so that the measurement covers the whole folder.
std::uint64_t DeleteFolderContents(JudgedFolder folder, WalkProgress* progress, const RecentFiles* keepRecent)
{
    FolderTreeWalk walk;
    if (!walk.Start(std::move(folder.handle), folder.canonical, kChangeAndDelete)) {
        return 0;
    }
    std::uint64_t measured = 0;  // modulo 2^64, as a measurement adds
    // The attributes each open subfolder was left with, for its removal.
    std::vector<DWORD> folderAttributes;
    for (;;) {
        const FolderTreeWalk::Step step = walk.Next();
        if (step == FolderTreeWalk::Step::Done) {
            return measured;
        }
        const bool deleting = !Stopped(progress);
        if (step == FolderTreeWalk::Step::FolderEnd) {
            if (deleting) {
                (void)DeleteThrough(walk.FinishedFolder(), folderAttributes.back());  // one still holding entries stays
                if (progress != nullptr) {
                    progress->Freed(0);
                }
            }
            folderAttributes.pop_back();
            continue;
        }
        const FileFinder& entry = walk.Entry();
        if (entry.IsDots() || entry.IsLink()) {
            continue;
        }
        if (entry.IsDirectory()) {
            const DWORD attributes = entry.Attributes();
            if (!walk.Descend()) {
                if (deleting && progress != nullptr) {
                    progress->Freed(0);  // no longer the listed folder: left alone
                }
                continue;
            }
            folderAttributes.push_back(deleting ? ResetForDeleting(walk.InnermostFolder(), attributes) : attributes);
            continue;
        }
        // A recent file is judged by the listing here and by its own times
        // when it is deleted.
        const std::uint64_t size = entry.Size();
        if (keepRecent != nullptr && keepRecent->Keeps(entry.CreationTime(), entry.LastWriteTime())) {
            if (deleting && progress != nullptr) {
                progress->KeptPurging(size);
            }
            continue;
        }
        measured += size;
        if (!deleting) {
            continue;
        }
        const FileDelete result =
            DeleteListedFile(entry.Folder(), entry.Name(), entry.Attributes(), keepRecent, WhenHeld::LeaveReset);
        if (result == FileDelete::Kept) {
            measured -= size;  // recent by now: kept aside after all
        }
        if (progress == nullptr) {
            continue;
        }
        if (result == FileDelete::Kept) {
            progress->KeptPurging(size);
        } else {
            progress->Freed(result == FileDelete::Deleted ? size : 0);
        }
    }
}

}  // namespace

std::uint64_t PurgeFolder(std::wstring path, WalkProgress* progress, const RecentFiles* keepRecent,
                          const ProtectedFolders* guard)
{
    g_scanTotal = 0;
    std::optional<JudgedFolder> folder = OpenPurgeableFolder(path, guard);
    return folder ? DeleteFolderContents(std::move(*folder), progress, keepRecent) : 0;
}
