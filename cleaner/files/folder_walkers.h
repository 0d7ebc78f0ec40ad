// The two folder walkers every junk location goes through. Neither follows a
// link: a symbolic link or junction below the folder counts 0 bytes, keeps its
// attributes and is never deleted, nor is anything it leads to.
#pragma once

#include <cstdint>
#include <string>

class ProtectedFolders;
class RecentFiles;
class WalkProgress;

struct MeasureOptions {
    // Clears read-only, hidden and system on everything measured (so that a
    // later purge can delete it); a preview leaves every attribute alone.
    bool resetAttributes = true;
    // Told of every entry; a cancel stops the walk. None: the walk runs through.
    WalkProgress* progress = nullptr;
    // Files it keeps (in a temporary folder) are neither counted nor changed.
    const RecentFiles* keepRecent = nullptr;
    // The caller's protected folders, made once for a call over many
    // locations; none: made for each folder.
    const ProtectedFolders* guard = nullptr;
};

// Both open the folder once, judge where that handle really is, and refuse a
// folder a clean must not empty (see folder_guard.h): it counts 0 and nothing
// in it is touched. Below it they reach every name the file system holds
// through handles (folder_tree_walk.h): a folder whose name no longer leads
// to what the listing showed is neither entered, changed nor deleted, nor is
// a file a measurement would change. A purge deletes the file it finds by a
// listed name in a folder it entered (see DeleteListedFile).

// Bytes of all files below the folder, descending into subfolders; 0 when it
// cannot be listed or is refused. A stopped walk returns what it counted so far.
[[nodiscard]] std::uint64_t MeasureFolder(std::wstring path, const MeasureOptions& options = {});

// Deletes everything inside the folder and keeps the folder itself; an entry
// with read-only, hidden or system set is reset to normal first. What cannot
// be deleted stays, with the folders that hold it, and so does a file
// keepRecent keeps. Sets g_scanTotal to 0 first. A cancel stops the deleting
// between entries. Returns what a preview measurement with the same
// keepRecent would have found, each file measured as the walk lists it, the
// rest of the folder listed after a cancel: so a clean needs no measurement
// of its own before it. guard: as MeasureOptions' one.
std::uint64_t PurgeFolder(std::wstring path, WalkProgress* progress = nullptr, const RecentFiles* keepRecent = nullptr,
                          const ProtectedFolders* guard = nullptr);
