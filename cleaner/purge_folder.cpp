#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cwctype>
#include <vector>

#include "file_finder.h"
#include "folder_walkers.h"
#include "scan_total.h"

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

void DeleteFileEntry(const std::wstring& file)
{
    if (!DeleteFileW(file.c_str())) {
        ShellDelete(file, kShellDeleteFile);
    }
}

bool DeleteFolderTree(const std::wstring& folder);

// Deletes what a folder holds, links aside. Returns whether a link was met
// (and left in place) anywhere below it.
bool DeleteFolderContents(const std::wstring& folder)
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
        const std::wstring entry = finder.FilePath();
        (void)SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (finder.IsDirectory()) {
            holdsLink |= DeleteFolderTree(entry);
        } else {
            DeleteFileEntry(entry);
        }
    }
    return holdsLink;
}

// Empties and removes a subfolder; the shell gets what a direct delete
// refuses, unless a link lies below.
bool DeleteFolderTree(const std::wstring& folder)
{
    const bool holdsLink = DeleteFolderContents(folder);
    if (!RemoveDirectoryW(folder.c_str()) && !holdsLink) {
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

void PurgeFolder(std::wstring path)
{
    g_scanTotal = 0;
    if (IsPurgeableFolderPath(path)) {
        (void)DeleteFolderContents(path);
    }
}
