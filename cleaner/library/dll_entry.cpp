// Start-up of a DLL with an application object: the run-time has constructed
// the static object by now; its InitInstance decides whether the load goes on.
#include "win_app.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        CWinApp* application = CWinApp::Current();
        return application == nullptr || application->InitInstance();
    }
    return TRUE;
}
