// Text to standard output and standard error: wide characters to a console,
// UTF-8 bytes to a file or a pipe.
#pragma once

#include <windows.h>

#include <string>

[[nodiscard]] bool IsConsole(HANDLE handle);
void WriteText(HANDLE handle, const std::wstring& text);
void WriteOut(const std::wstring& text);
// One line on standard error: "korvane: " and the message.
void WriteError(const std::wstring& message);
