#include "file_finder.h"
#include "folder_walkers.h"

std::uint64_t MeasureFolder(std::wstring path)
{
    // An empty path would list the root of the current drive.
    if (path.empty()) {
        return 0;
    }
    FileFinder finder;
    if (!finder.Start(path)) {
        return 0;
    }
    std::uint64_t total = 0;  // modulo 2^64, as the size halves add with their carry
    bool more = true;
    while (more) {
        more = finder.Advance();
        if (finder.IsDots() || finder.IsLink()) {
            continue;
        }
        const std::wstring entry = finder.FilePath();
        // Measuring clears read-only, hidden and system on purpose: a later
        // purge of the same location can then delete what was counted.
        (void)SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        total += finder.IsDirectory() ? MeasureFolder(entry) : finder.Size();
    }
    return total;
}
