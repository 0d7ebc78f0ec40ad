// The failure actions as install hands them to the service control manager.
// The platform under test accepts them without keeping them, so they are
// observed through the seam while the rest of the install runs for real.
#include "../scm_api.h"
#include "../service_install.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../common/unique_handle.h"

namespace {

struct Recorded {
    int calls = 0;
    DWORD level = 0;
    std::wstring servicePath;
    SERVICE_FAILURE_ACTIONSW record = {};
    std::vector<SC_ACTION> actions;
} g_recorded;

BOOL WINAPI RecordFailureActions(SC_HANDLE service, DWORD level, LPVOID info)
{
    ++g_recorded.calls;
    g_recorded.level = level;
    g_recorded.record = *static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
    g_recorded.actions.assign(g_recorded.record.lpsaActions, g_recorded.record.lpsaActions + g_recorded.record.cActions);

    DWORD needed = 0;
    (void)QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service, config, needed, &needed)) {
        g_recorded.servicePath = config->lpBinaryPathName;
    }
    // The service was created for this test program: marked for deletion, it
    // cannot be started.
    (void)DeleteService(service);
    return TRUE;
}

TEST(InstallFailureActions, RestartAtOnceAfterEveryFailure)
{
    g_scm.changeConfig2 = RecordFailureActions;
    InstallService();
    g_scm = kRealScmApi;

    ASSERT_EQ(g_recorded.calls, 1);
    wchar_t ownPath[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, ownPath, MAX_PATH);
    EXPECT_EQ(g_recorded.servicePath, L"\"" + std::wstring(ownPath) + L"\"") << "called on the new service";
    EXPECT_EQ(g_recorded.level, static_cast<DWORD>(SERVICE_CONFIG_FAILURE_ACTIONS));
    EXPECT_EQ(g_recorded.record.dwResetPeriod, 1u);
    EXPECT_EQ(g_recorded.record.lpRebootMsg, nullptr);
    EXPECT_EQ(g_recorded.record.lpCommand, nullptr);
    ASSERT_EQ(g_recorded.actions.size(), 1u);
    EXPECT_EQ(g_recorded.actions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(g_recorded.actions[0].Delay, 0u);

    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueScHandle service(OpenServiceW(manager.get(), L"KorvaneSrv", SERVICE_QUERY_STATUS));
    EXPECT_FALSE(service) << "the test's service is gone again";
}

}  // namespace
