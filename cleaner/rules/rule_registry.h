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

// What a key is to the safety rules, judged on its identity in either view
// (a key below WOW6432Node is the same key in the 32-bit view, HKCR and each
// user's Classes hive are a Software\Classes key, HKU\<SID> a user's hive).
enum class KeyVerdict {
    Allowed,
    Protected,       // a hive, a key directly below one, or one holding the platform's own settings
    HoldsProtected,  // a key above a protected one
};

// A key as a rule writes it.
[[nodiscard]] KeyVerdict JudgeRegistryKey(const RegistryPath& path);
// A key by the kernel's name for it (KeyName).
[[nodiscard]] KeyVerdict JudgeKeyName(std::wstring_view kernelName);

// Whether a rule may delete a single value of the key: not in a protected
// key, nor anywhere below HKLM\SYSTEM, Winlogon or ProfileList.
[[nodiscard]] bool ValuesMayBeDeleted(const RegistryPath& path);

// The views every key is looked up in: on 64-bit Windows both, whatever the
// caller's bitness (a key the two share is found twice, with one identity).
[[nodiscard]] const std::vector<REGSAM>& RegistryViews();

// The kernel's name of an open key ("\REGISTRY\USER\S-1-5-...\Software\App"),
// as the registry spells it; empty when it cannot be read.
[[nodiscard]] std::wstring KeyName(HKEY key);

// The same, upper-cased: one identity for every view and spelling of a key.
[[nodiscard]] std::wstring KeyIdentity(HKEY key);
