/*
 * Turns a registry key, given as a rule's text or as an open handle, into one normal form and
 * decides from that whether it, or a value in it, may be deleted. Written paths and kernel names
 * take separate routes to a KeyPlace, and from there the same tables judge both, so a rule gets
 * the same answer before and after its key is opened. A place that cannot be recognised has no
 * segments and counts as protected. JudgeOpenedKey relies on KeyName and the link check, and
 * refuses when either fails. The view list, the text lookup and the key identity serve callers
 * that treat both registry views as one.
 */
#include "rule_registry.h"

#include <winternl.h>

#include <algorithm>

#include "../../common/unique_handle.h"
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

// Keys that hold the platform's own settings, below each Software key (the
// machine's, each user's, and their WOW6432Node).
constexpr const wchar_t* kProtectedBelowSoftware[] = {
    L"Microsoft",
    L"Microsoft\\Windows",
    L"Microsoft\\Windows\\CurrentVersion",
    L"Microsoft\\Windows\\CurrentVersion\\Run",
    L"Microsoft\\Windows\\CurrentVersion\\RunOnce",
    L"Microsoft\\Windows\\CurrentVersion\\Policies",
    L"Microsoft\\Windows\\CurrentVersion\\Uninstall",
    L"Microsoft\\Windows\\CurrentVersion\\App Paths",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    L"Microsoft\\Windows NT",
    L"Microsoft\\Windows NT\\CurrentVersion",
    L"Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
    L"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    L"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    L"Microsoft\\Cryptography",
    L"Classes",
    L"Policies",
    L"WOW6432Node",
};

// The machine's hives below HKLM, protected with everything below them.
constexpr const wchar_t* kMachineHives[] = {L"SYSTEM", L"SAM", L"SECURITY", L"BCD00000000"};

// Keys below which no single value may be deleted either.
constexpr const wchar_t* kValuesProtectedBelowSoftware[] = {
    L"Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
    L"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
};

// The segments are views into path, so its text must outlive them. An empty path gives none, and a
// separator at the end adds no empty segment: "Software\App\" gives "Software" and "App".
std::vector<std::wstring_view> Segments(std::wstring_view path)
{
    std::vector<std::wstring_view> segments;
    while (!path.empty()) {
        const std::size_t separator = path.find(L'\\');
        segments.push_back(path.substr(0, separator));
        path = separator == std::wstring_view::npos ? std::wstring_view() : path.substr(separator + 1);
    }
    return segments;
}

// A key's place: in the machine's hive or in a user's, by its segments
// below that hive, with the 32-bit view's WOW6432Node taken out.
struct KeyPlace {
    // Stays false for a user's hive and for HKCR; only then are the names in kMachineHives free to
    // be ordinary keys.
    bool machine = false;
    std::vector<std::wstring_view> segments;
};

// Where HKCR and a "<SID>_Classes" hive are placed, so that one set of rules covers every route to
// a class key.
constexpr std::wstring_view kClassesSegments[] = {L"Software", L"Classes"};

// A user hive below HKU or \REGISTRY\USER: "<SID>" or "<SID>_Classes", then the rest.
KeyPlace UserPlace(std::vector<std::wstring_view> belowUsers)
{
    KeyPlace place;
    if (belowUsers.empty()) {
        return place;  // HKU itself: a hive
    }
    const std::wstring_view hive = belowUsers.front();
    belowUsers.erase(belowUsers.begin());
    constexpr std::wstring_view kClassesSuffix = L"_Classes";
    // "S-1-5-21-7_Classes\CLSID" becomes Software, Classes, CLSID, the same place as
    // Software\Classes\CLSID in that user's main hive. A hive with any other name is dropped from
    // the segments, since the rules are the same for each user.
    if (hive.size() > kClassesSuffix.size() && SameText(hive.substr(hive.size() - kClassesSuffix.size()), kClassesSuffix)) {
        place.segments.assign(std::begin(kClassesSegments), std::end(kClassesSegments));
    }
    place.segments.insert(place.segments.end(), belowUsers.begin(), belowUsers.end());
    return place;
}

// Must run before Judge, whose tables name keys without the node: Software\WOW6432Node\Microsoft
// becomes Software\Microsoft and is found there. Software\WOW6432Node alone shrinks to Software,
// which is protected as a key directly below a hive.
void TakeOutWow64Node(KeyPlace& place)
{
    std::vector<std::wstring_view>& s = place.segments;
    if (s.size() >= 2 && SameText(s[0], L"Software") && SameText(s[1], L"WOW6432Node")) {
        s.erase(s.begin() + 1);
    } else if (s.size() >= 3 && SameText(s[0], L"Software") && SameText(s[1], L"Classes") &&
               SameText(s[2], L"WOW6432Node")) {
        s.erase(s.begin() + 2);
    }
}

