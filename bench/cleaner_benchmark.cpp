// Times one operation on a junk tree, for scripts/benchmark.sh: the cleaner
// library's exports as a front end calls them, and the floors they are held
// against (a plain platform walk, the same walk with the measurement's
// attribute writes, a plain direct delete).
//   cleaner_benchmark OPERATION TARGET
// TARGET is a folder for the floors and a junk category for the library.
// Prints "seconds=S result=N peak=BYTES" (peak: the process's peak working set).
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "../common/unique_handle.h"
#include "korvane_sc.h"

namespace {

// Every entry below a folder, links included as they are listed.
template <typename OnEntry>
void Walk(const std::wstring& folder, OnEntry onEntry)
{
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!search) {
        return;
    }
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        onEntry(folder + L"\\" + entry.cFileName, entry);
    } while (FindNextFileW(search.get(), &entry));
}

std::uint64_t PlainWalk(const std::wstring& folder, bool writeAttributes)
{
    std::uint64_t bytes = 0;
    Walk(folder, [&](const std::wstring& path, const WIN32_FIND_DATAW& entry) {
        if (writeAttributes) {
            (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            bytes += PlainWalk(path, writeAttributes);
        } else {
            bytes += (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) + entry.nFileSizeLow;
        }
    });
    return bytes;
}

// The folder's contents, deleted: DeleteFileW per file, RemoveDirectoryW per folder.
std::uint64_t PlainDelete(const std::wstring& folder)
{
    std::uint64_t deleted = 0;
    Walk(folder, [&](const std::wstring& path, const WIN32_FIND_DATAW& entry) {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            deleted += PlainDelete(path);
            deleted += RemoveDirectoryW(path.c_str()) ? 1 : 0;
        } else {
            deleted += DeleteFileW(path.c_str()) ? 1 : 0;
        }
    });
    return deleted;
}

int __cdecl KeepGoing(const TesslyProgress*, void* context)
{
    ++*static_cast<std::uint64_t*>(context);
    return 1;
}

struct Library {
    UniqueModule module;
    unsigned long long(__cdecl* scan)(JunkCategory) = nullptr;
    unsigned long long(__cdecl* clean)(JunkCategory) = nullptr;
    unsigned long long(__cdecl* scanEx)(JunkCategory, unsigned int, TesslyProgressCallback, void*, int*) = nullptr;
    unsigned long long(__cdecl* cleanEx)(JunkCategory, unsigned int, TesslyProgressCallback, void*, int*) = nullptr;
};

template <typename Function>
void Bind(const Library& library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library.module.get(), name)));
}

bool LoadLibraryBesideProgram(Library& library)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path, length);
    file = file.substr(0, file.find_last_of(L'\\') + 1) + L"KorvaneSC.dll";
    library.module.reset(LoadLibraryW(file.c_str()));
    if (!library.module) {
        return false;
    }
    Bind(library, "TesslyScanForFiles", library.scan);
    Bind(library, "TesslyCleanFiles", library.clean);
    Bind(library, "TesslyScanForFilesEx", library.scanEx);
    Bind(library, "TesslyCleanFilesEx", library.cleanEx);
    return library.scan && library.clean && library.scanEx && library.cleanEx;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: cleaner_benchmark walk|walk-attributes|delete FOLDER\n"
                              L"       cleaner_benchmark scan-classic|scan-preview|clean-classic|clean-preview CATEGORY\n");
        return 2;
    }
    const std::wstring operation = argv[1];
    const std::wstring target = argv[2];
    Library library;
    const bool usesLibrary = operation.rfind(L"scan-", 0) == 0 || operation.rfind(L"clean-", 0) == 0;
    if (usesLibrary && !LoadLibraryBesideProgram(library)) {
        std::fwprintf(stderr, L"cleaner_benchmark: KorvaneSC.dll cannot be loaded (error %lu)\n", GetLastError());
        return 1;
    }
    const JunkCategory category = usesLibrary ? _wtoi(target.c_str()) : 0;
    std::uint64_t reports = 0;

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t result = 0;
    if (operation == L"walk") {
        result = PlainWalk(target, false);
    } else if (operation == L"walk-attributes") {
        result = PlainWalk(target, true);
    } else if (operation == L"delete") {
        result = PlainDelete(target);
    } else if (operation == L"scan-classic") {
        result = library.scan(category);
    } else if (operation == L"scan-preview") {
        result = library.scanEx(category, TESSLY_PREVIEW, &KeepGoing, &reports, nullptr);
    } else if (operation == L"clean-classic") {
        result = library.clean(category);
    } else if (operation == L"clean-preview") {
        result = library.cleanEx(category, TESSLY_PREVIEW, &KeepGoing, &reports, nullptr);
    } else {
        std::fwprintf(stderr, L"cleaner_benchmark: unknown operation %ls\n", operation.c_str());
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    (void)GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("seconds=%.6f result=%llu peak=%llu reports=%llu\n", seconds, static_cast<unsigned long long>(result),
                static_cast<unsigned long long>(memory.PeakWorkingSetSize), static_cast<unsigned long long>(reports));
    return 0;
}
