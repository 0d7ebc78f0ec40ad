// The installer under Windows Installer (Wine's msiexec), silent, with the
// packages plant_installers.sh made from the release's files: this version's
// (current.msi) and the next patch version's (next.msi).
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/installed_service.h"
#include "../../tests/test_support.h"

namespace {

const std::wstring kPackages = L"C:\\korvane-installers";
const std::wstring kCurrent = kPackages + L"\\current.msi";
const std::wstring kNext = kPackages + L"\\next.msi";
const std::wstring kLogFolder = L"C:\\qm";
const std::wstring kLog = kLogFolder + L"\\KorvaneSrv.log";
const wchar_t* const kInstalledFiles[] = {L"KorvaneSrv.exe", L"KorvaneSC.dll", L"KVMeterRes.dll", L"korvane.exe",
                                          L"KorvaneTune.exe"};

// One Windows Installer handle (database, view or record).
using UniqueMsiHandle = Unique<MSIHANDLE, &::MsiCloseHandle, 0>;

// A property of a package, read from its Property table.
std::wstring PackageProperty(const std::wstring& package, const std::wstring& name)
{
    UniqueMsiHandle database, view, record;
    const std::wstring query = L"SELECT `Value` FROM `Property` WHERE `Property` = '" + name + L"'";
    if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, database.put()) != ERROR_SUCCESS ||
        MsiDatabaseOpenViewW(database.get(), query.c_str(), view.put()) != ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS || MsiViewFetch(view.get(), record.put()) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t value[256] = {};
    DWORD length = 256;
    (void)MsiRecordGetStringW(record.get(), 1, value, &length);
    return value;
}

// The versions of every installed product of the package's family.
std::vector<std::wstring> InstalledVersions()
{
    const std::wstring upgradeCode = PackageProperty(kCurrent, L"UpgradeCode");
    std::vector<std::wstring> versions;
    wchar_t product[39] = {};
    for (DWORD index = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, index, product) == ERROR_SUCCESS; ++index) {
        wchar_t version[64] = {};
        DWORD length = 64;
        (void)MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &length);
        versions.push_back(version);
    }
    return versions;
}

// msiexec with the arguments, silent; its exit code.
DWORD Msiexec(const std::wstring& arguments)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring program = std::wstring(system) + L"\\msiexec.exe";
    std::wstring commandLine = L"\"" + program + L"\" " + arguments + L" /qn";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        throw std::runtime_error("msiexec does not start");
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    DWORD exitCode = 0;
    if (WaitForSingleObject(processHandle.get(), 300000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(processHandle.get(), &exitCode)) {
        throw std::runtime_error("msiexec does not end");
    }
    return exitCode;
}

std::wstring DefaultFolder()
{
    wchar_t programFiles[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles);
    return std::wstring(programFiles) + L"\\Korvane";
}

struct Service {
    bool exists = false;
    DWORD state = 0;
    DWORD processId = 0;
};

// The service's state, once it is no longer starting (or after 10 s).
Service QueryService()
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle service(OpenServiceW(manager.get(), L"KorvaneSrv", SERVICE_QUERY_STATUS));
    Service result;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    for (int attempt = 0; service && attempt < 100; ++attempt) {
        if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                  sizeof status, &needed)) {
            break;
        }
        result = {true, status.dwCurrentState, status.dwProcessId};
        if (status.dwCurrentState != SERVICE_START_PENDING) {
            break;
        }
        Sleep(100);
    }
    return result;
}

void ExpectInstalledFiles(const std::wstring& folder)
{
    for (const wchar_t* file : kInstalledFiles) {
        EXPECT_TRUE(PathExists(folder + L"\\" + file)) << file;
    }
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PathExists(kCurrent) && PathExists(kNext)) << "run through plant_installers.sh";
        RemoveBothVersions();
        CreateFolder(kLogFolder);
    }
    void TearDown() override { RemoveBothVersions(); }

    static void RemoveBothVersions()
    {
        (void)Msiexec(L"/x " + kNext);
        (void)Msiexec(L"/x " + kCurrent);
    }

    // Installs this version; the service and the installer both log, and a
    // line is lost when the two writers meet: then it installs again.
    void InstallCurrentAndExpectTheLogLine(const std::wstring& arguments = L"")
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string before = ReadFileBytes(kLog);
            ASSERT_EQ(Msiexec(L"/i " + kCurrent + arguments), 0u);
            ASSERT_EQ(QueryService().state, static_cast<DWORD>(SERVICE_RUNNING));
            Sleep(500);  // the service's own lines
            const std::string after = ReadFileBytes(kLog);
            if (after.find("Korvane service installed.", before.size()) != std::string::npos) {
                return;
            }
            ASSERT_EQ(Msiexec(L"/x " + kCurrent), 0u);
        }
        ADD_FAILURE() << "the install switch's log line never arrived";
    }
};

