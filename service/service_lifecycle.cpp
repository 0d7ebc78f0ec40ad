#include "service_lifecycle.h"

#include <shlwapi.h>

#include <cwchar>

#include "scm_api.h"
#include "service_log.h"

SERVICE_STATUS g_serviceStatus = {};
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
DWORD g_nextCheckPoint = 1;  // never reset: checkpoints rise over the process's life
UniqueHandle g_stopEvent;

// Every report goes through here, so the rules of the status record live in
// one place: only start pending refuses controls, only pending states carry a
// checkpoint, and no report ever carries a failure code.
BOOL ReportServiceStatus(DWORD state, DWORD waitHint)
{
    g_serviceStatus.dwCurrentState = state;
    g_serviceStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    g_serviceStatus.dwWin32ExitCode = NO_ERROR;
    g_serviceStatus.dwWaitHint = waitHint;
    g_serviceStatus.dwCheckPoint =
        (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_nextCheckPoint++;
    return g_scm.setStatus(g_statusHandle, &g_serviceStatus);
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    g_statusHandle = g_scm.registerHandler(kServiceName, ServiceCtrlHandler);
    g_serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_serviceStatus.dwServiceSpecificExitCode = 0;

    if (!ReportServiceStatus(SERVICE_START_PENDING, 3000) && g_statusHandle != nullptr) {
        (void)ReportServiceStatus(SERVICE_STOPPED, 0);
    }
    RunService();  // entered even after a failed start, as the manager may still accept running
    if (g_statusHandle != nullptr) {
        (void)ReportServiceStatus(SERVICE_STOPPED, 0);
    }
}

void RunService()
{
    // Created before running is reported, so the first stop finds it; a stop
    // that comes before the wait leaves it signalled and is not lost.
    g_stopEvent.reset(g_scm.createEvent(nullptr, TRUE, FALSE, nullptr));
    if (ReportServiceStatus(SERVICE_RUNNING, 0)) {
        DWORD threadId = 0;
        // Closing our handle does not stop the worker; it ends on its own.
        UniqueHandle worker(CreateThread(nullptr, 0, WorkerThreadProc, nullptr, 0, &threadId));
        (void)WaitForSingleObject(g_stopEvent.get(), INFINITE);  // returns at once without an event
    }
    g_stopEvent.reset();
}

void WINAPI ServiceCtrlHandler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        (void)ReportServiceStatus(SERVICE_STOP_PENDING, 0);
        if (g_stopEvent) {
            (void)SetEvent(g_stopEvent.get());
        }
        return;
    }
    (void)ReportServiceStatus(g_serviceStatus.dwCurrentState, 0);
}

DWORD WINAPI WorkerThreadProc(LPVOID)
{
    LoadSupportLibrary();
    return 0;
}

void LoadSupportLibrary()
{
    constexpr DWORD kPathCapacity = 1024;
    constexpr wchar_t kLibraryName[] = L"\\KorvaneSup.dll";
    wchar_t path[kPathCapacity] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, kPathCapacity);
    if (length > 0 && length < kPathCapacity) {
        PathRemoveFileSpecW(path);
    }
    // A truncated path could name some other library: load nothing then.
    if (length == 0 || length >= kPathCapacity || wcslen(path) + wcslen(kLibraryName) >= kPathCapacity) {
        WriteServiceLog(L"KorvaneSup.dll load  failed.");
        return;
    }
    wcscat(path, kLibraryName);

    if (!PathFileExistsW(path)) {
        WriteServiceLog(L"KorvaneSup.dll Not Found .");
    }
    // Kept loaded until the process ends: the library runs from its own start-up code.
    HMODULE supportLibrary = LoadLibraryW(path);
    WriteServiceLog(supportLibrary != nullptr ? L"KorvaneSup.dll load  Sucessfully."
                                              : L"KorvaneSup.dll load  failed.");
}
