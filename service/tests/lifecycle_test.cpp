// The service's status reports, driven through the seam with a recording fake
// of the service control manager.
#include "../scm_api.h"
#include "../service_lifecycle.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

SERVICE_STATUS_HANDLE const kFakeStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5150);

struct Report {
    DWORD state, controlsAccepted, exitCode, checkPoint, waitHint;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{state " << r.state << ", accepts " << r.controlsAccepted << ", exit " << r.exitCode
               << ", checkpoint " << r.checkPoint << ", hint " << r.waitHint << "}";
}

// What the fake manager does and what it saw.
struct FakeScm {
    bool registrationFails = false;
    bool eventCreationFails = false;
    std::function<bool(const Report&)> reportSucceeds = [](const Report&) { return true; };
    std::function<void(const Report&)> afterReport = [](const Report&) {};

    std::mutex mutex;
    std::vector<Report> reports;
    std::vector<SERVICE_STATUS_HANDLE> handlesUsed;
    LPHANDLER_FUNCTION handler = nullptr;
};
FakeScm* g_fake = nullptr;

SERVICE_STATUS_HANDLE WINAPI FakeRegister(LPCWSTR name, LPHANDLER_FUNCTION handler)
{
    EXPECT_STREQ(name, L"KorvaneSrv");
    g_fake->handler = handler;
    return g_fake->registrationFails ? nullptr : kFakeStatusHandle;
}

BOOL WINAPI FakeSetStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    EXPECT_EQ(status->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(status->dwServiceSpecificExitCode, 0u);
    Report report{status->dwCurrentState, status->dwControlsAccepted, status->dwWin32ExitCode,
                  status->dwCheckPoint, status->dwWaitHint};
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->reports.push_back(report);
        g_fake->handlesUsed.push_back(handle);
    }
    bool succeeded = handle != nullptr && g_fake->reportSucceeds(report);
    if (succeeded) {
        g_fake->afterReport(report);
    }
    return succeeded;
}

HANDLE WINAPI FakeCreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    EXPECT_EQ(security, nullptr);
    EXPECT_TRUE(manualReset);
    EXPECT_FALSE(initialState);
    EXPECT_EQ(name, nullptr);
    return g_fake->eventCreationFails ? nullptr : CreateEventW(security, manualReset, initialState, name);
}

constexpr DWORD kStartPending = SERVICE_START_PENDING, kRunning = SERVICE_RUNNING,
                kStopPending = SERVICE_STOP_PENDING, kStopped = SERVICE_STOPPED;

class StatusReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As in a fresh process.
        g_serviceStatus = {};
        g_statusHandle = nullptr;
        g_nextCheckPoint = 1;
        g_fake = &fake_;
        g_scm.registerHandler = FakeRegister;
        g_scm.setStatus = FakeSetStatus;
        g_scm.createEvent = FakeCreateEvent;
    }
    void TearDown() override
    {
        g_scm = kRealScmApi;
        g_fake = nullptr;
    }

    // Runs ServiceMain on its own thread, as the dispatcher does.
    void StartService() { serviceThread_ = std::thread([] { ServiceMain(0, nullptr); }); }
    void WaitForReports(size_t count)
    {
        for (int i = 0; i < 500 && ReportCount() < count; ++i) {
            Sleep(10);
        }
        ASSERT_GE(ReportCount(), count);
    }
    void WaitForServiceMainToReturn() { serviceThread_.join(); }
    size_t ReportCount()
    {
        std::lock_guard lock(fake_.mutex);
        return fake_.reports.size();
    }
    void SendControl(DWORD control) { fake_.handler(control); }

    FakeScm fake_;
    std::thread serviceThread_;
};

TEST_F(StatusReports, NormalLifeWithInterrogatesWhileRunningAndWhileStopping)
{
    fake_.afterReport = [this](const Report& report) {
        if (report.state == kStopPending && report.checkPoint == 2) {
            SendControl(SERVICE_CONTROL_INTERROGATE);  // answered while stop is pending
        }
    };
    StartService();
    WaitForReports(2);
    SendControl(SERVICE_CONTROL_INTERROGATE);
    SendControl(SERVICE_CONTROL_STOP);
    WaitForServiceMainToReturn();

    std::vector<Report> expected = {
        {kStartPending, 0, 0, 1, 3000}, {kRunning, 1, 0, 0, 0},     {kRunning, 1, 0, 0, 0},
        {kStopPending, 1, 0, 2, 0},     {kStopPending, 1, 0, 3, 0}, {kStopped, 1, 0, 0, 0},
    };
    EXPECT_EQ(fake_.reports, expected);
    for (SERVICE_STATUS_HANDLE handle : fake_.handlesUsed) {
        EXPECT_EQ(handle, kFakeStatusHandle);
    }
    EXPECT_FALSE(g_stopEvent) << "the stop event is closed at the end of the running phase";
}

