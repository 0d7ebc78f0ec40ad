// Entries below a judged location, reached only through handles: each is
// opened relative to its parent folder's handle by its listed name, never
// through a link. A folder is entered only when it is the object the listing
// showed, so no folder swapped for another or for a junction between the
// listing and the open can lead a walk out of the judged location.
// Attributes are changed and entries deleted through the handle opened.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../../common/unique_handle.h"

class RecentFiles;

// The platform's call that changes a file through its handle: tests replace
// it to take the path of the platform's delete with POSIX semantics.
struct FileHandleApi {
    BOOL(WINAPI* setInformation)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
};
extern FileHandleApi g_fileHandleApi;

// The delete of a file or folder with POSIX semantics that ignores read-only,
// where the platform has it (Windows 10 1809 and later).
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct FileDispositionInfoEx {
    DWORD Flags;
};
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// The rights every folder of a walk is opened with, besides listing it.
constexpr ACCESS_MASK kListFolder = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

enum class EntryOpen {
    Opened,
    NotTheListedObject,  // gone, or the name now leads to another object or a link
    Refused,             // there, but it cannot be opened with these rights (held, denied)
};

struct OpenedEntry {
    UniqueFile handle;
    EntryOpen result = EntryOpen::Refused;
};

// Opens a listed entry relative to its folder's handle, never following a
// link, and checks it: the file id the listing gave (when it gave one), and
// for a folder, a folder that is no link.
[[nodiscard]] OpenedEntry OpenListedEntry(HANDLE parent, const std::wstring& name, std::uint64_t listedId,
                                          bool folder, ACCESS_MASK access);

// The platform's open of a location by its path: tests replace it to meet a
// folder that only an administrator may open.
struct LocationOpenApi {
    HANDLE(WINAPI* createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model);
};
extern LocationOpenApi g_locationOpenApi;

// A location's folder, opened by its path once: a location that is itself a
// link is opened where it leads. DELETE is asked for only when removing the
// folder may follow, and left out where another holder refuses to share it.
[[nodiscard]] UniqueFile OpenLocation(const std::wstring& path, ACCESS_MASK access);

// The attributes an open entry has now; INVALID_FILE_ATTRIBUTES when they
// cannot be read.
[[nodiscard]] DWORD AttributesThrough(HANDLE entry);

// Sets the attributes through the handle, leaving its times alone.
[[nodiscard]] bool SetAttributesThrough(HANDLE entry, DWORD attributes);

// How the delete of a listed file ended.
enum class FileDelete {
    Deleted,
    Kept,  // recent by the times read through its handle
    Held,  // there, but it cannot be deleted (held, denied, resisting)
    Gone,  // the name leads to no file any more
};

// Read-only blocks a deletion (and, on a folder, the deletion of what it holds
// under Wine); hidden and system are cleared too, so that what resists
// deletion is left with normal attributes.
constexpr DWORD kResetBeforeDeleting = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// What becomes of the attributes a delete cleared when the file stays.
enum class WhenHeld { LeaveReset, Restore };

// Deletes the file a folder's listing showed, by its listed name, through a
// handle opened relative to the folder's: never through a link, never a
// folder, never anything outside the folder. The file the name leads to when
// it is opened is the one deleted; its id is not compared with the listing's,
// as one swapped in after the listing is a file the folder could have held
// before it, and nothing but its name is removed. Under keepRecent the
// file's own times, read through that handle, decide. A plain file goes as
// the platform's own delete does it (an open that deletes on close); one with
// read-only, hidden or system listed, or found, has them cleared first.
[[nodiscard]] FileDelete DeleteListedFile(HANDLE folder, const std::wstring& name, DWORD listedAttributes,
                                          const RecentFiles* keepRecent, WhenHeld whenHeld);

// Deletes a file, or an empty folder, through its handle (opened with DELETE
// and FILE_WRITE_ATTRIBUTES); attributes are the entry's current ones. With
// POSIX semantics where the platform has them; elsewhere read-only, which
// blocks the delete, is cleared through the handle first.
[[nodiscard]] bool DeleteThrough(HANDLE entry, DWORD attributes);
