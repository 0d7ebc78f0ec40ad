#include "../service_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/test_support.h"

namespace {

SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = 999;  // never shown
    time.wDayOfWeek = 5;
    return time;
}

struct LineCase {
    SYSTEMTIME time;
    const wchar_t* message;
    const char* bytes;
};

class LogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLine, IsDayFirstStampThenMessageWithCrLf)
{
    EXPECT_EQ(FormatServiceLogLine(GetParam().time, GetParam().message), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLine,
    ::testing::Values(
        LineCase{MakeTime(2026, 4, 3, 9, 7, 5), L"X", "03/04/2026 09:07:05 : X\r\n"},
        LineCase{MakeTime(1999, 12, 31, 23, 59, 59), L"KorvaneSup.dll load  failed.",
                 "31/12/1999 23:59:59 : KorvaneSup.dll load  failed.\r\n"},
        // A message ending in a line feed leaves an empty line after it.
        LineCase{MakeTime(2026, 1, 2, 0, 0, 0), L"Korvane service installed.\n",
                 "02/01/2026 00:00:00 : Korvane service installed.\r\n\r\n"},
        LineCase{MakeTime(2026, 1, 2, 0, 0, 0), L"", "02/01/2026 00:00:00 : \r\n"}));

// Works on the real C:\qm of the sandbox.
class ServiceLogFile : public ::testing::Test {
protected:
    static constexpr const wchar_t* kFolder = L"C:\\qm";
    void SetUp() override
    {
        DeleteTree(kFolder);
        ASSERT_TRUE(CreateDirectoryW(kFolder, nullptr));
    }
    void TearDown() override { DeleteTree(kFolder); }

    static bool IsStampedLine(const std::string& text, size_t at, const std::string& message)
    {
        // "DD/MM/YYYY HH:MM:SS : "
        if (text.size() < at + 22) {
            return false;
        }
        const std::string shape = "dd/dd/dddd dd:dd:dd : ";
        for (size_t i = 0; i < shape.size(); ++i) {
            char c = text[at + i];
            if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != shape[i]) {
                return false;
            }
        }
        return text.compare(at + 22, std::string::npos, message) == 0;
    }
};

TEST_F(ServiceLogFile, FirstCallCreatesTheFileLaterCallsAppend)
{
    WriteServiceLog(L"first");
    WriteServiceLog(L"second\n");
    std::string content = ReadFileBytes(kServiceLogPath);
    ASSERT_EQ(content.size(), 2 * 22 + std::string("first\r\nsecond\r\n\r\n").size());
    EXPECT_TRUE(IsStampedLine(content.substr(0, 29), 0, "first\r\n")) << content;
    EXPECT_TRUE(IsStampedLine(content, 29, "second\r\n\r\n")) << content;
}

TEST_F(ServiceLogFile, FolderMissingMeansNothingIsCreated)
{
    DeleteTree(kFolder);
    WriteServiceLog(L"lost");
    EXPECT_FALSE(PathExists(kFolder));
}

TEST_F(ServiceLogFile, WaitsForAnotherWriterToLetGo)
{
    WriteFileBytes(kServiceLogPath, "earlier\r\n");
    UniqueFile holder(CreateFileW(kServiceLogPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    std::thread letGo([&] {
        Sleep(300);
        holder.reset();
    });
    WriteServiceLog(L"kept");
    letGo.join();
    EXPECT_TRUE(IsStampedLine(ReadFileBytes(kServiceLogPath), 9, "kept\r\n"));
}

TEST_F(ServiceLogFile, GivesUpAfterTwoSecondsWhileAReaderHoldsTheFile)
{
    // The exclusive open is what keeps two writers' lines apart: a reader
    // sharing the file is waited for like a writer, then the line is lost.
    WriteFileBytes(kServiceLogPath, "");
    UniqueFile reader(CreateFileW(kServiceLogPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    const ULONGLONG start = GetTickCount64();
    WriteServiceLog(L"lost while a reader has it open");
    const ULONGLONG waited = GetTickCount64() - start;
    reader.reset();
    EXPECT_EQ(ReadFileBytes(kServiceLogPath), "");
    EXPECT_GE(waited, 1900u);
    EXPECT_LT(waited, 4000u);
}

TEST_F(ServiceLogFile, ALogItMayNotOpenCostsNoWait)
{
    // A folder where the log should be: the open is denied, not busy.
    ASSERT_TRUE(CreateDirectoryW(kServiceLogPath, nullptr));
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(AppendToLogFile(kServiceLogPath, "denied\r\n"));
    EXPECT_LT(GetTickCount64() - start, 500u) << "access denied is not a busy file";
}

// Writers in two processes, each with its threads waiting on one event, so
// that all of them try the file at the same moment.
constexpr int kWritersPerProcess = 25;
constexpr wchar_t kWritersReady[] = L"Local\\KorvaneLogTestWritersReady";
constexpr wchar_t kWritersGo[] = L"Local\\KorvaneLogTestWritersGo";

std::string WriterMessage(int process, int writer)
{
    return "writer " + std::to_string(process) + "-" + std::to_string(writer) + " " + std::string(200, 'x');
}

// Starts this process's writers; once every one waits for the go event, calls
// allWaiting; then waits for them to end.
void RunWriters(int process, const std::function<void()>& allWaiting)
{
    UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, kWritersGo));
    ASSERT_TRUE(go);
    std::atomic<int> waiting = 0;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWritersPerProcess; ++writer) {
        writers.emplace_back([&, writer] {
            const std::string message = WriterMessage(process, writer);
            ++waiting;
            WaitForSingleObject(go.get(), INFINITE);
            WriteServiceLog(std::wstring(message.begin(), message.end()).c_str());
        });
    }
    while (waiting < kWritersPerProcess) {
        Sleep(1);
    }
    allWaiting();
    for (std::thread& writer : writers) {
        writer.join();
    }
}

// The second process's share, started by the test below (without the
// fixture, which would remove the log when it ends).
TEST(LogWriters, DISABLED_SecondProcess)
{
    UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, kWritersReady));
    ASSERT_TRUE(ready);
    RunWriters(2, [&] { SetEvent(ready.get()); });
}

