// Shows KVMeterRes.dll at work as the front end would use it: the frame for a
// few percentages, loaded from the library's "PNG" resources.
#include <windows.h>

#include <cstdio>

#include "../../common/unique_handle.h"

using Lookup = int(__cdecl*)(int);

int main()
{
    UniqueModule library(LoadLibraryW(L"KVMeterRes.dll"));
    if (!library) {
        std::printf("KVMeterRes.dll could not be loaded (error %lu)\n", GetLastError());
        return 1;
    }
    auto lookup = reinterpret_cast<Lookup>(reinterpret_cast<void*>(GetProcAddress(library.get(), "GetBitmapWithPercent")));
    if (lookup == nullptr) {
        std::printf("KVMeterRes.dll lacks GetBitmapWithPercent\n");
        return 1;
    }
    for (int percent : {-5, 0, 25, 50, 75, 100, 150}) {
        const int id = lookup(percent);
        HRSRC frame = FindResourceW(library.get(), MAKEINTRESOURCEW(id), L"PNG");
        std::printf("GetBitmapWithPercent(%d) = %d: PNG resource of %lu bytes\n", percent, id,
                    frame != nullptr ? SizeofResource(library.get(), frame) : 0ul);
    }
    return 0;
}
