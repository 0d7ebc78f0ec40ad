#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cwctype>
#include <vector>

#include "file_finder.h"
#include "folder_walkers.h"
#include "scan_total.h"
#include "walk_progress.h"

namespace {

constexpr FILEOP_FLAGS kShellDeleteFolder = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
constexpr FILEOP_FLAGS kShellDeleteFile = kShellDeleteFolder | FOF_FILESONLY;

// The shell's delete, for good (no Recycle Bin) and without any window. Never
// handed a link or a folder that holds one: it would delete the link's target.
void ShellDelete(const std::wstring& path, FILEOP_FLAGS flags)
{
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

bool DeleteFolderTree(const std::wstring& folder, WalkProgress* progress);

// Read-only blocks a deletion (and, on a folder, the deletion of what it holds
// under Wine); hidden and system are cleared too, so that what resists
// deletion is left with normal attributes. Plain entries are not written to.
constexpr DWORD kResetBeforeDeleting = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Deletes what a folder holds, links aside, until the caller cancels. Returns
// whether a link was met (and left in place) anywhere below it.
bool DeleteFolderContents(const std::wstring& folder, WalkProgress* progress)
{
    FileFinder finder;
    if (!finder.Start(folder)) {
        return false;
    }
    bool holdsLink = false;
    bool more = true;
    while (more) {
        more = finder.Advance();
        if (finder.IsDots()) {
            continue;
        }
        if (finder.IsLink()) {
            holdsLink = true;
            continue;
        }
        if (progress != nullptr && progress->Stopped()) {
            break;
        }
        const std::wstring entry = finder.FilePath();
        if (finder.Attributes() & kResetBeforeDeleting) {
            (void)SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        std::uint64_t freed = 0;
        if (finder.IsDirectory()) {
            holdsLink |= DeleteFolderTree(entry, progress);
        } else if (DeleteFileEntry(entry)) {
            freed = finder.Size();
        }
        if (progress != nullptr) {
            progress->Freed(freed);
        }
    }
    return holdsLink;
}

// Empties and removes a subfolder; the shell gets what a direct delete
// refuses, unless a link lies below or the caller cancelled on the way.
bool DeleteFolderTree(const std::wstring& folder, WalkProgress* progress)
{
    const bool holdsLink = DeleteFolderContents(folder, progress);
    if (!RemoveDirectoryW(folder.c_str()) && !holdsLink && !(progress != nullptr && progress->Stopped())) {
        ShellDelete(folder, kShellDeleteFolder);
    }
    return holdsLink;
}

// The locations come from the caller's environment: a bad value must never
// empty a drive.
bool IsPurgeableFolderPath(const std::wstring& path)
{
    const bool driveAbsolute = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    const bool network = path.rfind(L"\\\\", 0) == 0;
    if (!driveAbsolute && !network) {
        return false;
    }
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'\\') {
        trimmed.pop_back();
    }
    trimmed += L'\\';
    return !PathIsRootW(trimmed.c_str());
}

}  // namespace

void PurgeFolder(std::wstring path, WalkProgress* progress)
{
    g_scanTotal = 0;
    if (IsPurgeableFolderPath(path) && !(progress != nullptr && progress->Stopped())) {
        (void)DeleteFolderContents(path, progress);
    }
}
