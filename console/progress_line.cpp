#include "progress_line.h"

#include <cstdio>

#include "console_output.h"

namespace {
constexpr std::chrono::milliseconds kTick(200);
}

ProgressLine::ProgressLine(bool wanted)
{
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    if (wanted && IsConsole(errors)) {
        console_ = errors;
    }
}

ProgressLine::~ProgressLine()
{
    End();
}

void ProgressLine::Begin(std::wstring what)
{
    End();
    if (console_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        what_ = std::move(what);
        start_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    ticker_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (running_) {
            Show(false);
            wake_.wait_for(lock, kTick, [this] { return !running_; });
        }
        Show(true);
    });
}

void ProgressLine::End()
{
    if (!ticker_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    ticker_.join();
}

// Called with the lock held; the last call blanks the line out.
void ProgressLine::Show(bool last)
{
    std::wstring line;
    if (!last) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        wchar_t elapsed[32];
        std::swprintf(elapsed, 32, L" ... %.1f s", seconds);
        line = what_ + elapsed;
    }
    const std::size_t length = line.size();
    if (line.size() < shownLength_) {
        line.append(shownLength_ - line.size(), L' ');
    }
    WriteText(console_, L"\r" + line + (last ? L"\r" : L""));
    shownLength_ = last ? 0 : length;
}
