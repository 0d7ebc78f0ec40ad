// The five junk categories as the front ends name them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "korvane_sc.h"

struct CategoryName {
    JunkCategory number;
    const wchar_t* key;    // what the user types, and the JSON name
    const wchar_t* title;  // what the tables show
};

inline constexpr CategoryName kCategoryNames[] = {
    {JunkTempFiles, L"temp", L"Temporary files"},
    {JunkSystemFiles, L"system", L"System caches and logs"},
    {JunkHistory, L"history", L"History and recent items"},
    {JunkCookies, L"cookies", L"Cookies"},
    {JunkBrowserCache, L"browser", L"Browser caches"},
};

[[nodiscard]] const CategoryName& NameOf(JunkCategory number);
