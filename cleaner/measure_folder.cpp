#include "file_finder.h"
#include "folder_walkers.h"
#include "walk_progress.h"

std::uint64_t MeasureFolder(std::wstring path, const MeasureOptions& options)
{
    // An empty path would list the root of the current drive.
    if (path.empty() || (options.progress != nullptr && options.progress->Stopped())) {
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
        if (options.progress != nullptr && options.progress->Stopped()) {
            break;
        }
        const bool directory = finder.IsDirectory();
        const std::uint64_t bytes = directory ? 0 : finder.Size();
        // A file's path is built only when something is done with it by name.
        if (directory || options.resetAttributes) {
            const std::wstring entry = finder.FilePath();
            // Measuring clears read-only, hidden and system on purpose: a later
            // purge of the same location can then delete what was counted.
            if (options.resetAttributes) {
                (void)SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            }
            if (directory) {
                total += MeasureFolder(entry, options);
            }
        }
        total += bytes;
        if (options.progress != nullptr) {
            options.progress->Measured(bytes);
        }
    }
    return total;
}
