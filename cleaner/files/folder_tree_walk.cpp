#include "folder_tree_walk.h"

#include <utility>

bool FolderTreeWalk::Start(const std::wstring& folder)
{
    open_.clear();
    path_ = folder;
    FileFinder finder;
    if (!finder.Start(path_)) {
        return false;
    }
    open_.push_back({std::move(finder), path_.size(), true, true});
    return true;
}

FolderTreeWalk::Step FolderTreeWalk::Next()
{
    if (open_.empty()) {
        return Step::Done;
    }
    OpenFolder& innermost = open_.back();
    if (innermost.more) {
        // The finder works one entry ahead: the last entry comes with more == false.
        innermost.more = innermost.finder.Advance();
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
    open_.pop_back();  // closes its search
    return open_.empty() ? Step::Done : Step::FolderEnd;
}

void FolderTreeWalk::LeaveFolder()
{
    open_.back().more = false;
    open_.back().listedWhole = false;
}

void FolderTreeWalk::Descend()
{
    FileFinder finder;
    const bool listed = finder.Start(path_);
    open_.push_back({std::move(finder), path_.size(), listed, listed});
}
