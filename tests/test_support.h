// Helpers for tests that drive real programs and files in the sandbox.
#pragma once

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/unique_handle.h"

struct ProgramRun {
    DWORD exitCode = 0;
    std::string output;  // standard output, and standard error unless asked apart, as bytes
    std::string errors;  // standard error, when asked apart
};

struct RunOptions {
    bool separateErrors = false;
    std::wstring currentFolder;  // empty: this process's
};

namespace test_support_detail {

inline void CreateOutputPipe(UniqueHandle& readEnd, UniqueHandle& writeEnd)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    (void)SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
}

inline std::string ReadAll(HANDLE pipe)
{
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

}  // namespace test_support_detail

// Runs a program with its output captured through pipes and no standard
// input, and waits for it.
inline ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments, const RunOptions& options = {})
{
    using namespace test_support_detail;
    UniqueHandle outputRead, outputWrite, errorRead, errorWrite;
    CreateOutputPipe(outputRead, outputWrite);
    if (options.separateErrors) {
        CreateOutputPipe(errorRead, errorWrite);
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outputWrite.get();
    startup.hStdError = options.separateErrors ? errorWrite.get() : outputWrite.get();
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        options.currentFolder.empty() ? nullptr : options.currentFolder.c_str(), &startup, &process)) {
        throw std::runtime_error("CreateProcessW failed");
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    outputWrite.reset();
    errorWrite.reset();

    ProgramRun run;
    std::thread errorReader;
    if (options.separateErrors) {
        errorReader = std::thread([&] { run.errors = ReadAll(errorRead.get()); });
    }
    run.output = ReadAll(outputRead.get());
    if (errorReader.joinable()) {
        errorReader.join();
    }
    (void)WaitForSingleObject(processHandle.get(), INFINITE);
    (void)GetExitCodeProcess(processHandle.get(), &run.exitCode);
    return run;
}

// The whole file, or "" when it cannot be read right now.
inline std::string ReadFileBytes(const std::wstring& path)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file) {
        return bytes;
    }
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

inline void WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        throw std::runtime_error("cannot write test file");
    }
}

inline bool PathExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether this runs in a throwaway prefix, whose canaries
// tests/throwaway_prefix.sh planted: the only place where a test may ask a
// walker or a clean to act on a drive root, a protected folder or another
// account's profile.
inline bool InThrowawayPrefix()
{
    return PathExists(L"C:\\korvane-canary.txt");
}

// Deletes a test folder tree of plain files and folders (never one holding
// links). Folders are gathered in a list, not by recursion, so that a test's
// deep tree cannot exhaust this thread's stack, and removed deepest first.
inline void DeleteTree(const std::wstring& folder)
{
    std::vector<std::wstring> folders = {folder};
    for (size_t next = 0; next < folders.size(); ++next) {
        const std::wstring listed = folders[next];
        (void)SetFileAttributesW(listed.c_str(), FILE_ATTRIBUTE_NORMAL);
        WIN32_FIND_DATAW entry;
        UniqueFind search(FindFirstFileW((listed + L"\\*").c_str(), &entry));
        if (!search) {
            continue;
        }
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                continue;  // deleting a link would delete what it leads to
            }
            std::wstring path = listed + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                folders.push_back(path);
            } else {
                (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                (void)DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search.get(), &entry));
    }
    for (auto deepest = folders.rbegin(); deepest != folders.rend(); ++deepest) {
        (void)RemoveDirectoryW(deepest->c_str());
    }
}

inline void CreateFolder(const std::wstring& path)
{
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create test folder");
    }
}

// A file of the given length; long ones are sparse, so they cost no disk.
inline void CreateFileOfSize(const std::wstring& path, unsigned long long size, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!file || !SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
        throw std::runtime_error("cannot create test file");
    }
    file.reset();
    (void)SetFileAttributesW(path.c_str(), attributes);
}

// This process's user as a string SID, read here apart from the library;
// empty when it cannot be read.
inline std::wstring ProcessStringSid()
{
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return {};
    }
    std::vector<std::uint64_t> user(64);
    DWORD size = 0;
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), 512, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        return {};
    }
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// Test texts are ASCII: each character as one byte, for messages and comparisons.
inline std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The user's temporary folder, with its trailing backslash.
inline std::wstring TempFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, path);
    return path;
}

// A known folder as the platform names it for this user; empty when absent.
inline std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    std::wstring found;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        found = path;
    }
    CoTaskMemFree(path);
    return found;
}

// "reg import FILE" by the machine's own reg.exe: a 32-bit caller reaches
// it through Sysnative, as its own System32 is redirected.
inline ProgramRun RegImport(const std::wstring& file)
{
    BOOL wow64 = FALSE;
    (void)IsWow64Process(GetCurrentProcess(), &wow64);
    const std::wstring reg = KnownFolder(FOLDERID_Windows) + (wow64 ? L"\\Sysnative\\reg.exe" : L"\\System32\\reg.exe");
    return RunProgram(reg, L"import \"" + file + L"\"");
}

inline DWORD Attributes(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str());
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::wstring> FolderEntries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (search) {
        do {
            std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") {
                names.push_back(name);
            }
        } while (FindNextFileW(search.get(), &entry));
    }
    return names;
}

namespace test_support_detail {

// Calls work from below a block that takes up all of this thread's stack but
// the given size (and so does nothing when there is no more than that).
template <typename Work>
__attribute__((noinline)) void RunWithStackLeft(SIZE_T stackSize, Work& work)
{
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION stack = {};
    (void)VirtualQuery(const_cast<char*>(&here), &stack, sizeof stack);
    const auto room = reinterpret_cast<ULONG_PTR>(&here) - reinterpret_cast<ULONG_PTR>(stack.AllocationBase);
    if (room > stackSize) {
        volatile char* excess = static_cast<volatile char*>(__builtin_alloca(room - stackSize));
        excess[0] = here;  // keeps the block
    }
    work();
}

template <typename Work>
struct StackJob {
    Work& work;
    SIZE_T stackSize;
};

template <typename Work>
DWORD WINAPI RunStackJob(void* context)
{
    auto& job = *static_cast<StackJob<Work>*>(context);
    RunWithStackLeft(job.stackSize, job.work);
    return 0;
}

}  // namespace test_support_detail

// Runs work on a new thread whose stack holds no more than the given size,
// and waits for it. Wine gives every thread at least 1 MiB, whatever was
// asked for: the excess is taken up before the work starts.
template <typename Work>
void RunOnThreadWithStack(SIZE_T stackSize, Work work)
{
    test_support_detail::StackJob<Work> job{work, stackSize};
    UniqueHandle thread(CreateThread(nullptr, stackSize, &test_support_detail::RunStackJob<Work>, &job,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        throw std::runtime_error("CreateThread failed");
    }
    (void)WaitForSingleObject(thread.get(), INFINITE);
}
