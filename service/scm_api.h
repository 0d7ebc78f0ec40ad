// The platform calls that tests must be able to make fail or observe. The
// rest of the service calls the platform directly.
#pragma once

#include <windows.h>

struct ScmApi {
    SERVICE_STATUS_HANDLE(WINAPI* registerHandler)(LPCWSTR, LPHANDLER_FUNCTION);
    BOOL(WINAPI* setStatus)(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS);
    HANDLE(WINAPI* createEvent)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);
    BOOL(WINAPI* changeConfig2)(SC_HANDLE, DWORD, LPVOID);
};

extern const ScmApi kRealScmApi;
extern ScmApi g_scm;  // the real platform unless a test replaces it
