// KorvaneSetupCheck.dll: the installer's own checks of what KorvaneSrv.exe's
// -install and -remove switches did. The program exits with 0 whatever
// happened, so its exit code proves nothing, and a service manager may report
// a dead service as running: the checks ask for the service's registration.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <optional>
#include <string>
#include <vector>

#include "../common/unique_handle.h"
#include "../service/service_registration.h"

namespace {

using UniqueMsiHandle = Unique<MSIHANDLE, &::MsiCloseHandle, 0>;

// A deferred action's data: the installed KorvaneSrv.exe's full path.
std::wstring CustomActionData(MSIHANDLE install)
{
    wchar_t none[1] = L"";
    DWORD length = 0;
    if (MsiGetPropertyW(install, L"CustomActionData", none, &length) != ERROR_MORE_DATA) {
        return L"";
    }
    std::wstring value(++length, L'\0');
    if (MsiGetPropertyW(install, L"CustomActionData", value.data(), &length) != ERROR_SUCCESS) {
        return L"";
    }
    value.resize(length);
    return value;
}

// Shown to the user (and written to the installation's log); the installation
// then fails and rolls back.
UINT Fail(MSIHANDLE install, const std::wstring& message)
{
    UniqueMsiHandle record(MsiCreateRecord(0));
    (void)MsiRecordSetStringW(record.get(), 0, message.c_str());
    (void)MsiProcessMessage(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK), record.get());
    return ERROR_INSTALL_FAILURE;
}

struct Registration {
    DWORD type = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    std::wstring commandLine;
    std::wstring displayName;
    std::wstring account;
    bool hasGroupOrDependencies = false;
};

bool Empty(const wchar_t* text)
{
    return text == nullptr || *text == L'\0';
}

// The service KorvaneSrv as registered; nullopt when there is none. error is
// set when the service control manager could not say.
std::optional<Registration> QueryRegistration(DWORD& error)
{
    error = ERROR_SUCCESS;
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle service(manager ? OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_CONFIG) : nullptr);
    if (!service) {
        const DWORD reason = GetLastError();
        error = reason == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SUCCESS : reason;
        return std::nullopt;
    }
    DWORD needed = 0;
    (void)QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed < sizeof *config || !QueryServiceConfigW(service.get(), config, needed, &needed)) {
        error = GetLastError();
        return std::nullopt;
    }
    return Registration{config->dwServiceType,
                        config->dwStartType,
                        config->dwErrorControl,
                        Empty(config->lpBinaryPathName) ? L"" : config->lpBinaryPathName,
                        Empty(config->lpDisplayName) ? L"" : config->lpDisplayName,
                        Empty(config->lpServiceStartName) ? L"" : config->lpServiceStartName,
                        !Empty(config->lpLoadOrderGroup) || !Empty(config->lpDependencies)};
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool RunsProgram(const Registration& registration, const std::wstring& program)
{
    return SameText(registration.commandLine, ServiceCommandLine(program));
}

}  // namespace

// Immediate, before anything is installed: whether a service named KorvaneSrv
// is already there, so that a rollback never removes one that is not ours.
extern "C" UINT __stdcall RememberExistingService(MSIHANDLE install)
{
    DWORD error = ERROR_SUCCESS;
    if (QueryRegistration(error) || error != ERROR_SUCCESS) {
        (void)MsiSetPropertyW(install, L"KORVANE_SERVICE_WAS_THERE", L"1");
    }
    return ERROR_SUCCESS;
}

// Deferred, after -install: the service must be registered as the switch
// registers it, for the program just installed.
extern "C" UINT __stdcall CheckServiceInstalled(MSIHANDLE install)
{
    const std::wstring program = CustomActionData(install);
    const std::wstring failed = std::wstring(L"The service ") + kServiceName + L" was not installed: ";
    DWORD error = ERROR_SUCCESS;
    const std::optional<Registration> registration = QueryRegistration(error);
    if (!registration) {
        return Fail(install, failed + (error == ERROR_SUCCESS
                                           ? L"no service of that name exists."
                                           : L"the service control manager cannot tell (error " +
                                                 std::to_wstring(error) + L")."));
    }
    if (!RunsProgram(*registration, program)) {
        return Fail(install, failed + L"a service of that name runs " + registration->commandLine + L", not " +
                                 ServiceCommandLine(program) + L".");
    }
    if (registration->type != kServiceType || registration->startType != kServiceStartType ||
        registration->errorControl != kServiceErrorControl || registration->displayName != kServiceDisplayName ||
        !SameText(registration->account, L"LocalSystem") || registration->hasGroupOrDependencies) {
        return Fail(install, failed + L"it is registered otherwise than KorvaneSrv.exe -install registers it.");
    }
    return ERROR_SUCCESS;
}

// Deferred, after -remove: our service must be gone. A service of that name
// for another program is not ours to remove.
extern "C" UINT __stdcall CheckServiceRemoved(MSIHANDLE install)
{
    const std::wstring program = CustomActionData(install);
    DWORD error = ERROR_SUCCESS;
    const std::optional<Registration> registration = QueryRegistration(error);
    if (error != ERROR_SUCCESS) {
        return Fail(install, std::wstring(L"The service ") + kServiceName +
                                 L" may not have been removed: the service control manager cannot tell (error " +
                                 std::to_wstring(error) + L").");
    }
    if (registration && RunsProgram(*registration, program)) {
        return Fail(install, std::wstring(L"The service ") + kServiceName + L" was not removed: it still runs " +
                                 registration->commandLine + L".");
    }
    return ERROR_SUCCESS;
}
