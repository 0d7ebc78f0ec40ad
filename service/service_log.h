// The service's log: one time-stamped single-byte line per call, appended to
// C:\qm\KorvaneSrv.log.
#pragma once

#include <windows.h>

#include <string>

inline constexpr wchar_t kServiceLogPath[] = L"C:\\qm\\KorvaneSrv.log";

// The bytes one call appends: "DD/MM/YYYY HH:MM:SS : message\n", every line
// feed written as CR LF.
[[nodiscard]] std::string FormatServiceLogLine(const SYSTEMTIME& time, const wchar_t* message);

// Appends bytes to the file at path, holding it open exclusively; while
// another process or thread holds it, waits up to 2 s for it. Returns false,
// having written nothing, when the file cannot be opened (at once when access
// is denied) or is reached through a link (symbolic link, junction, or a file
// with more than one hard link).
[[nodiscard]] bool AppendToLogFile(const wchar_t* path, const std::string& bytes) noexcept;

void WriteServiceLog(const wchar_t* message) noexcept;
