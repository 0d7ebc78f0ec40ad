#include "rule_registry.h"

#include <winternl.h>

#include "../files/name_mask.h"

namespace {

struct Hive {
    const wchar_t* shortName;
    const wchar_t* longName;
    HKEY root;
};
const Hive kHives[] = {
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},                  {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// Keys that hold the platform's own settings, as the path's last segments.
constexpr const wchar_t* kPlatformKeyEndings[] = {
    L"Software\\Microsoft", L"Software\\Microsoft\\Windows", L"CurrentVersion",
    L"Software\\Classes",   L"Software\\Policies",           L"Software\\WOW6432Node",
};

// Whether path's last segments are ending.
bool EndsWithSegments(std::wstring_view path, std::wstring_view ending)
{
    if (path.size() < ending.size() || !SameText(path.substr(path.size() - ending.size()), ending)) {
        return false;
    }
    return path.size() == ending.size() || path[path.size() - ending.size() - 1] == L'\\';
}

using QueryKeyFunction = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kKeyNameInformation = 3;

}  // namespace

std::optional<RegistryPath> ParseRegistryPath(std::wstring_view text)
{
    const std::size_t separator = text.find(L'\\');
    const std::wstring_view hive = text.substr(0, separator);
    for (const Hive& known : kHives) {
        if (SameText(hive, known.shortName) || SameText(hive, known.longName)) {
            std::wstring subkey(separator == std::wstring_view::npos ? std::wstring_view() : text.substr(separator + 1));
            while (!subkey.empty() && subkey.back() == L'\\') {
                subkey.pop_back();
            }
            if (subkey.find(L"\\\\") != std::wstring::npos || (!subkey.empty() && subkey.front() == L'\\')) {
                return std::nullopt;
            }
            return RegistryPath{known.root, std::move(subkey)};
        }
    }
    return std::nullopt;
}

bool IsProtectedRegistryKey(const RegistryPath& path)
{
    std::wstring_view below = path.subkey;
    if (path.root == HKEY_USERS) {
        // Each user's hive lies one level down.
        const std::size_t separator = below.find(L'\\');
        below = separator == std::wstring_view::npos ? std::wstring_view() : below.substr(separator + 1);
    }
    if (below.empty() || below.find(L'\\') == std::wstring_view::npos) {
        return true;  // a hive or a key directly below one
    }
    if (path.root == HKEY_LOCAL_MACHINE && (SameText(below.substr(0, below.find(L'\\')), L"SYSTEM"))) {
        return true;
    }
    for (const wchar_t* ending : kPlatformKeyEndings) {
        if (EndsWithSegments(below, ending)) {
            return true;
        }
    }
    return false;
}

const std::vector<REGSAM>& RegistryViews()
{
    static const std::vector<REGSAM> views = [] {
        SYSTEM_INFO system = {};
        GetNativeSystemInfo(&system);
        const bool wide = system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
        return wide ? std::vector<REGSAM>{KEY_WOW64_64KEY, KEY_WOW64_32KEY} : std::vector<REGSAM>{0};
    }();
    return views;
}

std::wstring KeyIdentity(HKEY key)
{
    static const auto queryKey = reinterpret_cast<QueryKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    std::vector<ULONG> buffer(1024);  // KEY_NAME_INFORMATION: a length, then the name
    ULONG needed = 0;
    if (queryKey == nullptr ||
        queryKey(key, kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONG)), &needed) != 0) {
        return {};
    }
    std::wstring name(reinterpret_cast<const wchar_t*>(&buffer[1]), buffer[0] / sizeof(wchar_t));
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}
