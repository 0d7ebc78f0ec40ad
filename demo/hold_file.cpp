// For the demo: a running program that keeps a file open the way a game keeps
// its session log (others may read it, nobody may delete it) until its
// standard input ends.
#include <windows.h>

#include <cwchar>

#include "../common/unique_handle.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: hold_file PATH\n");
        return 2;
    }
    UniqueFile file(CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        std::fwprintf(stderr, L"hold_file: cannot open %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const char line[] = "game session started\r\n";
    DWORD written = 0;
    (void)WriteFile(file.get(), line, sizeof line - 1, &written, nullptr);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    return 0;
}
