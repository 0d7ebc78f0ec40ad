// The depth-first listing both folder walkers go through. The search of every
// open folder lives on the heap, so a tree of any depth costs memory in
// proportion to its depth and never the caller's stack; entry paths are built
// in one buffer that grows and shrinks with the depth.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "file_finder.h"

class FolderTreeWalk {
public:
    enum class Step {
        Entry,      // Entry() is the next entry of the innermost open folder
        FolderEnd,  // a subfolder entered with Descend is done, listed or not
        Done,       // the top folder is done
    };

    // Opens the top folder; false when it cannot be listed.
    [[nodiscard]] bool Start(const std::wstring& folder);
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

    // After Step::Entry of a folder: its entries come next, then its
    // FolderEnd (at once when it cannot be listed).
    void Descend();
    // Lists no more of the innermost open folder: its end comes next.
    void LeaveFolder();

private:
    struct OpenFolder {
        FileFinder finder;
        std::size_t pathLength;  // the folder's path: the first pathLength characters of path_
        bool more;               // whether the search still holds an entry
        bool listedWhole;        // false once the listing failed or was left
    };

    std::vector<OpenFolder> open_;
    std::wstring path_;
    bool listedWhole_ = false;
};
