/*
 * Walks a folder tree without recursion, on a stack of open searches that share one path buffer.
 * Next hands out an entry of the innermost search; Descend pushes the folder just handed out, so
 * it must come before the following Next. A search that has ended moves to finished_, whose handle
 * stays open for one more step.
 */
#include "folder_tree_walk.h"

#include <utility>

bool FolderTreeWalk::Start(UniqueFile folder, const std::wstring& path, ACCESS_MASK folderAccess)
{
    open_.clear();
    finished_ = FileFinder();
    path_ = path;
    folderAccess_ = kListFolder | folderAccess;
    FileFinder finder;
    if (!finder.Start(std::move(folder))) {
        return false;
    }
    open_.push_back({std::move(finder), path_.size(), true, true});
    return true;
}

FolderTreeWalk::Step FolderTreeWalk::Next()
{
    finished_ = FileFinder();  // the last finished folder's handle is closed
    if (open_.empty()) {
        return Step::Done;
    }
    OpenFolder& innermost = open_.back();
    if (innermost.more) {
        // The finder works one entry ahead: the last entry comes with more == false.
        innermost.more = innermost.finder.Advance();
        // The entry already held is still handed out; the failure only shows in ListedWhole at the
        // folder's end.
        if (!innermost.more && innermost.finder.Failed()) {
            innermost.listedWhole = false;
        }
        path_.resize(innermost.pathLength);
        path_ += L'\\';
        path_ += innermost.finder.Name();
        return Step::Entry;
    }
    path_.resize(innermost.pathLength);
    listedWhole_ = innermost.listedWhole;
    finished_ = std::move(innermost.finder);
    open_.pop_back();
    return open_.empty() ? Step::Done : Step::FolderEnd;
}

void FolderTreeWalk::LeaveFolder()
{
    open_.back().more = false;
    open_.back().listedWhole = false;
}

OpenedEntry FolderTreeWalk::OpenEntry(ACCESS_MASK access) const
{
    const FileFinder& entry = Entry();
    return OpenListedEntry(entry.Folder(), entry.Name(), entry.FileId(), entry.IsDirectory(), access);
}

bool FolderTreeWalk::Descend()
{
    OpenedEntry folder = OpenEntry(folderAccess_);
    // Without DELETE the folder can still be walked, but not removed through this handle.
    if (folder.result == EntryOpen::Refused && (folderAccess_ & DELETE) != 0) {
        folder = OpenEntry(folderAccess_ & ~DELETE);  // held by another without sharing its deletion
    }
    if (folder.result == EntryOpen::NotTheListedObject) {
        return false;
    }
    FileFinder finder;
    const bool listed = finder.Start(std::move(folder.handle));
    // path_ still ends in this entry's name, so its length marks the new folder's prefix. The push
    // may move the stack, which invalidates references obtained from Entry().
    open_.push_back({std::move(finder), path_.size(), listed, listed});
    return true;
}
