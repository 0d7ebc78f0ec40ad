// KorvaneSrv.exe: installs or removes itself with a switch, and is the
// service when the service control manager starts it. Exits with 0 always.
#include <windows.h>

#include "command_line.h"
#include "service_install.h"
#include "service_lifecycle.h"

int wmain(int argc, wchar_t** argv)
{
    switch (RecogniseProgramMode(argc, argv)) {
    case ProgramMode::Install:
        InstallService();
        break;
    case ProgramMode::Remove:
        RemoveService();
        break;
    case ProgramMode::Exit:
        break;
    case ProgramMode::ServiceDispatch: {
        SERVICE_TABLE_ENTRYW serviceTable[] = {
            {const_cast<LPWSTR>(kServiceName), ServiceMain},
            {nullptr, nullptr},
        };
        // Fails at once outside the service control manager; nothing to report.
        (void)StartServiceCtrlDispatcherW(serviceTable);
        break;
    }
    }
    return 0;
}
