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

// Why a registry key, or a value of it, is left in place.
enum class RegistryRefusal {
    None,
    Protected,      // a protected key, one holding one, or (for a value) one whose values are protected
    Link,           // a registry link, or a key holding one
    Unreadable,     // its name, links or items could not be read
    NotRestorable,  // the restore file would not give it back exactly
    InUse,          // the delete failed
    AccessDenied,
};
[[nodiscard]] const wchar_t* RefusalText(RegistryRefusal refusal);

// What a registry delete removes: a key with all below it, or values of a key.
enum class RegistryDelete { Key, Values };

// The one judge of every registry delete: on the key as it was opened
// without following a link (REG_OPTION_OPEN_LINK, with KEY_QUERY_VALUE), by
// the kernel's name for it. A key below a link in its path is judged where
// the link leads; a link itself is refused.
[[nodiscard]] RegistryRefusal JudgeOpenedKey(HKEY key, RegistryDelete what);

// The views every key is looked up in: on 64-bit Windows both, whatever the
// caller's bitness (a key the two share is found twice, with one identity).
[[nodiscard]] const std::vector<REGSAM>& RegistryViews();

// The text a value of a key holds in each view that has it (REG_EXPAND_SZ
// expanded), in view order; an empty text counts as no value. None, with
// why, when a view holds the value but it cannot be read as text.
[[nodiscard]] std::optional<std::vector<std::wstring>> TextValueInEveryView(const RegistryPath& key,
                                                                            const std::wstring& name,
                                                                            std::wstring& failure);

// The kernel's name of an open key ("\REGISTRY\USER\S-1-5-...\Software\App"),
// as the registry spells it, whatever its length; empty when it cannot be
// read.
[[nodiscard]] std::wstring KeyName(HKEY key);

// The same, upper-cased: one identity for every view and spelling of a key.
[[nodiscard]] std::wstring KeyIdentity(HKEY key);
