// What KorvaneSrv.exe -install registers with the service control manager:
// one description for the switch and for the installer's check of it.
#pragma once

#include <windows.h>

#include <string>

inline constexpr wchar_t kServiceName[] = L"KorvaneSrv";
inline constexpr wchar_t kServiceDisplayName[] = L"Korvane Service";
inline constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
inline constexpr DWORD kServiceStartType = SERVICE_AUTO_START;
inline constexpr DWORD kServiceErrorControl = SERVICE_ERROR_NORMAL;

// The command line the service is started with: the program's full path, quoted.
inline std::wstring ServiceCommandLine(const std::wstring& program)
{
    return L"\"" + program + L"\"";
}
