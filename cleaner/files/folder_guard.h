// Where a clean may reach. A location is judged where it really is: the
// platform resolves its spelling (\\?\, \\.\, UNC and volume forms, "." and
// "..", repeated or forward separators, short names, a link at the location
// itself) to one canonical path, which is compared with the folders a clean
// must never empty and with the profiles of the machine's other accounts.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "entry_handles.h"

// A known folder of the calling user or the machine as the platform names it
// (not checked to exist); empty when the platform has none (OneDrive, say).
[[nodiscard]] std::wstring KnownFolderPath(const GUID& id);

// The known folders of one call, each asked of the platform once (an answer
// may change between calls, when a profile moves, but not within one).
class KnownFolders {
public:
    [[nodiscard]] std::wstring Path(const GUID& id);

private:
    struct Answer {
        GUID id;
        std::wstring path;
    };
    std::vector<Answer> answers_;
};

// The canonical extended-length path ("\\?\C:\Users\x" or
// "\\?\UNC\server\share\x", no trailing separator but a drive root's) of an
// existing file or folder, links at the path followed; none when it cannot
// be opened.
[[nodiscard]] std::optional<std::wstring> CanonicalPath(const std::wstring& path);

// The plain form of an extended-length path, for people and for comparing
// with what the platform answers in either form.
[[nodiscard]] std::wstring PlainPath(const std::wstring& extended);

enum class FolderVerdict {
    Allowed,
    VolumeRoot,      // the root of a volume, local or a network share
    Protected,       // one of the protected folders
    HoldsProtected,  // a folder above one of them, or above another account's profile
    OtherAccount,    // another account's profile or recycle bin, or anything below it
    ProductData,     // the product's own folders (its data, its programs' folders), or anything below them
};

// The accounts' profiles as the guard sees them (canonical extended-length
// paths, each in every form it is known by).
struct AccountFolders {
    // Below the users' folder only the caller's own profile and the shared
    // Public one may be reached.
    std::vector<std::wstring> usersFolder;
    std::vector<std::wstring> ownProfile;
    std::vector<std::wstring> publicProfile;
    // Every other user account's profile the machine lists, wherever it lies,
    // and the Default profile.
    std::vector<std::wstring> otherProfiles;
    // The caller's string SID: its recycle bin on each volume is the folder
    // of that name in the volume's $Recycle.Bin, every other one there another
    // account's. Empty when unknown: every bin is then another's.
    std::wstring callerSid;
};

// The folder at a volume's root that holds each account's recycle bin.
constexpr wchar_t kRecycleBinFolder[] = L"$Recycle.Bin";

// The user the calling thread runs as (its impersonation token if it has
// one), as a string SID; empty when it cannot be read.
[[nodiscard]] std::wstring CallerSid();

// The folders no clean may empty: every volume root, and the calling user's
// and the machine's system, program and profile folders and the shared
// Public ones, taken from the platform's known folders; and the profiles of
// every other account and the product's own folders (%LocalAppData%\Korvane,
// the folders of the calling program and of this library), which no clean
// may reach at all. The caller is the user the calling thread runs as.
class ProtectedFolders {
public:
    [[nodiscard]] static ProtectedFolders ForCaller();
    [[nodiscard]] static ProtectedFolders ForCaller(KnownFolders& known);
    // Canonical extended-length paths.
    explicit ProtectedFolders(std::vector<std::wstring> folders, AccountFolders accounts = {},
                              std::vector<std::wstring> productFolders = {});

    // Judges a canonical extended-length path by what it says: a volume
    // mounted on a folder is not seen here (PurgeableFolder asks the platform).
    [[nodiscard]] FolderVerdict Judge(const std::wstring& canonical) const;

    // Whether a canonical path is the caller's own recycle bin folder on a
    // volume ("\\?\X:\$Recycle.Bin\<caller's SID>"), not a folder below it.
    [[nodiscard]] bool IsOwnRecycleBin(const std::wstring& canonical) const;

private:
    [[nodiscard]] bool OnAnotherAccount(const std::wstring& canonical) const;

    std::vector<std::wstring> folders_;
    AccountFolders accounts_;
    std::vector<std::wstring> productFolders_;
};

// The canonical path of the file or folder behind an open handle, in the form
// CanonicalPath gives; none when the platform cannot name it.
[[nodiscard]] std::optional<std::wstring> CanonicalPathOf(HANDLE opened);

// A location opened once and judged through that handle.
struct JudgedFolder {
    UniqueFile handle;
    std::wstring canonical;
};

// A folder whose contents may be deleted (or measured by a walk that resets
// attributes), opened with kListFolder: none when the path is not absolute,
// cannot be opened, is judged anything but Allowed, or is the root of a
// volume mounted on a folder. guard: the caller's protected folders, made
// once for a call over many locations (their answer cannot change within
// it); none: made for this folder.
[[nodiscard]] std::optional<JudgedFolder> OpenPurgeableFolder(const std::wstring& path,
                                                             const ProtectedFolders* guard = nullptr);

// The canonical path of a folder OpenPurgeableFolder would open.
[[nodiscard]] std::optional<std::wstring> PurgeableFolder(const std::wstring& path);