// The place holds views into path.subkey, so path must stay alive and unchanged while the place is
// used.
KeyPlace PlaceOf(const RegistryPath& path)
{
    KeyPlace place;
    std::vector<std::wstring_view> segments = Segments(path.subkey);
    if (path.root == HKEY_USERS) {
        place = UserPlace(std::move(segments));
    } else if (path.root == HKEY_CLASSES_ROOT) {
        // HKCR is a merged view of the machine's and the user's classes; the place keeps machine
        // false, which changes nothing because the machine-only rules never concern Software.
        place.segments.assign(std::begin(kClassesSegments), std::end(kClassesSegments));
        place.segments.insert(place.segments.end(), segments.begin(), segments.end());
    } else if (path.root == HKEY_CURRENT_CONFIG) {
        place.machine = true;  // a hardware profile below HKLM\SYSTEM
        // With SYSTEM as its first segment and machine set, every key below HKCC meets the
        // kMachineHives rule and is protected.
        place.segments = {L"SYSTEM", L"CurrentControlSet", L"Hardware Profiles", L"Current"};
        place.segments.insert(place.segments.end(), segments.begin(), segments.end());
    } else {
        place.machine = path.root == HKEY_LOCAL_MACHINE;
        place.segments = std::move(segments);
    }
    TakeOutWow64Node(place);
    return place;
}

// A table of written key paths, split into segments once.
template <std::size_t N>
std::vector<std::vector<std::wstring_view>> SplitKeys(const wchar_t* const (&written)[N])
{
    std::vector<std::vector<std::wstring_view>> split;
    for (const wchar_t* key : written) {
        split.push_back(Segments(key));
    }
    return split;
}

// How the segments from index first on stand to a key path's segments.
enum class Relation { Unrelated, Same, Above, Below };

// first must not exceed segments.size(), since the count is unsigned and would wrap. Judge and
// ValuesMayBeDeletedIn pass 1 to skip "Software", after making sure there are at least two
// segments.
Relation RelationTo(const std::vector<std::wstring_view>& segments, std::size_t first,
                    const std::vector<std::wstring_view>& other)
{
    const std::size_t count = segments.size() - first;
    for (std::size_t i = 0; i < count && i < other.size(); ++i) {
        if (!SameText(segments[first + i], other[i])) {
            return Relation::Unrelated;
        }
    }
    // All shared segments matched, so length alone decides: Microsoft\Windows NT is Above
    // Microsoft\Windows NT\CurrentVersion (2 segments against 3), and a longer path is Below.
    return count == other.size() ? Relation::Same : count < other.size() ? Relation::Above : Relation::Below;
}

KeyVerdict Judge(const KeyPlace& place)
{
    const std::vector<std::wstring_view>& s = place.segments;
    // This also covers places with no segments, and it makes s[0] and s[1] valid for everything
    // that follows.
    if (s.size() <= 1) {
        return KeyVerdict::Protected;  // a hive or a key directly below one
    }
    if (place.machine) {
        for (const wchar_t* hive : kMachineHives) {
            if (SameText(s[0], hive)) {
                return KeyVerdict::Protected;
            }
        }
    }
    if (!SameText(s[0], L"Software")) {
        return KeyVerdict::Allowed;
    }
    // HKCR\.txt has three segments here (Software, Classes, .txt) and is protected;
    // HKCR\.txt\shell has four and goes on to the table.
    if (SameText(s[1], L"Classes") && s.size() <= 3) {
        return KeyVerdict::Protected;  // a Classes root or a key directly below one
    }
    // Split once and kept for the process; the views stay valid because they point into string
    // literals.
    static const std::vector<std::vector<std::wstring_view>> protectedKeys = SplitKeys(kProtectedBelowSoftware);
    KeyVerdict verdict = KeyVerdict::Allowed;
    for (const std::vector<std::wstring_view>& key : protectedKeys) {
        const Relation relation = RelationTo(s, 1, key);
        if (relation == Relation::Same) {
            return KeyVerdict::Protected;
        }
        // Only noted, as a later entry may still match exactly and outrank it.
        // Software\Microsoft\Windows\CurrentVersion\Explorer ends as HoldsProtected because Shell
        // Folders lies below it, while a key that is merely below a listed one stays Allowed.
        if (relation == Relation::Above) {
            verdict = KeyVerdict::HoldsProtected;
        }
    }
    return verdict;
}

