// Registry keys as rules name them: the hive and the path below it, the
// views a key is looked up in, and the keys no rule may delete whole.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RegistryPath {
    HKEY root = nullptr;
    std::wstring subkey;  // below the hive, no leading or trailing separator
};

// "HKCU\Software\App", "HKEY_LOCAL_MACHINE\...", HKU, HKCR, HKCC; none for
// anything else.
[[nodiscard]] std::optional<RegistryPath> ParseRegistryPath(std::wstring_view text);

// A hive, a key directly below one, or one holding the platform's own
// settings: deleting it whole would break the machine.
[[nodiscard]] bool IsProtectedRegistryKey(const RegistryPath& path);

// The views every key is looked up in: on 64-bit Windows both, whatever the
// caller's bitness (a key the two share is found twice, with one identity).
[[nodiscard]] const std::vector<REGSAM>& RegistryViews();

// The kernel's name of an open key ("\REGISTRY\USER\S-1-5-...\Software\App"),
// upper-cased: the same for every view and spelling of one key.
[[nodiscard]] std::wstring KeyIdentity(HKEY key);
