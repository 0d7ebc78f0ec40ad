// The service's life cycle under the service control manager: status reports,
// the control handler, the stop event and the worker that loads the support
// library.
#pragma once

#include <windows.h>

#include "../common/unique_handle.h"
#include "service_registration.h"

// Shared by the service thread and the control handler, without a lock: the
// stop event exists before running is reported, and stop pending is reported
// before the event is signalled.
extern SERVICE_STATUS g_serviceStatus;
extern SERVICE_STATUS_HANDLE g_statusHandle;
extern DWORD g_nextCheckPoint;
extern UniqueHandle g_stopEvent;

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
void WINAPI ServiceCtrlHandler(DWORD control);
BOOL ReportServiceStatus(DWORD state, DWORD waitHint);
void RunService();
DWORD WINAPI WorkerThreadProc(LPVOID parameter);
void LoadSupportLibrary();
