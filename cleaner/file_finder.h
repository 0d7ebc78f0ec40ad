// A folder listing that works one entry ahead, in the manner of the class
// library's file finder: Advance makes the fetched entry current and says
// whether another one follows, so the last entry is handled in the same pass.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../common/unique_handle.h"

class FileFinder {
public:
    // Lists folder\*.* (every entry, names without a dot included).
    [[nodiscard]] bool Start(const std::wstring& folder);
    [[nodiscard]] bool Advance();

    [[nodiscard]] bool IsDots() const;
    [[nodiscard]] DWORD Attributes() const { return current_.dwFileAttributes; }
    [[nodiscard]] bool IsDirectory() const { return (current_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // How the platform reports every link: symbolic links and junctions, to
    // folders or to files.
    [[nodiscard]] bool IsLink() const { return (current_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    [[nodiscard]] std::uint64_t Size() const
    {
        return (static_cast<std::uint64_t>(current_.nFileSizeHigh) << 32) + current_.nFileSizeLow;
    }
    [[nodiscard]] const wchar_t* Name() const { return current_.cFileName; }

private:
    UniqueFind search_;
    WIN32_FIND_DATAW fetched_ = {};
    WIN32_FIND_DATAW current_ = {};
};
