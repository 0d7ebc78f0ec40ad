#include "service_log.h"

#include <shlwapi.h>

#include <cwchar>

#include "../common/unique_handle.h"

namespace {

std::string ToSingleByteText(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text) {
        char narrow[8] = {};
        int length = WideCharToMultiByte(CP_ACP, 0, &c, 1, narrow, sizeof narrow, nullptr, nullptr);
        if (c == L'\n') {
            bytes += '\r';  // text mode: every line feed is written as CR LF
        }
        bytes.append(narrow, length > 0 ? length : 0);
    }
    return bytes;
}

bool IsReparsePoint(const wchar_t* path) noexcept
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The log runs as LocalSystem in a folder any user can create: a planted link
// must not redirect its writes.
bool ReachedWithoutLink(HANDLE file, const wchar_t* path) noexcept
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks != 1) {
        return false;
    }
    // A link anywhere on the way shows as a final path other than the one opened.
    wchar_t finalPath[MAX_PATH + 8] = {};
    DWORD length = GetFinalPathNameByHandleW(file, finalPath, MAX_PATH + 8,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH + 8) {
        return false;
    }
    std::wstring expected = std::wstring(L"\\\\?\\") + path;
    return CompareStringOrdinal(finalPath, -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

UniqueFile OpenExclusively(const wchar_t* path) noexcept
{
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    UniqueFile file(CreateFileW(path, kAccess, 0, nullptr, OPEN_EXISTING, kFlags, nullptr));
    if (!file && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // CREATE_NEW never follows a link left at the path, dangling or not.
        file.reset(CreateFileW(path, kAccess, 0, nullptr, CREATE_NEW, kFlags, nullptr));
    }
    return file;
}

// Another writer holds the file only for its one line (the installer and the
// freshly started service log at the same moment): wait for it, briefly,
// instead of losing the line. A file that cannot be opened for any other
// reason (no rights) gives up at once. CREATE_NEW fails with "exists" when
// another writer created the file first: the next try opens it.
UniqueFile OpenExclusivelyWhenFree(const wchar_t* path) noexcept
{
    constexpr ULONGLONG kPatienceMilliseconds = 2000;
    constexpr DWORD kRetryStepMilliseconds = 5;
    const ULONGLONG giveUpAt = GetTickCount64() + kPatienceMilliseconds;
    for (;;) {
        UniqueFile file = OpenExclusively(path);
        const DWORD error = GetLastError();
        if (file || (error != ERROR_SHARING_VIOLATION && error != ERROR_FILE_EXISTS) ||
            GetTickCount64() >= giveUpAt) {
            return file;
        }
        Sleep(kRetryStepMilliseconds);
    }
}

// An old text file's end-of-file marker goes, so the new line follows the text.
void DropTrailingEndOfFileMarker(HANDLE file) noexcept
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) {
        return;
    }
    LARGE_INTEGER last = {};
    last.QuadPart = size.QuadPart - 1;
    char byte = 0;
    DWORD read = 0;
    if (SetFilePointerEx(file, last, nullptr, FILE_BEGIN) && ReadFile(file, &byte, 1, &read, nullptr) &&
        read == 1 && byte == 0x1A && SetFilePointerEx(file, last, nullptr, FILE_BEGIN)) {
        (void)SetEndOfFile(file);  // a failure leaves the marker, the line is still written
    }
}

}  // namespace

std::string FormatServiceLogLine(const SYSTEMTIME& time, const wchar_t* message)
{
    wchar_t stamp[50] = {};
    swprintf(stamp, 50, L"%.2d/%.2d/%.2d %.2d:%.2d:%.2d", time.wDay, time.wMonth, time.wYear,
             time.wHour, time.wMinute, time.wSecond);
    return ToSingleByteText(std::wstring(stamp) + L" : " + message + L"\n");
}

bool AppendToLogFile(const wchar_t* path, const std::string& bytes) noexcept
{
    std::wstring folder = path;
    PathRemoveFileSpecW(folder.data());
    if (IsReparsePoint(folder.c_str())) {
        return false;  // checked before the open, which could create a file behind the link
    }
    UniqueFile file = OpenExclusivelyWhenFree(path);
    if (!file || !ReachedWithoutLink(file.get(), path)) {
        return false;
    }
    DropTrailingEndOfFileMarker(file.get());
    DWORD written = 0;
    return SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_END) &&
           WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

void WriteServiceLog(const wchar_t* message) noexcept
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    try {
        // The caller never learns whether the line was written.
        (void)AppendToLogFile(kServiceLogPath, FormatServiceLogLine(now, message));
    } catch (...) {
        // Out of memory: the line is lost like any other failed write.
    }
}
