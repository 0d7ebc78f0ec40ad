// The five junk categories: their locations as data, and the scan and clean
// of one category over the folder walkers (history through its traces).
#include "junk_categories.h"

#include <windows.h>
#include <shlwapi.h>

#include <optional>
#include <span>
#include <string>

#include "../files/folder_guard.h"
#include "../files/folder_walkers.h"
#include "../files/scan_total.h"
#include "../files/walk_progress.h"
#include "history_traces.h"

namespace {

// Where a location's path comes from.
enum class Source {
    Fixed,        // the path as written
    UserProfile,  // "C:\Users\" + user name, then the path
    TempFolder,   // the folder GetTempPathW gives, trailing backslash kept
    CookieFolder  // the profile's Cookies, or INetCookies when Cookies does not exist
};

struct Location {
    Source source;
    const wchar_t* path;
};

// Which of the two user-name reads a category's profile paths use.
enum class NameCopy { None, First, Second };

struct Category {
    JunkCategory number;
    NameCopy nameCopy;
    std::span<const Location> locations;  // in the order they are processed
};

constexpr Location kTempFiles[] = {
    {Source::TempFolder, nullptr},
    {Source::Fixed, L"C:\\Windows\\Temp"},
};
constexpr Location kSystemFiles[] = {
    {Source::UserProfile, L"\\AppData\\Local\\Microsoft\\Windows\\Explorer"},
    {Source::Fixed, L"C:\\Windows\\debug"},
    {Source::Fixed, L"C:\\Windows\\System32\\LogFiles"},
    // Normally a file: its listing finds nothing, so the dump is neither counted nor deleted.
    {Source::Fixed, L"C:\\Windows\\MEMORY.DMP"},
    {Source::UserProfile, L"\\AppData\\Local\\Microsoft\\Windows\\WER"},
};
constexpr Location kCookies[] = {
    {Source::CookieFolder, nullptr},
};
constexpr Location kBrowserCache[] = {
    {Source::UserProfile, L"\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache"},
    {Source::UserProfile, L"\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\aqury4x1.default\\cache2\\entries"},
    {Source::UserProfile, L"\\AppData\\Local\\Microsoft\\Windows\\Caches"},
};

// JunkHistory has no locations of its own: the history traces handle it whole.
constexpr Category kCategories[] = {
    {JunkTempFiles, NameCopy::None, kTempFiles},
    {JunkSystemFiles, NameCopy::First, kSystemFiles},
    {JunkCookies, NameCopy::Second, kCookies},
    {JunkBrowserCache, NameCopy::Second, kBrowserCache},
};

const Category* FindCategory(JunkCategory number)
{
    for (const Category& category : kCategories) {
        if (category.number == number) {
            return &category;
        }
    }
    return nullptr;
}

// The calling thread's user name, read twice as the two copies.
struct UserNames {
    std::wstring first;                  // empty when the read failed
    std::optional<std::wstring> second;  // none when the read failed
};

UserNames ReadUserNames()
{
    UserNames names;
    wchar_t first[260] = {};
    DWORD size = 260;
    (void)GetUserNameW(first, &size);  // a failure leaves the cleared buffer: an empty name
    names.first = first;
    wchar_t second[256] = {};
    size = 256;
    if (GetUserNameW(second, &size)) {
        names.second = second;
    }
    return names;
}

// The path of one location, or none when it cannot be formed (it is skipped).
std::optional<std::wstring> ResolveLocation(const Location& location, NameCopy nameCopy, const UserNames& names)
{
    std::optional<std::wstring> name;
    if (nameCopy == NameCopy::First) {
        name = names.first;
    } else if (nameCopy == NameCopy::Second) {
        name = names.second;
    }
    const auto profileRoot = [&] { return std::wstring(L"C:\\Users\\") + *name; };

    switch (location.source) {
    case Source::Fixed:
        return location.path;
    case Source::UserProfile:
        if (!name) {
            return std::nullopt;
        }
        return profileRoot() + location.path;
    case Source::TempFolder: {
        wchar_t temp[260] = {};
        DWORD length = GetTempPathW(260, temp);
        if (length == 0 || length >= 260) {
            return std::nullopt;  // an empty location must never reach a walker
        }
        return std::wstring(temp, length);
    }
    case Source::CookieFolder: {
        if (!name) {
            return std::nullopt;
        }
        std::wstring cookies = profileRoot() + L"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
        if (PathFileExistsW(cookies.c_str())) {  // as a folder or as a file
            return cookies;
        }
        return profileRoot() + L"\\AppData\\Roaming\\Microsoft\\Windows\\INetCookies";
    }
    }
    return std::nullopt;
}

template <typename Walk>
void ForEachLocation(const Category& category, const UserNames& names, Walk walk)
{
    for (const Location& location : category.locations) {
        if (std::optional<std::wstring> path = ResolveLocation(location, category.nameCopy, names)) {
            walk(*path);
        }
    }
}

}  // namespace

// Measures a category into g_scanTotal, the figure every export returns.
void ScanCategory(JunkCategory number, const MeasureOptions& options)
{
    const UserNames names = ReadUserNames();
    const ProtectedFolders guard = ProtectedFolders::ForCaller();  // once for every location
    MeasureOptions located = options;
    located.guard = &guard;
    if (number == JunkHistory) {
        g_scanTotal = ProcessHistoryTraces(1, located);
    } else if (const Category* category = FindCategory(number)) {
        g_scanTotal = 0;
        located.keepRecent = number == JunkTempFiles ? options.keepRecent : nullptr;
        ForEachLocation(*category, names, [&](const std::wstring& path) {
            if (options.progress != nullptr && !options.progress->Stopped()) {
                options.progress->BeginLocation(path);
            }
            g_scanTotal += MeasureFolder(path, located);
        });
    }
}

std::optional<std::uint64_t> CleanCategory(JunkCategory number, WalkProgress* progress, const RecentFiles* keepRecent)
{
    const UserNames names = ReadUserNames();
    const ProtectedFolders guard = ProtectedFolders::ForCaller();  // once for every location
    if (number == JunkHistory) {
        g_scanTotal = ProcessHistoryTraces(0, MeasureOptions{true, progress, nullptr, &guard});
        return std::nullopt;
    }
    const Category* category = FindCategory(number);
    if (category == nullptr) {
        return std::nullopt;
    }
    std::uint64_t measured = 0;
    ForEachLocation(*category, names, [&](const std::wstring& path) {
        if (progress != nullptr && !progress->Stopped()) {
            progress->BeginLocation(path);
        }
        measured += PurgeFolder(path, progress, number == JunkTempFiles ? keepRecent : nullptr, &guard);
    });
    return measured;
}
