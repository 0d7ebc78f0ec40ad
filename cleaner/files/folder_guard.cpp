#include "folder_guard.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cwctype>

#include "../../common/unique_handle.h"

namespace {

constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b, std::size_t length)
{
    return CompareStringOrdinal(a, static_cast<int>(length), b, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

bool SameFolder(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && EqualIgnoringCase(a.c_str(), b.c_str(), a.size());
}

// Whether inner lies below outer.
bool Below(const std::wstring& inner, const std::wstring& outer)
{
    std::size_t length = outer.size();
    if (length > 0 && outer.back() == L'\\') {
        --length;  // a drive root keeps its separator
    }
    return inner.size() > length + 1 && inner[length] == L'\\' && EqualIgnoringCase(inner.c_str(), outer.c_str(), length);
}

// Roots the spelling alone shows: "\\?\C:", "\\?\UNC\server\share",
// "\\?\Volume{...}". A share that cannot be reached still reads as a root.
bool IsRootBySpelling(const std::wstring& canonical)
{
    std::wstring_view rest = canonical;
    while (!rest.empty() && rest.back() == L'\\') {
        rest.remove_suffix(1);
    }
    if (rest.starts_with(kExtendedUncPrefix)) {
        rest.remove_prefix(std::size(kExtendedUncPrefix) - 1);
        const std::size_t server = rest.find(L'\\');
        return server == std::wstring_view::npos || rest.find(L'\\', server + 1) == std::wstring_view::npos;
    }
    if (rest.starts_with(kExtendedPrefix)) {
        rest.remove_prefix(std::size(kExtendedPrefix) - 1);
    }
    if (rest.size() == 2 && std::iswalpha(rest[0]) && rest[1] == L':') {
        return true;
    }
    return rest.starts_with(L"Volume{") && rest.find(L'\\') == std::wstring_view::npos;
}

// Where a canonical path lies in the recycle bins of a volume (at a drive's
// root, or of one mounted on a folder, so any $Recycle.Bin in the path):
// none outside them; the owner's folder name (empty for $Recycle.Bin
// itself), and whether the path lies below that owner's folder.
struct RecycleBinPlace {
    std::wstring owner;
    bool below = false;
};

std::optional<RecycleBinPlace> RecycleBinPlaceOf(const std::wstring& canonical)
{
    constexpr std::size_t kLength = std::size(kRecycleBinFolder) - 1;
    for (std::size_t separator = canonical.find(L'\\', std::size(kExtendedPrefix) - 1);
         separator != std::wstring::npos; separator = canonical.find(L'\\', separator + 1)) {
        const std::size_t name = separator + 1;
        const std::size_t end = name + kLength;
        if (end > canonical.size() || (end < canonical.size() && canonical[end] != L'\\') ||
            !EqualIgnoringCase(canonical.c_str() + name, kRecycleBinFolder, kLength)) {
            continue;
        }
        if (end == canonical.size()) {
            return RecycleBinPlace{};
        }
        const std::size_t ownerEnd = canonical.find(L'\\', end + 1);
        return RecycleBinPlace{canonical.substr(end + 1, ownerEnd - (end + 1)), ownerEnd != std::wstring::npos};
    }
    return std::nullopt;
}

// A volume mounted on a folder: the platform knows where its root is (at the
// cost of asking the mount manager, so only for the categories' few locations).
bool IsMountedVolumeRoot(const std::wstring& canonical)
{
    wchar_t root[MAX_PATH] = {};
    if (!GetVolumePathNameW(canonical.c_str(), root, MAX_PATH)) {
        return false;
    }
    std::wstring volume = root;
    while (!volume.empty() && volume.back() == L'\\') {
        volume.pop_back();
    }
    std::wstring folder = canonical;
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    // The platform may answer in the plain or the extended form.
    return SameFolder(folder, volume) || SameFolder(PlainPath(folder), PlainPath(volume));
}

std::wstring ParentOf(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    const std::size_t separator = path.rfind(L'\\');
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

bool AtOrBelowAny(const std::vector<std::wstring>& folders, const std::wstring& path)
{
    for (const std::wstring& folder : folders) {
        if (SameFolder(path, folder) || Below(path, folder)) {
            return true;
        }
    }
    return false;
}

// Whether any of the folders lies below path.
bool HoldsAny(const std::wstring& path, const std::vector<std::wstring>& folders)
{
    for (const std::wstring& folder : folders) {
        if (Below(folder, path)) {
            return true;
        }
    }
    return false;
}

// Each folder the guard names counts as written (made absolute) and where
// the platform says it is: a 32-bit caller's System32 resolves to SysWOW64,
// and a folder that is a link resolves to its target. Worked out once a
// call: the guard names several folders twice (the profile as a known
// folder and as the caller's own, the users' folder as a known folder and
// as the list of profiles says).
class FolderForms {
public:
    void AddTo(std::vector<std::wstring>& folders, const std::wstring& path)
    {
        if (path.empty()) {
            return;
        }
        const std::vector<std::wstring>* forms = nullptr;
        for (const Known& known : known_) {
            forms = known.path == path ? &known.forms : forms;
        }
        if (forms == nullptr) {
            known_.push_back({path, FormsOf(path)});
            forms = &known_.back().forms;
        }
        folders.insert(folders.end(), forms->begin(), forms->end());
    }

private:
    struct Known {
        std::wstring path;
        std::vector<std::wstring> forms;
    };

    static std::vector<std::wstring> FormsOf(const std::wstring& path)
    {
        std::vector<std::wstring> forms;
        wchar_t full[MAX_PATH] = {};
        const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
        if (length > 0 && length < MAX_PATH) {
            std::wstring written = full;
            while (written.size() > 3 && written.back() == L'\\') {
                written.pop_back();
            }
            forms.push_back(StartsWith(written, L"\\\\") ? kExtendedUncPrefix + written.substr(2)
                                                           : kExtendedPrefix + written);
        }
        if (std::optional<std::wstring> canonical = CanonicalPath(path)) {
            forms.push_back(std::move(*canonical));
        }
        return forms;
    }

    std::vector<Known> known_;
};

// User accounts are local and domain ones (S-1-5-21-...) and cloud ones
// (S-1-12-1-...); the service profiles (S-1-5-18, -19, -20) are not.
bool IsUserAccount(const std::wstring& sid)
{
    return StartsWith(sid, L"S-1-5-21-") || StartsWith(sid, L"S-1-12-1-");
}

// A text value of a key (or of its subkey), its variables expanded; empty
// when it cannot be read.
std::wstring ExpandedValue(HKEY key, const wchar_t* subkey, const wchar_t* name)
{
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD bytes = 0;
    if (RegGetValueW(key, subkey, name, kFlags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring written(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(written.size() * sizeof(wchar_t));
    if (RegGetValueW(key, subkey, name, kFlags, nullptr, written.data(), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    written.resize(std::wcslen(written.c_str()));
    std::wstring expanded(32768, L'\0');
    const DWORD length = ExpandEnvironmentStringsW(written.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    if (length == 0 || length > expanded.size()) {
        return {};
    }
    expanded.resize(length - 1);
    return expanded;
}

// What the machine's list of profiles says, wherever it places them: its
// own values (the users' folder, Public, and Default, which is another
// account's) and the profile of every user account but the caller's.
void AddListedProfiles(AccountFolders& accounts, FolderForms& forms)
{
    UniqueHkey list;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                      KEY_READ | KEY_WOW64_64KEY, list.put()) != ERROR_SUCCESS) {
        return;
    }
    forms.AddTo(accounts.usersFolder, ExpandedValue(list.get(), nullptr, L"ProfilesDirectory"));
    forms.AddTo(accounts.publicProfile, ExpandedValue(list.get(), nullptr, L"Public"));
    forms.AddTo(accounts.otherProfiles, ExpandedValue(list.get(), nullptr, L"Default"));
    const std::wstring caller = CallerSid();
    wchar_t name[256] = {};  // the longest key name the registry allows, and its terminator
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(list.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        const std::wstring sid(name, length);
        if (IsUserAccount(sid) && CompareStringOrdinal(sid.c_str(), -1, caller.c_str(), -1, TRUE) != CSTR_EQUAL) {
            forms.AddTo(accounts.otherProfiles, ExpandedValue(list.get(), sid.c_str(), L"ProfileImagePath"));
        }
    }
}

// The folder a module was loaded from; empty when it cannot be named.
std::wstring ModuleFolder(HMODULE module)
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    return ParentOf(path);
}

// The product's own folders: its data (restore files among it), and the
// folders the calling program and this library run from.
std::vector<std::wstring> ProductFolders(KnownFolders& known, FolderForms& forms)
{
    std::vector<std::wstring> folders;
    const std::wstring localAppData = known.Path(FOLDERID_LocalAppData);
    if (!localAppData.empty()) {
        forms.AddTo(folders, localAppData + L"\\Korvane");
    }
    HMODULE library = nullptr;
    (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&ProductFolders), &library);  // none: the program's folder only
    for (const HMODULE module : {static_cast<HMODULE>(nullptr), library}) {
        forms.AddTo(folders, ModuleFolder(module));
    }
    return folders;
}

}  // namespace

// The user the calling thread runs as (its impersonation token if it has
// one), as a string SID; empty when it cannot be read.
std::wstring CallerSid()
{
    UniqueHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return {};
    }
    DWORD size = 0;
    (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);  // asks for the size
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    UniqueLocalString sid;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, sid.put())) {
        return {};
    }
    return sid.get();
}

std::wstring KnownFolderPath(const GUID& id)
{
    wchar_t* path = nullptr;
    std::wstring found;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path != nullptr) {
        found = path;
    }
    CoTaskMemFree(path);
    return found;
}

