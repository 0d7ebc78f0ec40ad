// Stand-in for the product's support library KorvaneSup.dll, for tests and
// the demo only: it loads and does nothing. Built with KORVANE_SUP_REFUSE_LOAD
// it is present but refuses to load, as a broken library would.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
#ifdef KORVANE_SUP_REFUSE_LOAD
    if (reason == DLL_PROCESS_ATTACH) {
        return FALSE;
    }
#else
    (void)reason;
#endif
    return TRUE;
}
