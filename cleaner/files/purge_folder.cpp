#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <vector>

#include "folder_guard.h"
#include "folder_tree_walk.h"
#include "folder_walkers.h"
#include "scan_total.h"
#include "walk_progress.h"

namespace {

constexpr FILEOP_FLAGS kShellDeleteFolder = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
constexpr FILEOP_FLAGS kShellDeleteFile = kShellDeleteFolder | FOF_FILESONLY;

// The shell's delete, for good (no Recycle Bin) and without any window. Never
// handed a link or a folder that may hold one: it would delete the link's
// target. It does not take extended-length paths.
void ShellDelete(const std::wstring& extendedPath, FILEOP_FLAGS flags)
{
    const std::wstring path = PlainPath(extendedPath);
    std::vector<wchar_t> source(path.begin(), path.end());
    source.resize(path.size() + 2, L'\0');  // a list of one name, double-NUL terminated
    SHFILEOPSTRUCTW request = {};
    request.wFunc = FO_DELETE;
    request.pFrom = source.data();
    request.fFlags = flags;
    (void)SHFileOperationW(&request);  // what it cannot delete simply stays
}

// Whether the file is gone, deleted directly or, failing that, by the shell.
bool DeleteFileEntry(const std::wstring& file)
{
    if (DeleteFileW(file.c_str())) {
        return true;
    }
    ShellDelete(file, kShellDeleteFile);
    return GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Read-only blocks a deletion (and, on a folder, the deletion of what it holds
// under Wine); hidden and system are cleared too, so that what resists
// deletion is left with normal attributes. Plain entries are not written to.
constexpr DWORD kResetBeforeDeleting = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool Stopped(const WalkProgress* progress)
{
    return progress != nullptr && progress->Stopped();
}

// Deletes what a folder holds, links aside, until the caller cancels. Each
// subfolder is emptied entry by entry and then removed; the shell gets what a
// direct delete refuses, unless a link lies below it, it was not listed to its
// end (it may hold a link never seen) or the caller cancelled.
void DeleteFolderContents(const std::wstring& folder, WalkProgress* progress)
{
    FolderTreeWalk walk;
    if (!walk.Start(folder)) {
        return;
    }
    // Per open folder: whether a link was met (and left in place) below it.
    std::vector<bool> linkBelow = {false};
    for (;;) {
        const FolderTreeWalk::Step step = walk.Next();
        if (step == FolderTreeWalk::Step::Done) {
            return;
        }
        if (step == FolderTreeWalk::Step::FolderEnd) {
            const bool holdsLink = linkBelow.back();
            linkBelow.pop_back();
            if (!RemoveDirectoryW(walk.Path().c_str()) && !holdsLink && walk.ListedWhole() && !Stopped(progress)) {
                ShellDelete(walk.Path(), kShellDeleteFolder);
            }
            if (holdsLink) {
                linkBelow.back() = true;
            }
            if (progress != nullptr) {
                progress->Freed(0);
            }
            continue;
        }
        const FileFinder& entry = walk.Entry();
        if (entry.IsDots()) {
            continue;
        }
        if (entry.IsLink()) {
            linkBelow.back() = true;
            continue;
        }
        if (Stopped(progress)) {
            walk.LeaveFolder();
            continue;
        }
        if (entry.Attributes() & kResetBeforeDeleting) {
            (void)SetFileAttributesW(walk.Path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        if (entry.IsDirectory()) {
            walk.Descend();
            linkBelow.push_back(false);
            continue;
        }
        const std::uint64_t freed = DeleteFileEntry(walk.Path()) ? entry.Size() : 0;
        if (progress != nullptr) {
            progress->Freed(freed);
        }
    }
}

}  // namespace

void PurgeFolder(std::wstring path, WalkProgress* progress)
{
    g_scanTotal = 0;
    if (Stopped(progress)) {
        return;
    }
    if (const std::optional<std::wstring> folder = PurgeableFolder(path)) {
        DeleteFolderContents(*folder, progress);
    }
}
