#include "console_output.h"

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

void WriteText(HANDLE handle, const std::wstring& text)
{
    DWORD written = 0;
    if (IsConsole(handle)) {
        (void)WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(length, '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
    // A closed pipe or a full disk: there is nobody left to tell.
    (void)WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void WriteOut(const std::wstring& text)
{
    WriteText(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void WriteError(const std::wstring& message)
{
    WriteText(GetStdHandle(STD_ERROR_HANDLE), L"korvane: " + message + L"\r\n");
}
