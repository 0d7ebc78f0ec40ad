#include "file_finder.h"

bool FileFinder::Start(const std::wstring& folder)
{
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
    const wchar_t* name = current_.cFileName;
    return IsDirectory() && name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}
