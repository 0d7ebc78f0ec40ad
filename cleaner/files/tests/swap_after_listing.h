// A swap of listed names made through the listing seam, right after the
// platform listed a given folder and before the walk opens its entries: what
// a concurrent writer could do between the two.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/test_support.h"
#include "../file_finder.h"

struct SwapAfterListing {
    static inline std::wstring listedFolder;  // whose listing triggers the swap
    static inline std::vector<std::pair<std::wstring, std::wstring>> renames;  // from, to, in order

    static BOOL WINAPI ReadEntries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size)
    {
        const BOOL listed = GetFileInformationByHandleEx(folder, kind, buffer, size);
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetFinalPathNameByHandleW(folder, path, MAX_PATH, 0);
        if (listed && length > 4 && length < MAX_PATH && _wcsicmp(path + 4, listedFolder.c_str()) == 0) {
            for (const auto& [from, to] : renames) {
                EXPECT_TRUE(MoveFileW(from.c_str(), to.c_str())) << Narrow(from) << " -> " << Narrow(to);
            }
            renames.clear();
        }
        return listed;
    }
};

// The seam swapped in for one scope.
class SwappingListings {
public:
    SwappingListings(const std::wstring& folder, std::vector<std::pair<std::wstring, std::wstring>> renames)
        : real_(g_folderListingApi)
    {
        SwapAfterListing::listedFolder = folder;
        SwapAfterListing::renames = std::move(renames);
        g_folderListingApi.readEntries = &SwapAfterListing::ReadEntries;
    }
    ~SwappingListings() { g_folderListingApi = real_; }
    SwappingListings(const SwappingListings&) = delete;
    SwappingListings& operator=(const SwappingListings&) = delete;

    [[nodiscard]] static bool Made() { return SwapAfterListing::renames.empty(); }

private:
    FolderListingApi real_;
};