TEST_F(ServiceLogFile, FiftyWritersInTwoProcessesLoseNoLine)
{
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, kWritersReady));
    UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, kWritersGo));
    ASSERT_TRUE(ready && go);
    wchar_t self[MAX_PATH] = {};
    ASSERT_LT(GetModuleFileNameW(nullptr, self, MAX_PATH), static_cast<DWORD>(MAX_PATH));
    ProgramRun second;
    std::thread secondProcess([&] {
        second = RunProgram(self, L"--gtest_also_run_disabled_tests "
                                  L"--gtest_filter=LogWriters.DISABLED_SecondProcess");
    });
    const bool secondReady = WaitForSingleObject(ready.get(), 30000) == WAIT_OBJECT_0;
    RunWriters(1, [&] { SetEvent(go.get()); });
    secondProcess.join();
    ASSERT_TRUE(secondReady);
    EXPECT_EQ(second.exitCode, 0u) << second.output;

    std::multiset<std::string> expected, found;
    for (int process = 1; process <= 2; ++process) {
        for (int writer = 0; writer < kWritersPerProcess; ++writer) {
            expected.insert(WriterMessage(process, writer));
        }
    }
    // Each line whole: a stamp, one writer's message, its line end.
    const std::string content = ReadFileBytes(kServiceLogPath);
    for (size_t at = 0; at < content.size();) {
        const size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        const std::string message = end - at > 22 ? content.substr(at + 22, end - at - 22) : "";
        EXPECT_TRUE(IsStampedLine(content.substr(at, end + 2 - at), 0, message + "\r\n"))
            << content.substr(at, end - at);
        found.insert(message);
        at = end + 2;
    }
    EXPECT_EQ(found, expected);
}

TEST_F(ServiceLogFile, TrailingEndOfFileMarkerIsRemoved)
{
    WriteFileBytes(kServiceLogPath, std::string("old text\r\n\x1A", 11));
    WriteServiceLog(L"new");
    std::string content = ReadFileBytes(kServiceLogPath);
    EXPECT_EQ(content.substr(0, 10), "old text\r\n");
    EXPECT_TRUE(IsStampedLine(content, 10, "new\r\n")) << content;
}

TEST_F(ServiceLogFile, NeverWritesThroughAHardLink)
{
    const std::wstring elsewhere = L"C:\\qm-hardlink-target.txt";
    WriteFileBytes(elsewhere, "precious\r\n");
    ASSERT_TRUE(CreateHardLinkW(kServiceLogPath, elsewhere.c_str(), nullptr));
    WriteServiceLog(L"must not arrive");
    EXPECT_EQ(ReadFileBytes(elsewhere), "precious\r\n");
    (void)DeleteFileW(kServiceLogPath);  // a plain name again: the target stays
    EXPECT_EQ(ReadFileBytes(elsewhere), "precious\r\n");
    (void)DeleteFileW(elsewhere.c_str());
}

// Links made on the host by plant_log_links.sh before this suite runs:
//   C:\log-links\file-link\KorvaneSrv.log   -> ..\outside\target.log
//   C:\log-links\dangling\KorvaneSrv.log    -> ..\outside\absent.log
//   C:\log-links\folder-link                -> outside
TEST(PlantedLinks, LogIsNeverWrittenThroughALink)
{
    const std::wstring outside = L"C:\\log-links\\outside";
    ASSERT_EQ(GetFileAttributesW(L"C:\\log-links\\folder-link"),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        << "fixture missing: run through plant_log_links.sh";
    const std::string line = "must not arrive\r\n";

    EXPECT_FALSE(AppendToLogFile(L"C:\\log-links\\file-link\\KorvaneSrv.log", line));
    EXPECT_EQ(ReadFileBytes(outside + L"\\target.log"), "precious\n");

    EXPECT_FALSE(AppendToLogFile(L"C:\\log-links\\dangling\\KorvaneSrv.log", line));
    EXPECT_FALSE(PathExists(outside + L"\\absent.log"));

    EXPECT_FALSE(AppendToLogFile(L"C:\\log-links\\folder-link\\KorvaneSrv.log", line));
    EXPECT_FALSE(PathExists(outside + L"\\KorvaneSrv.log"));

    // The same writer does write an ordinary file next to them.
    EXPECT_TRUE(AppendToLogFile(L"C:\\log-links\\outside\\plain.log", line));
    EXPECT_EQ(ReadFileBytes(outside + L"\\plain.log"), line);
}

}  // namespace
