/*
 * Redraws one console row from a background thread while the caller's thread reports progress.
 * Begin starts the thread, Update stores the latest figures under the mutex, and End clears the
 * running flag, wakes the thread and joins it. The thread does the writing, so Update costs little
 * more than a copy, and without a console no thread starts.
 */
#include "progress_line.h"

#include <cstdio>

#include "console_output.h"
#include "sizes.h"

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
    // Assigning to a joinable std::thread terminates the program, so a thread from an earlier
    // Begin is joined first.
    End();
    if (console_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        what_ = std::move(what);
        reported_ = false;
        start_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    ticker_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (running_) {
            Show(false);
            // The wait releases the mutex, which lets Update and End in; the predicate lets End
            // cut the tick short.
            wake_.wait_for(lock, kTick, [this] { return !running_; });
        }
        Show(true);
    });
}

void ProgressLine::Update(const wchar_t* location, unsigned long long items, unsigned long long bytes)
{
    if (console_ == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    location_ = location != nullptr ? location : L"";
    items_ = items;
    bytes_ = bytes;
    reported_ = true;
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
    // The join comes after the lock is released, because the thread needs the mutex to leave its
    // wait and blank the row.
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
        if (reported_) {
            line += L"  " + std::to_wstring(items_) + L" items  " + ReadableSize(bytes_) + L"  " + location_;
        }
        // One row of the console: a long location loses its start.
        CONSOLE_SCREEN_BUFFER_INFO screen;
        const std::size_t width = GetConsoleScreenBufferInfo(console_, &screen) && screen.dwSize.X > 20
                                      ? static_cast<std::size_t>(screen.dwSize.X) - 1
                                      : 79;
        const std::size_t keep = what_.size() + 24;  // what, how long and how far stay whole
        if (line.size() > width) {
            // With width 79 and a what_ of 10 characters, keep is 34: a 100-character line becomes
            // its first 34, "..." and its last 42.
            line = keep + 3 < width ? line.substr(0, keep) + L"..." + line.substr(line.size() - (width - keep - 3))
                                    : line.substr(0, width);
        }
    }
    const std::size_t length = line.size();
    // Spaces cover the tail of a longer earlier row; on the last call they cover all of it.
    if (line.size() < shownLength_) {
        line.append(shownLength_ - line.size(), L' ');
    }
    WriteText(console_, L"\r" + line + (last ? L"\r" : L""));
    shownLength_ = last ? 0 : length;
}
