// The depth-first listing every walk below a judged location goes through.
// It starts from the location's open handle and reaches everything below
// through handles: each subfolder is opened relative to its parent's handle
// and entered only when it is the folder the listing showed (see
// entry_handles.h); no path is ever opened again. The search of every open
// folder lives on the heap, so a tree of any depth costs memory in
// proportion to its depth and never the caller's stack; entry paths (for
// progress and comparisons only) are built in one buffer that grows and
// shrinks with the depth.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "entry_handles.h"
#include "file_finder.h"

class FolderTreeWalk {
public:
    enum class Step {
        Entry,      // Entry() is the next entry of the innermost open folder
        FolderEnd,  // a subfolder entered with Descend is done, listed or not
        Done,       // the top folder is done
    };

    // Lists the folder behind the handle, a judged location named path.
    // Every subfolder is opened with kListFolder and folderAccess. False when
    // it cannot be listed.
    [[nodiscard]] bool Start(UniqueFile folder, const std::wstring& path, ACCESS_MASK folderAccess);
    [[nodiscard]] Step Next();

    // After Step::Entry: the entry, in the order the platform lists it.
    [[nodiscard]] const FileFinder& Entry() const { return open_.back().finder; }
    // After Step::Entry the entry's path (folder, backslash, name); after
    // Step::FolderEnd the finished subfolder's.
    [[nodiscard]] const std::wstring& Path() const { return path_; }
    // After Step::FolderEnd or Step::Done: whether that folder was listed to
    // its end. A listing that could not start or stopped on an error was not,
    // and nor was one left early, so the folder may hold entries never seen.
    [[nodiscard]] bool ListedWhole() const { return listedWhole_; }

    // After Step::Entry: the entry opened relative to its folder, checked to
    // be the object the listing showed.
    [[nodiscard]] OpenedEntry OpenEntry(ACCESS_MASK access) const;
    // After Step::Entry of a folder: opens it as OpenEntry does and, when it
    // is the listed folder, its entries come next, then its FolderEnd (at once
    // when it cannot be listed). False, with nothing to follow, when the name
    // no longer leads to the listed folder.
    [[nodiscard]] bool Descend();
    // The innermost open folder's handle: after Descend, the folder entered.
    [[nodiscard]] HANDLE InnermostFolder() const { return open_.back().finder.Folder(); }
    // Lists no more of the innermost open folder: its end comes next.
    void LeaveFolder();

    // After Step::FolderEnd or Step::Done: the finished folder's handle, held
    // until the next step (opened with the rights its walk was given), for
    // removing it once it is empty.
    [[nodiscard]] HANDLE FinishedFolder() const { return finished_.Folder(); }

private:
    struct OpenFolder {
        FileFinder finder;
        std::size_t pathLength;  // the folder's path: the first pathLength characters of path_
        bool more;               // whether the search still holds an entry
        bool listedWhole;        // false once the listing failed or was left
    };

    std::vector<OpenFolder> open_;
    FileFinder finished_;
    std::wstring path_;
    ACCESS_MASK folderAccess_ = kListFolder;
    bool listedWhole_ = false;
};
