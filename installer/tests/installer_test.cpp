// The installer under Windows Installer (Wine's msiexec), silent, with the
// packages plant_installers.sh made from the release's files: this version's
// (current.msi) and the next patch version's (next.msi).
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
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

    // Installs this version and waits for the install switch's line in the log.
    void InstallCurrentAndExpectTheLogLine(const std::wstring& arguments = L"")
    {
        const std::string before = ReadFileBytes(kLog);
        ASSERT_EQ(Msiexec(L"/i " + kCurrent + arguments), 0u);
        ASSERT_EQ(QueryService().state, static_cast<DWORD>(SERVICE_RUNNING));
        for (int waited = 0; ReadFileBytes(kLog).find("Korvane service installed.", before.size()) == std::string::npos;
             waited += 100) {
            ASSERT_LT(waited, 5000) << "the install switch's log line never arrived";
            Sleep(100);
        }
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

// Another vendor's service that happens to be named KorvaneSrv: made for the
// test, deleted when it ends.
class OtherVendorsService {
public:
    static constexpr const wchar_t* kCommandLine = L"\"C:\\Other Vendor\\other.exe\" -run";
    OtherVendorsService()
    {
        UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        service_.reset(CreateServiceW(manager.get(), L"KorvaneSrv", L"Other Vendor", SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                      kCommandLine, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    ~OtherVendorsService() { (void)DeleteService(service_.get()); }
    [[nodiscard]] bool made() const { return static_cast<bool>(service_); }

private:
    UniqueScHandle service_;
};

TEST_F(Installer, AServiceOfThatNameForAnotherProgramFailsTheInstallAndStaysAsItWas)
{
    const OtherVendorsService other;
    ASSERT_TRUE(other.made());
    const std::wstring log = kPackages + L"\\failed-install.log";

    EXPECT_EQ(Msiexec(L"/i " + kCurrent + L" /l*v " + log), static_cast<DWORD>(ERROR_INSTALL_FAILURE));
    const std::string text = ReadFileBytes(log);
    std::wstring wide(text.size() / 2, L'\0');
    std::memcpy(wide.data(), text.data(), wide.size() * sizeof(wchar_t));
    const std::wstring message = L"The service KorvaneSrv was not installed: a service of that name runs \"C:\\Other";
    // The log is either ANSI or UTF-16.
    EXPECT_TRUE(text.find(Narrow(message)) != std::string::npos || wide.find(message) != std::wstring::npos) << text;

    EXPECT_TRUE(InstalledVersions().empty());
    EXPECT_FALSE(PathExists(DefaultFolder() + L"\\KorvaneSrv.exe")) << "the files go with the rollback";
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle service(OpenServiceW(manager.get(), L"KorvaneSrv", SERVICE_QUERY_CONFIG));
    ASSERT_TRUE(service) << "the other program's service is still there";
    DWORD needed = 0;
    (void)QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service.get(), config, needed, &needed));
    EXPECT_STREQ(config->lpBinaryPathName, OtherVendorsService::kCommandLine);
    EXPECT_STREQ(config->lpDisplayName, L"Other Vendor");
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_IGNORE));
}

}  // namespace

