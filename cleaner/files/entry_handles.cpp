#include "entry_handles.h"

#include <winternl.h>

#include <atomic>

#include "recent_files.h"

FileHandleApi g_fileHandleApi = {&SetFileInformationByHandle};

LocationOpenApi g_locationOpenApi = {&CreateFileW};

namespace {

constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121);  // read-only, or mapped
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes as FileBasicInfo takes them: there 0 means "leave as they
// are", so no attribute at all is written as FILE_ATTRIBUTE_NORMAL.
DWORD Writable(DWORD attributes)
{
    attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// Opens an entry of the folder by name, relative to the folder's handle and
// never through a link.
NTSTATUS OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options, HANDLE& handle)
{
    UNICODE_STRING relativeName;
    relativeName.Buffer = const_cast<wchar_t*>(name.c_str());
    relativeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    relativeName.MaximumLength = relativeName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relativeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status = {};
    return NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr, 0, kShareAll, FILE_OPEN,
                        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

bool Refusal(NTSTATUS result)
{
    return result == kStatusSharingViolation || result == kStatusAccessDenied;
}

}  // namespace

OpenedEntry OpenListedEntry(HANDLE parent, const std::wstring& name, std::uint64_t listedId, bool folder,
                            ACCESS_MASK access)
{
    OpenedEntry opened;
    HANDLE handle = nullptr;
    const NTSTATUS result =
        OpenRelative(parent, name, access | FILE_READ_ATTRIBUTES,
                     folder ? FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT : FILE_NON_DIRECTORY_FILE, handle);
    if (result < 0) {
        opened.result = Refusal(result) ? EntryOpen::Refused : EntryOpen::NotTheListedObject;
        return opened;
    }
    opened.handle.reset(handle);
    // The id the listing gives: the file's index on its volume. The open
    // already told a folder from a file; a folder must be no link.
    LARGE_INTEGER id = {};
    IO_STATUS_BLOCK status = {};
    if (NtQueryInformationFile(handle, &status, &id, sizeof id, FileInternalInformation) < 0) {
        opened.handle.reset();
        return opened;
    }
    const bool isLink = folder && (AttributesThrough(handle) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((listedId != 0 && static_cast<std::uint64_t>(id.QuadPart) != listedId) || isLink) {
        opened.handle.reset();
        opened.result = EntryOpen::NotTheListedObject;
        return opened;
    }
    opened.result = EntryOpen::Opened;
    return opened;
}

UniqueFile OpenLocation(const std::wstring& path, ACCESS_MASK access)
{
    const auto open = [&](ACCESS_MASK rights) {
        return UniqueFile(g_locationOpenApi.createFile(path.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    };
    UniqueFile folder = open(access);
    if (!folder && (access & DELETE) != 0 && GetLastError() == ERROR_SHARING_VIOLATION) {
        folder = open(access & ~DELETE);
    }
    return folder;
}

DWORD AttributesThrough(HANDLE entry)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return basic.FileAttributes;
}

bool SetAttributesThrough(HANDLE entry, DWORD attributes)
{
    FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
    basic.FileAttributes = Writable(attributes);
    return g_fileHandleApi.setInformation(entry, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

bool DeleteThrough(HANDLE entry, DWORD attributes)
{
    // A platform without the POSIX delete is asked once.
    static std::atomic<decltype(g_fileHandleApi.setInformation)> withoutPosixDelete = nullptr;
    const auto setInformation = g_fileHandleApi.setInformation;
    if (setInformation != withoutPosixDelete) {
        FileDispositionInfoEx posix = {kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
        if (setInformation(entry, kFileDispositionInfoEx, &posix, sizeof posix)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
            error == ERROR_CALL_NOT_IMPLEMENTED) {
            withoutPosixDelete = setInformation;
        }
    }
    // An older platform: read-only blocks the delete.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetAttributesThrough(entry, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return g_fileHandleApi.setInformation(entry, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

FileDelete DeleteListedFile(HANDLE folder, const std::wstring& name, DWORD listedAttributes,
                            const RecentFiles* keepRecent, WhenHeld whenHeld)
{
    HANDLE handle = nullptr;
    NTSTATUS result = 0;
    if (keepRecent == nullptr && (listedAttributes & kResetBeforeDeleting) == 0) {
        // Nothing to read or clear first: the open deletes it when closed.
        result = OpenRelative(folder, name, DELETE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, handle);
        if (result >= 0) {
            const UniqueFile deletedOnClose(handle);
            return FileDelete::Deleted;
        }
        if (result != kStatusCannotDelete) {  // one made read-only since the listing goes on below
            return Refusal(result) ? FileDelete::Held : FileDelete::Gone;
        }
    }
    result = OpenRelative(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          FILE_NON_DIRECTORY_FILE, handle);
    if (result < 0) {
        if (!Refusal(result)) {
            return FileDelete::Gone;
        }
        // Held by another: what resists deletion is still left with normal attributes.
        if (whenHeld == WhenHeld::LeaveReset && (listedAttributes & kResetBeforeDeleting) != 0 &&
            OpenRelative(folder, name, FILE_WRITE_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, handle) >= 0) {
            const UniqueFile file(handle);
            (void)SetAttributesThrough(file.get(), FILE_ATTRIBUTE_NORMAL);
        }
        return FileDelete::Held;
    }
    const UniqueFile file(handle);
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        return FileDelete::Held;
    }
    if (keepRecent != nullptr && keepRecent->Keeps(static_cast<std::uint64_t>(basic.CreationTime.QuadPart),
                                                   static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart))) {
        return FileDelete::Kept;
    }
    const DWORD attributes = basic.FileAttributes;
    const bool reset = (attributes & kResetBeforeDeleting) != 0 && SetAttributesThrough(file.get(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteThrough(file.get(), reset ? FILE_ATTRIBUTE_NORMAL : attributes)) {
        return FileDelete::Deleted;
    }
    if (reset && whenHeld == WhenHeld::Restore) {
        (void)SetAttributesThrough(file.get(), attributes);  // left as it was found
    }
    return FileDelete::Held;
}
