// Shows KorvaneSC.dll at work as the front end would call it: measures every
// junk category, then cleans the temporary files and measures again.
#include <windows.h>

#include <cstdio>

#include "../../common/unique_handle.h"

using Export = unsigned long long(__cdecl*)(int);

int main()
{
    UniqueModule library(LoadLibraryW(L"KorvaneSC.dll"));
    if (!library) {
        std::printf("KorvaneSC.dll could not be loaded (error %lu)\n", GetLastError());
        return 1;
    }
    auto scan = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(library.get(), "TesslyScanForFiles")));
    auto clean = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(library.get(), "TesslyCleanFiles")));
    if (scan == nullptr || clean == nullptr) {
        std::printf("KorvaneSC.dll lacks its exports\n");
        return 1;
    }
    const char* const names[] = {"", "temporary files", "system files", "history", "cookies", "browser caches"};
    for (int category = 1; category <= 5; ++category) {
        std::printf("TesslyScanForFiles(%d) %-16s %llu bytes\n", category, names[category], scan(category));
    }
    std::printf("TesslyCleanFiles(1)   removed %llu bytes\n", clean(1));
    std::printf("TesslyScanForFiles(1) now     %llu bytes\n", scan(1));
    return 0;
}
