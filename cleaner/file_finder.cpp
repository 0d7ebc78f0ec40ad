#include "file_finder.h"

bool FileFinder::Start(const std::wstring& folder)
{
    folder_ = folder;
    search_.reset(FindFirstFileW((folder + L"\\*.*").c_str(), &fetched_));
    return search_.valid();
}

bool FileFinder::Advance()
{
    current_ = fetched_;
    if (!FindNextFileW(search_.get(), &fetched_)) {
        search_.reset();
        return false;
    }
    return true;
}

bool FileFinder::IsDots() const
{
    const std::wstring name = current_.cFileName;
    return IsDirectory() && (name == L"." || name == L"..");
}
