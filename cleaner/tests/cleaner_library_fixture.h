// KorvaneSC.dll loaded as the front end loads it, freshly for every test, with
// every junk location emptied first.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "../../tests/test_support.h"
#include "../korvane_sc.h"

using Export = unsigned long long(__cdecl*)(int);
using ExtendedExport = unsigned long long(__cdecl*)(int, unsigned int, TesslyProgressCallback, void*, int*);
inline constexpr unsigned long long kGiB = 1ull << 30;

inline std::wstring ProfileRoot()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    GetUserNameW(name, &size);
    return std::wstring(L"C:\\Users\\") + name;
}

inline std::wstring TempFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, path);
    return path;  // with its trailing backslash
}

// Every folder a category measures and cleans, and where tests seed files.
inline const std::wstring kProfile = ProfileRoot();
inline const std::wstring kExplorerCache = kProfile + L"\\AppData\\Local\\Microsoft\\Windows\\Explorer";
inline const std::wstring kWer = kProfile + L"\\AppData\\Local\\Microsoft\\Windows\\WER";
inline const std::wstring kCookies = kProfile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
inline const std::wstring kINetCookies = kProfile + L"\\AppData\\Roaming\\Microsoft\\Windows\\INetCookies";
inline const std::wstring kChromeCache = kProfile + L"\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache";
inline const std::wstring kFirefoxCache =
    kProfile + L"\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\aqury4x1.default\\cache2\\entries";
inline const std::wstring kWindowsCaches = kProfile + L"\\AppData\\Local\\Microsoft\\Windows\\Caches";
inline const std::wstring kMemoryDump = L"C:\\Windows\\MEMORY.DMP";

inline void CreateFolderPath(const std::wstring& path)
{
    SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
}

inline void EmptyFolder(const std::wstring& folder)
{
    for (const std::wstring& name : FolderEntries(folder)) {
        std::wstring path = folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
        if (Attributes(path) & FILE_ATTRIBUTE_DIRECTORY) {
            DeleteTree(path);
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
}

class CleanerLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::wstring& folder : {TempFolder(), std::wstring(L"C:\\Windows\\Temp"), kExplorerCache,
                                           std::wstring(L"C:\\Windows\\debug"), std::wstring(L"C:\\Windows\\System32\\LogFiles"),
                                           kWer, kINetCookies, kChromeCache, kFirefoxCache, kWindowsCaches}) {
            CreateFolderPath(folder);
            EmptyFolder(folder);
        }
        DeleteTree(kCookies);
        DeleteFileW(kCookies.c_str());
        DeleteFileW(kMemoryDump.c_str());
        DeleteTree(kMemoryDump);

        // Freshly loaded for every test, as the front end would find it.
        library_.reset(LoadLibraryW(L"KorvaneSC.dll"));
        ASSERT_TRUE(library_) << GetLastError();
        scan_ = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(library_.get(), "TesslyScanForFiles")));
        clean_ = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(library_.get(), "TesslyCleanFiles")));
        scanEx_ = reinterpret_cast<ExtendedExport>(
            reinterpret_cast<void*>(GetProcAddress(library_.get(), "TesslyScanForFilesEx")));
        cleanEx_ = reinterpret_cast<ExtendedExport>(
            reinterpret_cast<void*>(GetProcAddress(library_.get(), "TesslyCleanFilesEx")));
        ASSERT_TRUE(scan_ && clean_ && scanEx_ && cleanEx_);
    }
    void TearDown() override { library_.reset(); }

    // Seeds a file and returns its size.
    static unsigned long long Seed(const std::wstring& folder, const std::wstring& name, unsigned long long size,
                                   DWORD attributes = FILE_ATTRIBUTE_NORMAL)
    {
        CreateFolderPath(folder);
        CreateFileOfSize(folder + (folder.back() == L'\\' ? L"" : L"\\") + name, size, attributes);
        return size;
    }

    UniqueModule library_;
    Export scan_ = nullptr;
    Export clean_ = nullptr;
    ExtendedExport scanEx_ = nullptr;
    ExtendedExport cleanEx_ = nullptr;
};