std::wstring KnownFolders::Path(const GUID& id)
{
    for (const Answer& answer : answers_) {
        if (IsEqualGUID(answer.id, id)) {
            return answer.path;
        }
    }
    answers_.push_back({id, KnownFolderPath(id)});
    return answers_.back().path;
}

std::optional<std::wstring> CanonicalPath(const std::wstring& path)
{
    const UniqueFile opened(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened) {
        return std::nullopt;
    }
    return CanonicalPathOf(opened.get());
}

std::optional<std::wstring> CanonicalPathOf(HANDLE opened)
{
    std::wstring canonical(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(opened, canonical.data(), static_cast<DWORD>(canonical.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < canonical.size()) {
            canonical.resize(length);
            break;
        }
        canonical.resize(length + 1);  // too small: length is the size needed
    }
    if (!StartsWith(canonical, kExtendedPrefix)) {
        return std::nullopt;
    }
    // "\\?\C:\" keeps its separator; anything longer loses a trailing one.
    while (canonical.size() > std::size(kExtendedPrefix) + 2 && canonical.back() == L'\\') {
        canonical.pop_back();
    }
    return canonical;
}

std::wstring PlainPath(const std::wstring& extended)
{
    if (StartsWith(extended, kExtendedUncPrefix)) {
        return L"\\\\" + extended.substr(std::size(kExtendedUncPrefix) - 1);
    }
    if (StartsWith(extended, kExtendedPrefix)) {
        return extended.substr(std::size(kExtendedPrefix) - 1);
    }
    return extended;
}

ProtectedFolders::ProtectedFolders(std::vector<std::wstring> folders, AccountFolders accounts,
                                   std::vector<std::wstring> productFolders)
    : folders_(std::move(folders)), accounts_(std::move(accounts)), productFolders_(std::move(productFolders))
{
}

ProtectedFolders ProtectedFolders::ForCaller()
{
    KnownFolders known;
    return ForCaller(known);
}

ProtectedFolders ProtectedFolders::ForCaller(KnownFolders& known)
{
    static const KNOWNFOLDERID* const kFolders[] = {
        &FOLDERID_Windows,      &FOLDERID_System,          &FOLDERID_SystemX86,      &FOLDERID_ProgramFiles,
        &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramData,  &FOLDERID_UserProfiles,   &FOLDERID_Profile,
        &FOLDERID_LocalAppData, &FOLDERID_LocalAppDataLow, &FOLDERID_RoamingAppData, &FOLDERID_Desktop,
        &FOLDERID_Documents,    &FOLDERID_Downloads,       &FOLDERID_Music,          &FOLDERID_Pictures,
        &FOLDERID_Videos,       &FOLDERID_SavedGames,      &FOLDERID_SkyDrive,
        // Shared by every account: the Public profile and its known folders.
        &FOLDERID_Public,       &FOLDERID_PublicDesktop,   &FOLDERID_PublicDocuments, &FOLDERID_PublicDownloads,
        &FOLDERID_PublicMusic,  &FOLDERID_PublicPictures,  &FOLDERID_PublicVideos,
    };
    FolderForms forms;
    std::vector<std::wstring> folders;
    for (const KNOWNFOLDERID* id : kFolders) {
        forms.AddTo(folders, known.Path(*id));
    }
    // The profile's AppData has no id of its own: it holds Local and Roaming.
    for (const KNOWNFOLDERID* id : {&FOLDERID_LocalAppData, &FOLDERID_RoamingAppData}) {
        const std::wstring path = known.Path(*id);
        if (!path.empty()) {
            forms.AddTo(folders, ParentOf(path));
        }
    }
    // A 32-bit caller cannot ask for the 64-bit Program Files by its id.
    wchar_t programFiles64[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"ProgramW6432", programFiles64, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        forms.AddTo(folders, programFiles64);
    }
    AccountFolders accounts;
    forms.AddTo(accounts.usersFolder, known.Path(FOLDERID_UserProfiles));
    forms.AddTo(accounts.ownProfile, known.Path(FOLDERID_Profile));
    forms.AddTo(accounts.publicProfile, known.Path(FOLDERID_Public));
    AddListedProfiles(accounts, forms);
    accounts.callerSid = CallerSid();
    folders.insert(folders.end(), accounts.publicProfile.begin(), accounts.publicProfile.end());
    return ProtectedFolders(std::move(folders), std::move(accounts), ProductFolders(known, forms));
}

FolderVerdict ProtectedFolders::Judge(const std::wstring& canonical) const
{
    if (AtOrBelowAny(productFolders_, canonical)) {
        return FolderVerdict::ProductData;
    }
    if (IsRootBySpelling(canonical)) {
        return FolderVerdict::VolumeRoot;
    }
    for (const std::wstring& folder : folders_) {
        if (SameFolder(canonical, folder)) {
            return FolderVerdict::Protected;
        }
    }
    if (const std::optional<RecycleBinPlace> bin = RecycleBinPlaceOf(canonical)) {
        if (bin->owner.empty()) {
            return FolderVerdict::HoldsProtected;  // every account's bin
        }
        if (accounts_.callerSid.empty() || !SameFolder(bin->owner, accounts_.callerSid)) {
            return FolderVerdict::OtherAccount;
        }
    }
    if (OnAnotherAccount(canonical)) {
        return FolderVerdict::OtherAccount;
    }
    if (HoldsAny(canonical, folders_) || HoldsAny(canonical, accounts_.otherProfiles) ||
        HoldsAny(canonical, productFolders_)) {
        return FolderVerdict::HoldsProtected;
    }
    return FolderVerdict::Allowed;
}

bool ProtectedFolders::IsOwnRecycleBin(const std::wstring& canonical) const
{
    const std::optional<RecycleBinPlace> bin = RecycleBinPlaceOf(canonical);
    return bin && !bin->below && !accounts_.callerSid.empty() && SameFolder(bin->owner, accounts_.callerSid);
}

bool ProtectedFolders::OnAnotherAccount(const std::wstring& canonical) const
{
    if (AtOrBelowAny(accounts_.ownProfile, canonical)) {
        return false;
    }
    if (AtOrBelowAny(accounts_.otherProfiles, canonical)) {
        return true;
    }
    for (const std::wstring& users : accounts_.usersFolder) {
        if (Below(canonical, users)) {
            return !AtOrBelowAny(accounts_.publicProfile, canonical);
        }
    }
    return false;
}

std::optional<JudgedFolder> OpenPurgeableFolder(const std::wstring& path, const ProtectedFolders* guard)
{
    // Absolute only: "C:" alone or a relative path names the current folder.
    const bool driveAbsolute = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
                               (path[2] == L'\\' || path[2] == L'/');
    const bool twoSeparators = path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
                               (path[1] == L'\\' || path[1] == L'/');
    if (!driveAbsolute && !twoSeparators) {
        return std::nullopt;
    }
    JudgedFolder folder{OpenLocation(path, kListFolder), {}};
    if (!folder.handle) {
        return std::nullopt;
    }
    std::optional<std::wstring> canonical = CanonicalPathOf(folder.handle.get());
    std::optional<ProtectedFolders> own;
    if (guard == nullptr) {
        guard = &own.emplace(ProtectedFolders::ForCaller());
    }
    if (!canonical || guard->Judge(*canonical) != FolderVerdict::Allowed || IsMountedVolumeRoot(*canonical)) {
        return std::nullopt;
    }
    folder.canonical = std::move(*canonical);
    return folder;
}

std::optional<std::wstring> PurgeableFolder(const std::wstring& path)
{
    std::optional<JudgedFolder> folder = OpenPurgeableFolder(path);
    if (!folder) {
        return std::nullopt;
    }
    return std::move(folder->canonical);
}