TEST_F(StatusReports, FailedRegistrationSendsNothingFurtherAndStartsNoWork)
{
    fake_.registrationFails = true;
    StartService();
    WaitForServiceMainToReturn();  // no wait: the running report failed

    std::vector<Report> expected = {{kStartPending, 0, 0, 1, 3000}, {kRunning, 1, 0, 0, 0}};
    EXPECT_EQ(fake_.reports, expected);
    for (SERVICE_STATUS_HANDLE handle : fake_.handlesUsed) {
        EXPECT_EQ(handle, nullptr);
    }
}

TEST_F(StatusReports, FailedStartPendingReportReportsStoppedAndStillRuns)
{
    fake_.reportSucceeds = [](const Report& report) { return report.state != kStartPending; };
    StartService();
    WaitForReports(3);
    SendControl(SERVICE_CONTROL_STOP);
    WaitForServiceMainToReturn();

    std::vector<Report> expected = {
        {kStartPending, 0, 0, 1, 3000}, {kStopped, 1, 0, 0, 0}, {kRunning, 1, 0, 0, 0},
        {kStopPending, 1, 0, 2, 0},     {kStopped, 1, 0, 0, 0},
    };
    EXPECT_EQ(fake_.reports, expected);
}

TEST_F(StatusReports, FailedRunningReportGoesStraightToStopped)
{
    fake_.reportSucceeds = [](const Report& report) { return report.state != kRunning; };
    StartService();
    WaitForServiceMainToReturn();  // returns without any stop control

    std::vector<Report> expected = {{kStartPending, 0, 0, 1, 3000}, {kRunning, 1, 0, 0, 0}, {kStopped, 1, 0, 0, 0}};
    EXPECT_EQ(fake_.reports, expected);
}

TEST_F(StatusReports, StopArrivingBeforeTheWaitIsNotLost)
{
    fake_.afterReport = [this](const Report& report) {
        if (report.state == kRunning) {
            SendControl(SERVICE_CONTROL_STOP);  // after running is reported, before the wait
        }
    };
    StartService();
    WaitForServiceMainToReturn();

    std::vector<Report> expected = {
        {kStartPending, 0, 0, 1, 3000}, {kRunning, 1, 0, 0, 0}, {kStopPending, 1, 0, 2, 0}, {kStopped, 1, 0, 0, 0}};
    EXPECT_EQ(fake_.reports, expected);
}

TEST_F(StatusReports, MissingStopEventEndsTheRunningPhaseAtOnce)
{
    fake_.eventCreationFails = true;
    StartService();
    WaitForServiceMainToReturn();

    std::vector<Report> expected = {{kStartPending, 0, 0, 1, 3000}, {kRunning, 1, 0, 0, 0}, {kStopped, 1, 0, 0, 0}};
    EXPECT_EQ(fake_.reports, expected);
    SendControl(SERVICE_CONTROL_STOP);  // with no event to signal, only the report goes out
    EXPECT_EQ(fake_.reports.back(), (Report{kStopPending, 1, 0, 2, 0}));
}

TEST_F(StatusReports, CheckpointsKeepRisingAcrossStartsInOneProcess)
{
    StartService();
    WaitForReports(2);
    SendControl(SERVICE_CONTROL_STOP);
    WaitForServiceMainToReturn();
    fake_.reports.clear();

    StartService();
    WaitForReports(2);
    SendControl(SERVICE_CONTROL_STOP);
    WaitForServiceMainToReturn();
    EXPECT_EQ(fake_.reports.front(), (Report{kStartPending, 0, 0, 3, 3000}));
    EXPECT_EQ(fake_.reports[2], (Report{kStopPending, 1, 0, 4, 0}));
}

}  // namespace
