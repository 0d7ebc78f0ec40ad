// Drives a running KorvaneTune through its window messages, as a user does:
// for its tests and for the screenshot scene.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <string>

#include "../../common/unique_handle.h"

inline std::wstring BuiltFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

inline const std::wstring kBuilt = BuiltFolder();

inline bool WaitFor(const std::function<bool()>& condition, int milliseconds = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

inline std::wstring WindowText(HWND window)
{
    wchar_t text[1024] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &length);
    return text;
}

// A running KorvaneTune and its windows.
class TuneProcess {
public:
    explicit TuneProcess(const std::wstring& program = kBuilt + L"\\KorvaneTune.exe")
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION information = {};
        std::wstring commandLine = L"\"" + program + L"\"";
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &information)) {
            process_.reset(information.hProcess);
            UniqueHandle thread(information.hThread);
            processId_ = information.dwProcessId;
        }
    }

    [[nodiscard]] HANDLE Handle() const { return process_.get(); }

    // The first visible top-level window of the process with that class.
    [[nodiscard]] HWND FindWindowOfClass(const wchar_t* windowClass) const
    {
        Search search = {processId_, windowClass, nullptr};
        EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    [[nodiscard]] HWND WaitForWindow(const wchar_t* windowClass) const
    {
        HWND window = nullptr;
        WaitFor([&] { return (window = FindWindowOfClass(windowClass)) != nullptr; });
        return window;
    }

    [[nodiscard]] bool Ended(DWORD& exitCode, int milliseconds) const
    {
        return WaitForSingleObject(process_.get(), milliseconds) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process_.get(), &exitCode);
    }

private:
    struct Search {
        DWORD processId;
        const wchar_t* windowClass;
        HWND found;
    };

    // An enumeration callback: WINAPI, which a lambda would not be on x86.
    static BOOL CALLBACK Match(HWND window, LPARAM context)
    {
        auto* search = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == search->processId && IsWindowVisible(window) && wcscmp(name, search->windowClass) == 0) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }

    UniqueHandle process_;
    DWORD processId_ = 0;
};

// Memory in another process, for the list view's text.
class RemoteBuffer {
public:
    RemoteBuffer(HANDLE process, std::size_t size)
        : process_(process), address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE))
    {
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    ~RemoteBuffer()
    {
        if (address_ != nullptr) {
            VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        }
    }
    [[nodiscard]] BYTE* Address() const { return static_cast<BYTE*>(address_); }

private:
    HANDLE process_;
    void* address_;
};
