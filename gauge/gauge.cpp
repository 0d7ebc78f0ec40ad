// KVMeterRes.dll: the gauge's frames as "PNG" resources, and the lookup from a
// percentage to the frame to show.
#include <windows.h>

#include "kv_meter_res.h"

extern "C" int __cdecl GetBitmapWithPercent(int percent)
{
    // One unsigned comparison rejects both negative values and those above 100.
    if (static_cast<unsigned>(percent) > 100u) {
        return 101;
    }
    return 101 + percent / 6;  // 117 is the last frame shown; 118-120 never are
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
