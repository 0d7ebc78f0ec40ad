// One owner type per kind of handle: each closes its handle exactly once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>
#include <utility>

template <typename H, auto Close, intptr_t Invalid>
class Unique {
public:
    Unique() noexcept = default;
    explicit Unique(H handle) noexcept : handle_(handle) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : handle_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Unique() { reset(); }

    [[nodiscard]] H get() const noexcept { return handle_; }
    [[nodiscard]] bool valid() const noexcept { return handle_ != InvalidValue(); }
    explicit operator bool() const noexcept { return valid(); }

    [[nodiscard]] H release() noexcept { return std::exchange(handle_, InvalidValue()); }
    void reset(H handle = InvalidValue()) noexcept {
        if (valid()) {
            (void)Close(handle_);
        }
        handle_ = handle;
    }
    // For out-parameters of the platform's open calls.
    [[nodiscard]] H* put() noexcept {
        reset();
        return &handle_;
    }

private:
    static H InvalidValue() noexcept
    {
        if constexpr (std::is_integral_v<H>) {
            return static_cast<H>(Invalid);  // handles that are numbers (Windows Installer's)
        } else {
            return reinterpret_cast<H>(Invalid);
        }
    }
    H handle_ = InvalidValue();
};

using UniqueHandle = Unique<HANDLE, &::CloseHandle, 0>;                // events, threads, processes
using UniqueFile = Unique<HANDLE, &::CloseHandle, -1>;                 // CreateFileW (INVALID_HANDLE_VALUE)
using UniqueFind = Unique<HANDLE, &::FindClose, -1>;                   // FindFirstFileW
using UniqueHkey = Unique<HKEY, &::RegCloseKey, 0>;
using UniqueScHandle = Unique<SC_HANDLE, &::CloseServiceHandle, 0>;
using UniqueModule = Unique<HMODULE, &::FreeLibrary, 0>;
using UniqueLocalString = Unique<wchar_t*, &::LocalFree, 0>;          // strings the platform allocates with LocalAlloc