TEST_F(Installer, InstallsTheFilesAndStartsTheServiceAsTheInstallSwitchDoes)
{
    InstallCurrentAndExpectTheLogLine();
    ExpectInstalledFiles(DefaultFolder());
    ExpectTheConfigurationOfTheInstallSwitch(DefaultFolder() + L"\\KorvaneSrv.exe");
    EXPECT_EQ(InstalledVersions(), std::vector<std::wstring>{PackageProperty(kCurrent, L"ProductVersion")});

    // The installed (signed) front end works with the installed libraries.
    const ProgramRun scan = RunProgram(DefaultFolder() + L"\\korvane.exe", L"scan --json");
    EXPECT_EQ(scan.exitCode, 0u) << scan.output;
    EXPECT_NE(scan.output.find("\"total\""), std::string::npos) << scan.output;
}

TEST_F(Installer, InstallingTheSameVersionAgainChangesNothing)
{
    InstallCurrentAndExpectTheLogLine();
    const Service before = QueryService();
    const std::string logBefore = ReadFileBytes(kLog);

    EXPECT_EQ(Msiexec(L"/i " + kCurrent), 0u);
    const Service after = QueryService();
    EXPECT_EQ(after.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(after.processId, before.processId) << "the service was not restarted";
    EXPECT_EQ(ReadFileBytes(kLog), logBefore);
    EXPECT_EQ(InstalledVersions().size(), 1u);
}

TEST_F(Installer, HigherVersionReplacesTheInstalledOneAndRunsTheService)
{
    InstallCurrentAndExpectTheLogLine();
    const Service before = QueryService();

    ASSERT_EQ(Msiexec(L"/i " + kNext), 0u);
    const Service after = QueryService();
    EXPECT_EQ(after.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(after.processId, before.processId) << "the service runs the program the upgrade installed";
    ExpectInstalledFiles(DefaultFolder());
    ExpectTheConfigurationOfTheInstallSwitch(DefaultFolder() + L"\\KorvaneSrv.exe");
    const std::wstring nextVersion = PackageProperty(kNext, L"ProductVersion");
    EXPECT_NE(nextVersion, PackageProperty(kCurrent, L"ProductVersion"));
    EXPECT_EQ(InstalledVersions(), std::vector<std::wstring>{nextVersion}) << "one product, the new version";
}

TEST_F(Installer, UninstallRemovesTheServiceAndEveryFileAndKeepsTheLog)
{
    InstallCurrentAndExpectTheLogLine();
    const std::string log = ReadFileBytes(kLog);

    EXPECT_EQ(Msiexec(L"/x " + kCurrent), 0u);
    EXPECT_FALSE(QueryService().exists);
    EXPECT_FALSE(PathExists(DefaultFolder()));
    EXPECT_TRUE(InstalledVersions().empty());
    EXPECT_EQ(ReadFileBytes(kLog).substr(0, log.size()), log) << "the user's log stays";
}

TEST_F(Installer, InstallsIntoAFolderGivenOnTheCommandLine)
{
    const std::wstring folder = L"C:\\Games Tools\\Korvane Tune-up";
    InstallCurrentAndExpectTheLogLine(L" INSTALLDIR=\"" + folder + L"\"");
    ExpectInstalledFiles(folder);
    EXPECT_FALSE(PathExists(DefaultFolder()));
    ExpectTheConfigurationOfTheInstallSwitch(folder + L"\\KorvaneSrv.exe");

    EXPECT_EQ(Msiexec(L"/x " + kCurrent), 0u);
    EXPECT_FALSE(QueryService().exists);
    EXPECT_FALSE(PathExists(folder));
    DeleteTree(L"C:\\Games Tools");
}

}  // namespace
