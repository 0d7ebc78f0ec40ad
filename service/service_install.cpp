#include "service_install.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "../common/unique_handle.h"
#include "scm_api.h"
#include "service_lifecycle.h"
#include "service_log.h"
#include "service_registration.h"

namespace {

void Print(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);  // the progress dots show while the stop is awaited
}

}  // namespace

void InstallService()
{
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The path and its two quotation marks must fit the buffer whole: a
    // truncated path would register some other program.
    if (length == 0 || length + 2 >= MAX_PATH) {
        WriteServiceLog(L"Unable to install KorvaneSrv\n");
        return;
    }
    const std::wstring commandLine = ServiceCommandLine(std::wstring(path, length));

    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        WriteServiceLog(L"OpenSCManager failed");
        return;
    }
    UniqueScHandle service(CreateServiceW(
        manager.get(), kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS, kServiceType, kServiceStartType,
        kServiceErrorControl, commandLine.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr));
    if (!service) {
        WriteServiceLog(L"CreateService failed");
        return;
    }

    // One action applies to every failure: restart at once.
    SC_ACTION restart = {SC_ACTION_RESTART, 0};
    SERVICE_FAILURE_ACTIONSW failureActions = {1, nullptr, nullptr, 1, &restart};
    (void)g_scm.changeConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions);
    (void)StartServiceW(service.get(), 0, nullptr);  // installed either way
    WriteServiceLog(L"Korvane service installed.\n");
}

void RemoveService()
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        Print("OpenSCManager failed.\n");
        return;
    }
    UniqueScHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
        Print("OpenService failed.\n");
        return;
    }

    SERVICE_STATUS status = {};
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        Print("Stopping KorvaneService.");
        Sleep(1000);
        while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
            Print(".");
            Sleep(1000);
        }
        // Judged on the last state recorded, also when a query failed.
        Print(status.dwCurrentState == SERVICE_STOPPED ? "Korvane Service stopped.\n"
                                                       : "\nFailed to stop Korvane Service.\n");
    }
    Print(DeleteService(service.get()) ? "Korvane Service removed.\n" : "DeleteService failed.\n");
}
