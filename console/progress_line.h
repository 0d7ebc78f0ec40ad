// One line on standard error that says what is being worked on, for how long,
// where and how far it has got, rewritten in place a few times a second.
// Shown only where standard error is a console: a redirected log gets none.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class ProgressLine {
public:
    explicit ProgressLine(bool wanted);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    // Starts showing "what ... 1.2 s" until End.
    void Begin(std::wstring what);
    // The library's latest report: where it is, entries visited, bytes so far.
    void Update(const wchar_t* location, unsigned long long items, unsigned long long bytes);
    // Clears the line.
    void End();

private:
    void Show(bool last);

    HANDLE console_ = nullptr;  // null when the line is not shown
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::wstring what_;
    std::wstring location_;
    unsigned long long items_ = 0;
    unsigned long long bytes_ = 0;
    bool reported_ = false;  // a report has come in since Begin
    std::chrono::steady_clock::time_point start_;
    std::size_t shownLength_ = 0;
    std::thread ticker_;
};