KeyPlace PlaceOfKernelName(std::wstring_view kernelName)
{
    constexpr std::wstring_view kMachine = L"\\REGISTRY\\MACHINE";
    constexpr std::wstring_view kUsers = L"\\REGISTRY\\USER";
    // Valid only after startsWith accepted the same root; the extra 1 steps over the separator.
    const auto below = [&](std::wstring_view root) {
        return kernelName.size() == root.size() ? std::wstring_view() : kernelName.substr(root.size() + 1);
    };
    // The root must end the name or be followed by a separator, so a longer first name such as
    // \REGISTRY\MACHINE2 is not taken for the machine's hive.
    const auto startsWith = [&](std::wstring_view root) {
        return kernelName.size() >= root.size() && SameText(kernelName.substr(0, root.size()), root) &&
               (kernelName.size() == root.size() || kernelName[root.size()] == L'\\');
    };
    KeyPlace place;
    if (startsWith(kMachine)) {
        place.machine = true;
        place.segments = Segments(below(kMachine));
    } else if (startsWith(kUsers)) {
        place = UserPlace(Segments(below(kUsers)));
    }  // anything else: the registry's root, a hive
    TakeOutWow64Node(place);
    return place;
}

// HoldsProtected does not stop a value delete: removing one value leaves the keys below untouched.
bool ValuesMayBeDeletedIn(const KeyPlace& place)
{
    if (Judge(place) == KeyVerdict::Protected) {
        return false;
    }
    const std::vector<std::wstring_view>& s = place.segments;
    if (!SameText(s[0], L"Software")) {
        return true;
    }
    static const std::vector<std::vector<std::wstring_view>> keys = SplitKeys(kValuesProtectedBelowSoftware);
    for (const std::vector<std::wstring_view>& key : keys) {
        const Relation relation = RelationTo(s, 1, key);
        // The keys themselves are already stopped by Judge, being in its table too; Below extends
        // this to their subkeys, such as ProfileList\S-1-5-18.
        if (relation == Relation::Same || relation == Relation::Below) {
            return false;
        }
    }
    return true;
}

// Whether a key opened without following a link is one; none when that
// cannot be read.
std::optional<bool> IsRegistryLink(HKEY key)
{
    DWORD type = REG_NONE;
    // Only the type is asked for. The key must have been opened with REG_OPTION_OPEN_LINK, or the
    // query would look at the link's target and find no such value.
    const LSTATUS status = RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return type == REG_LINK;
}

using QueryKeyFunction = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kKeyNameInformation = 3;
constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr std::size_t kLongestKeyName = 1 << 16;  // in ULONGs: far above any name the registry allows

}  // namespace

// A hive alone, "HKCU" or "HKCU\", parses to an empty subkey and is left for Judge to protect.
// Trailing separators are trimmed, but a leading or doubled one inside the path gives none, so no
// empty segment reaches the rules.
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

KeyVerdict JudgeRegistryKey(const RegistryPath& path)
{
    return Judge(PlaceOf(path));
}

KeyVerdict JudgeKeyName(std::wstring_view kernelName)
{
    return Judge(PlaceOfKernelName(kernelName));
}

bool ValuesMayBeDeleted(const RegistryPath& path)
{
    return ValuesMayBeDeletedIn(PlaceOf(path));
}

// The texts are literals that the caller does not own.
const wchar_t* RefusalText(RegistryRefusal refusal)
{
    switch (refusal) {
    case RegistryRefusal::None:
        return L"";
    case RegistryRefusal::Protected:
        return L"protected";
    case RegistryRefusal::Link:
        return L"a registry link";
    case RegistryRefusal::Unreadable:
        return L"unreadable";
    case RegistryRefusal::NotRestorable:
        return L"cannot be restored exactly";
    case RegistryRefusal::InUse:
        return L"in use";
    case RegistryRefusal::AccessDenied:
        return L"access denied";
    }
    return L"";
}

// Fails closed: a key whose name or link state is unknown is never allowed.
RegistryRefusal JudgeOpenedKey(HKEY key, RegistryDelete what)
{
    const std::wstring name = KeyName(key);
    const std::optional<bool> link = IsRegistryLink(key);
    if (name.empty() || !link) {
        return RegistryRefusal::Unreadable;
    }
    if (*link) {
        return RegistryRefusal::Link;
    }
    // A whole key needs exactly Allowed, so one that only holds a protected key is refused as
    // Protected too.
    const bool allowed = what == RegistryDelete::Key ? JudgeKeyName(name) == KeyVerdict::Allowed
                                                     : ValuesMayBeDeletedIn(PlaceOfKernelName(name));
    return allowed ? RegistryRefusal::None : RegistryRefusal::Protected;
}

