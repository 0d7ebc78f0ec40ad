#include "history_traces.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../../common/unique_handle.h"
#include "../files/folder_walkers.h"
#include "../files/walk_progress.h"

namespace {

constexpr DWORD kNameCapacity = 512;  // every narrow name and path buffer

constexpr char kHistoryContainersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\Cache\\Extensible Cache";
constexpr char kHistoryContainerFormat[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\Cache\\Extensible Cache\\%s";
constexpr char kRecentDocsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs";

// The lists swept after the recent documents, in order: either the key's own
// values, or the values of each of its direct subkeys (reached by full path).
struct MruList {
    const char* key;
    const char* subkeyFormat;  // null: sweep the key itself
};
constexpr MruList kMruLists[] = {
    {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSaveMRU",
     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSaveMRU\\%s"},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU",
     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU\\%s"},
    {"Software\\Microsoft\\Internet Explorer\\TypedURLs", nullptr},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", nullptr},
};

enum class Mode { Measure, Delete };

// A narrow path as the wide string the walkers and the progress reports take.
std::wstring Widened(const char* narrow)
{
    std::wstring wide(MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// Tells the caller which list or folder is next; false when it has cancelled.
bool Begin(const MeasureOptions& options, const std::wstring& location)
{
    if (options.progress == nullptr) {
        return true;
    }
    if (!options.progress->Stopped()) {
        options.progress->BeginLocation(location);
    }
    return !options.progress->Stopped();
}

bool BeginKey(const MeasureOptions& options, const char* path)
{
    return Begin(options, L"HKEY_CURRENT_USER\\" + Widened(path));
}

enum class Counted { Subkeys, Values };

// The key opened below HKEY_CURRENT_USER together with its number of subkeys or
// values; an empty key when either step fails (the step is then skipped).
UniqueHkey OpenAndCount(const char* path, Counted counted, DWORD& count)
{
    UniqueHkey key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, path, key.put()) != ERROR_SUCCESS ||
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, counted == Counted::Subkeys ? &count : nullptr,
                         nullptr, nullptr, counted == Counted::Values ? &count : nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

// A subkey name that does not enumerate at an index is passed over.
bool SubkeyName(const UniqueHkey& key, DWORD index, char (&name)[kNameCapacity])
{
    std::memset(name, 0, sizeof name);
    return RegEnumKeyA(key.get(), index, name, kNameCapacity) == ERROR_SUCCESS;
}

void SweepValues(const UniqueHkey& key, DWORD count, Mode mode)
{
    char name[kNameCapacity];
    DWORD index = 0;
    while (index < count) {
        std::memset(name, 0, sizeof name);
        DWORD length = kNameCapacity;
        // A name too long for the buffer does not enumerate and stays.
        if (RegEnumValueA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            mode == Mode::Measure || RegDeleteValueA(key.get(), name) != ERROR_SUCCESS) {
            ++index;
            continue;
        }
        // The values after the deleted one moved down: same index again.
        --count;
    }
}

// Returns whether the key could be opened and its values counted.
bool SweepKeyValues(const char* path, Mode mode, const MeasureOptions& options)
{
    if (!BeginKey(options, path)) {
        return false;
    }
    DWORD count = 0;
    UniqueHkey key = OpenAndCount(path, Counted::Values, count);
    if (!key) {
        return false;
    }
    SweepValues(key, count, mode);
    return true;
}

void SweepSubkeyValues(const char* path, const char* subkeyFormat, Mode mode, const MeasureOptions& options)
{
    DWORD count = 0;
    UniqueHkey key = OpenAndCount(path, Counted::Subkeys, count);
    if (!key) {
        return;
    }
    char name[kNameCapacity];
    char subkeyPath[kNameCapacity];
    for (DWORD index = 0; index < count; ++index) {
        if (!SubkeyName(key, index, name) || name[0] == '\0') {
            continue;
        }
        std::snprintf(subkeyPath, sizeof subkeyPath, subkeyFormat, name);
        (void)SweepKeyValues(subkeyPath, mode, options);
    }
}

void DeleteHistoryContainers(Mode mode, const MeasureOptions& options)
{
    if (!BeginKey(options, kHistoryContainersKey)) {
        return;
    }
    DWORD count = 0;
    UniqueHkey key = OpenAndCount(kHistoryContainersKey, Counted::Subkeys, count);
    if (!key) {
        return;
    }
    char name[kNameCapacity];
    char subkeyPath[kNameCapacity];
    DWORD index = 0;
    while (index < count) {
        // Case-sensitive: "mshist..." is not a history container.
        if (!SubkeyName(key, index, name) || std::strncmp(name, "MSHist", 6) != 0 || mode == Mode::Measure) {
            ++index;
            continue;
        }
        std::snprintf(subkeyPath, sizeof subkeyPath, kHistoryContainerFormat, name);
        if (SHDeleteKeyA(HKEY_CURRENT_USER, subkeyPath) != ERROR_SUCCESS) {
            ++index;
        }
        // After a deletion the later subkeys moved down: same index again. The
        // count stays; indexes past the end fail to enumerate.
    }
}

// Measures or empties a folder known by a narrow path; 0 bytes when it is absent.
std::uint64_t ProcessFolder(const char* narrowPath, Mode mode, const MeasureOptions& options)
{
    if (narrowPath[0] == '\0' || !PathFileExistsA(narrowPath)) {
        return 0;
    }
    const std::wstring path = Widened(narrowPath);
    if (!Begin(options, path)) {
        return 0;
    }
    if (mode == Mode::Measure) {
        return MeasureFolder(path, options);
    }
    PurgeFolder(path, options.progress, nullptr, options.guard);
    return 0;
}

}  // namespace

std::uint64_t ProcessHistoryTraces(int flag, const MeasureOptions& options)
{
    const Mode mode = flag == 0 ? Mode::Delete : Mode::Measure;
    std::uint64_t bytes = 0;

    DeleteHistoryContainers(mode, options);

    // The recent-items folder goes with Explorer's list of recent documents.
    if (SweepKeyValues(kRecentDocsKey, mode, options)) {
        char recent[kNameCapacity] = {};
        if (SHGetSpecialFolderPathA(nullptr, recent, CSIDL_RECENT, FALSE)) {
            bytes += ProcessFolder(recent, mode, options);
        }
    }

    for (const MruList& list : kMruLists) {
        if (list.subkeyFormat != nullptr) {
            SweepSubkeyValues(list.key, list.subkeyFormat, mode, options);
        } else {
            (void)SweepKeyValues(list.key, mode, options);
        }
    }

    char windows[kNameCapacity] = {};
    char downloadedPrograms[kNameCapacity] = {};
    if (GetWindowsDirectoryA(windows, kNameCapacity) != 0) {
        std::snprintf(downloadedPrograms, sizeof downloadedPrograms, "%s\\Downloaded Program Files", windows);
        bytes += ProcessFolder(downloadedPrograms, mode, options);
    }
    return mode == Mode::Measure ? bytes : 0;
}
