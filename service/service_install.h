// Installing and removing the service "KorvaneSrv" through the service control
// manager. Install reports to the service log, remove to standard output.
#pragma once

void InstallService();
void RemoveService();