const std::vector<REGSAM>& RegistryViews()
{
    static const std::vector<REGSAM> views = [] {
        SYSTEM_INFO system = {};
        // The native call is needed because GetSystemInfo would report a 32-bit processor to a
        // 32-bit process on 64-bit Windows, and the second view would be missed.
        GetNativeSystemInfo(&system);
        const bool wide = system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
        return wide ? std::vector<REGSAM>{KEY_WOW64_64KEY, KEY_WOW64_32KEY} : std::vector<REGSAM>{0};
    }();
    return views;
}

// An empty list means no view holds a text, which differs from none. A failure in one view
// discards the texts of the others, and a key shared by both views gives its text twice.
std::optional<std::vector<std::wstring>> TextValueInEveryView(const RegistryPath& key, const std::wstring& name,
                                                              std::wstring& failure)
{
    std::vector<std::wstring> texts;
    for (const REGSAM view : RegistryViews()) {
        UniqueHkey opened;
        LSTATUS status = RegOpenKeyExW(key.root, key.subkey.c_str(), 0, KEY_QUERY_VALUE | view, opened.put());
        DWORD size = 0;
        if (status == ERROR_SUCCESS) {
            // With no buffer this only measures, in bytes. RRF_RT_REG_SZ also takes REG_EXPAND_SZ,
            // since expansion turns it into REG_SZ.
            status = RegGetValueW(opened.get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
        }
        std::wstring text;
        // The value can grow between measuring and reading, so ERROR_MORE_DATA, which updates
        // size, leads to another try. After four tries it is reported as a failure rather than
        // looping on.
        for (int attempt = 0; attempt < 4 && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA); ++attempt) {
            // One character more than measured: 12 bytes give room for 7 characters, or 14 bytes.
            text.assign(size / sizeof(wchar_t) + 1, L'\0');
            size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
            status = RegGetValueW(opened.get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &size);
            if (status == ERROR_SUCCESS) {
                text.resize(wcsnlen(text.c_str(), text.size()));
                break;
            }
        }
        // Either the key or the value may be the missing one; both give this error.
        if (status == ERROR_FILE_NOT_FOUND) {
            continue;  // not in this view: the program is not installed there
        }
        if (status != ERROR_SUCCESS) {
            failure = status == ERROR_UNSUPPORTED_TYPE ? L"not a text value"
                                                       : L"not read (error " + std::to_wstring(status) + L")";
            return std::nullopt;
        }
        if (!text.empty()) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

// An empty result covers every failure, and JudgeOpenedKey turns it into Unreadable.
std::wstring KeyName(HKEY key)
{
    static const auto queryKey = reinterpret_cast<QueryKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    if (queryKey == nullptr) {
        return {};
    }
    // KEY_NAME_INFORMATION: a length, then the name; grown until the name fits.
    std::vector<ULONG> buffer(256);
    for (;;) {
        const auto size = static_cast<ULONG>(buffer.size() * sizeof(ULONG));
        ULONG needed = 0;
        const NTSTATUS status = queryKey(key, kKeyNameInformation, buffer.data(), size, &needed);
        if (status == 0) {
            // The first ULONG is the name's length in bytes and the name has no terminator, so 30
            // there means 15 characters starting at the second ULONG.
            return std::wstring(reinterpret_cast<const wchar_t*>(&buffer[1]), buffer[0] / sizeof(wchar_t));
        }
        // Only a short buffer is worth another try, and once the largest size has failed the loop
        // ends.
        if ((status != kBufferOverflow && status != kBufferTooSmall) || buffer.size() >= kLongestKeyName) {
            return {};
        }
        // At least doubles, or jumps to what was asked for: from 256 ULONGs with 3000 bytes needed
        // it becomes 751, the larger of 512 and 3000 / 4 + 1.
        buffer.resize(std::min<std::size_t>(kLongestKeyName, std::max<std::size_t>(buffer.size() * 2, needed / sizeof(ULONG) + 1)));
    }
}

// WOW6432Node stays in the identity, unlike in a KeyPlace: separate 32-bit and 64-bit keys differ,
// while a key shared by both views has one identity. An unreadable name gives an empty one.
std::wstring KeyIdentity(HKEY key)
{
    return Upper(KeyName(key));
}
