// KorvaneSC.dll loaded as the front end loads it, freshly for every test, with
// every junk location emptied first.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "../../../tests/test_support.h"
#include "libraries.h"

inline constexpr unsigned long long kGiB = 1ull << 30;

inline std::wstring ProfileRoot()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    GetUserNameW(name, &size);
    return std::wstring(L"C:\\Users\\") + name;
}

// Every folder a category measures and cleans, and where tests seed files.
// Each is formed from ProfileRoot() itself: inline variables used in several
// files are initialised in no order the language promises on this platform.
inline const std::wstring kProfile = ProfileRoot();
inline const std::wstring kExplorerCache = ProfileRoot() + L"\\AppData\\Local\\Microsoft\\Windows\\Explorer";
inline const std::wstring kWer = ProfileRoot() + L"\\AppData\\Local\\Microsoft\\Windows\\WER";
inline const std::wstring kCookies = ProfileRoot() + L"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
inline const std::wstring kINetCookies = ProfileRoot() + L"\\AppData\\Roaming\\Microsoft\\Windows\\INetCookies";
inline const std::wstring kChromeCache = ProfileRoot() + L"\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache";
inline const std::wstring kFirefoxCache =
    ProfileRoot() + L"\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\aqury4x1.default\\cache2\\entries";
inline const std::wstring kWindowsCaches = ProfileRoot() + L"\\AppData\\Local\\Microsoft\\Windows\\Caches";
inline const std::wstring kMemoryDump = L"C:\\Windows\\MEMORY.DMP";

inline void CreateFolderPath(const std::wstring& path)
{
    SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
}

// A folder that is a link is left alone: emptying it would empty its target.
inline void EmptyFolder(const std::wstring& folder)
{
    const DWORD attributes = Attributes(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return;
    }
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

        // Freshly loaded for every test, as the front ends load it.
        std::wstring error;
        library_ = LoadCleanerLibrary(error);
        ASSERT_TRUE(library_) << testing::PrintToString(error);
        scan_ = library_->scan;
        clean_ = library_->clean;
        scanEx_ = library_->scanEx;
        cleanEx_ = library_->cleanEx;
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

    std::optional<LoadedCleaner> library_;
    decltype(LoadedCleaner::scan) scan_ = nullptr;
    decltype(LoadedCleaner::clean) clean_ = nullptr;
    decltype(LoadedCleaner::scanEx) scanEx_ = nullptr;
    decltype(LoadedCleaner::cleanEx) cleanEx_ = nullptr;
};

// A preview scan on a thread of its own, held inside its first progress report
// until released: meanwhile the library is busy with it, and a call from
// another thread must wait.
class HeldScan {
public:
    HeldScan(decltype(LoadedCleaner::scanEx) scanEx, JunkCategory category)
        : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        thread_ = std::thread([this, scanEx, category] {
            figure_ = scanEx(category, TESSLY_PREVIEW, &HoldFirstReport, this, nullptr);
        });
    }
    HeldScan(const HeldScan&) = delete;
    HeldScan& operator=(const HeldScan&) = delete;
    ~HeldScan() { (void)Release(); }

    // Whether the scan reached its first report (within 30 s).
    [[nodiscard]] bool Held() const { return WaitForSingleObject(held_.get(), 30000) == WAIT_OBJECT_0; }
    // Lets the scan go on and returns its figure.
    unsigned long long Release()
    {
        SetEvent(release_.get());
        if (thread_.joinable()) {
            thread_.join();
        }
        return figure_;
    }

private:
    static int __cdecl HoldFirstReport(const TesslyProgress*, void* context)
    {
        auto* self = static_cast<HeldScan*>(context);
        SetEvent(self->held_.get());
        (void)WaitForSingleObject(self->release_.get(), 30000);
        return 1;
    }

    UniqueHandle held_;
    UniqueHandle release_;
    std::thread thread_;
    unsigned long long figure_ = 0;
};

// Runs a call on a thread of its own; Finished() says whether it has returned.
class CallOnThread {
public:
    explicit CallOnThread(std::function<unsigned long long()> call)
        : thread_([this, call = std::move(call)] {
              figure_ = call();
              finished_ = true;
          })
    {
    }
    CallOnThread(const CallOnThread&) = delete;
    CallOnThread& operator=(const CallOnThread&) = delete;
    ~CallOnThread() { (void)Join(); }

    [[nodiscard]] bool Finished() const { return finished_; }
    unsigned long long Join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        return figure_;
    }

private:
    std::atomic<bool> finished_ = false;
    unsigned long long figure_ = 0;
    std::thread thread_;
};
