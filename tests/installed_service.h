// What KorvaneSrv.exe -install registers, as the service control manager gives
// it back: the same whoever ran the switch (a person or the installer).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/unique_handle.h"

// All but the failure actions, which Wine keeps nowhere; the seam tests of the
// install switch check those.
inline void ExpectTheConfigurationOfTheInstallSwitch(const std::wstring& program)
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle service(OpenServiceW(manager.get(), L"KorvaneSrv", SERVICE_QUERY_CONFIG));
    ASSERT_TRUE(service);
    DWORD needed = 0;
    (void)QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service.get(), config, needed, &needed));
    EXPECT_EQ(config->dwServiceType, 0x110u);
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + program + L"\"");
    EXPECT_STREQ(config->lpDisplayName, L"Korvane Service");
    EXPECT_TRUE(config->lpLoadOrderGroup == nullptr || *config->lpLoadOrderGroup == L'\0');
    EXPECT_TRUE(config->lpDependencies == nullptr || *config->lpDependencies == L'\0');
    EXPECT_STREQ(config->lpServiceStartName, L"LocalSystem");
}
