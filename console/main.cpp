// korvane.exe: measures and cleans junk with KorvaneSC.dll and shows gauge
// frames from KVMeterRes.dll, for the people who integrate, test and support
// the libraries.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "../common/unique_handle.h"
#include "arguments.h"
#include "categories.h"
#include "console_output.h"
#include "korvane_version.h"
#include "libraries.h"
#include "progress_line.h"
#include "report.h"

namespace {

enum ExitCode { kDone = 0, kFailed = 1, kUsage = 2, kCancelled = 130 };

std::atomic<bool> g_interrupted = false;

// Ctrl+C and Ctrl+Break ask the library to stop at its next entry; the
// program then ends in order instead of being killed halfway.
BOOL WINAPI OnConsoleInterrupt(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_interrupted = true;
        return TRUE;
    }
    return FALSE;
}

int __cdecl OnLibraryProgress(const TesslyProgress* progress, void* context)
{
    if (CoversKnownFields(*progress)) {
        static_cast<ProgressLine*>(context)->Update(progress->location, progress->items, progress->bytes);
    }
    return g_interrupted ? 0 : 1;
}

// Measures the command's categories with the preview, which changes nothing
// (or the classic way when asked); stops at a cancel.
std::vector<ScanFigure> Measure(const Command& command, const LoadedCleaner& cleaner, ProgressLine& progress)
{
    std::vector<ScanFigure> figures;
    for (JunkCategory category : command.categories) {
        if (g_interrupted) {
            break;
        }
        progress.Begin(std::wstring(L"Scanning ") + NameOf(category).title);
        int cancelled = 0;
        const unsigned long long bytes = command.classic ? cleaner.scan(category)
                                                         : cleaner.scanEx(category, TESSLY_PREVIEW, &OnLibraryProgress,
                                                                          &progress, &cancelled);
        if (cancelled == 0) {
            figures.push_back({category, bytes});
        }
    }
    progress.End();
    return figures;
}

int Cancelled()
{
    WriteError(L"cancelled");
    return kCancelled;
}

// Asks on the console; true for "y" or "yes".
bool UserConfirms(const std::wstring& question)
{
    WriteText(GetStdHandle(STD_ERROR_HANDLE), question);
    wchar_t answer[64] = {};
    DWORD read = 0;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), answer, 63, &read, nullptr)) {
        return false;
    }
    std::wstring text(answer, read);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text == L"y" || text == L"Y" || text == L"yes" || text == L"Yes" || text == L"YES";
}

int Scan(const Command& command, const LoadedCleaner& cleaner)
{
    ProgressLine progress(!command.json);
    const std::vector<ScanFigure> figures = Measure(command, cleaner, progress);
    if (g_interrupted) {
        return Cancelled();  // a figure cut short would mislead
    }
    WriteOut(command.json ? ScanJson(figures) : ScanTable(figures));
    return kDone;
}

int Clean(const Command& command, const LoadedCleaner& cleaner)
{
    ProgressLine progress(!command.json);
    if (!command.yes) {
        if (!IsConsole(GetStdHandle(STD_INPUT_HANDLE))) {
            WriteError(L"clean deletes files: without a console to confirm on, pass --yes");
            return kUsage;
        }
        const std::vector<ScanFigure> holding = Measure(command, cleaner, progress);
        if (g_interrupted) {
            return Cancelled();
        }
        const bool confirmed = UserConfirms(CleanQuestion(holding));
        if (g_interrupted) {
            return Cancelled();
        }
        if (!confirmed) {
            WriteError(L"nothing cleaned");
            return kDone;
        }
    }
    // What was cleaned is shown even when a cancel cut the run short.
    std::vector<CleanFigure> figures;
    for (JunkCategory category : command.categories) {
        if (g_interrupted) {
            break;
        }
        progress.Begin(std::wstring(L"Cleaning ") + NameOf(category).title);
        const CleanOutcome outcome = cleaner.CleanWithPreview(category, &OnLibraryProgress, &progress);
        if (outcome.hasFigures) {
            figures.push_back({category, outcome.before, outcome.after});
        }
    }
    progress.End();
    WriteOut(command.json ? CleanJson(figures) : CleanTable(figures));
    return g_interrupted ? Cancelled() : kDone;
}

int Gauge(const Command& command, const LoadedGauge& gauge)
{
    const int id = gauge.frameForPercent(command.percent);
    WriteOut(std::to_wstring(command.percent) + L"% shows gauge frame " + std::to_wstring(id) + L"\r\n");
    if (!command.outFile) {
        return kDone;
    }
    const std::string_view png = gauge.FramePng(id);
    if (png.empty()) {
        WriteError(L"KVMeterRes.dll holds no PNG frame " + std::to_wstring(id));
        return kFailed;
    }
    const std::wstring& path = *command.outFile;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) ||
        written != png.size()) {
        const DWORD error = GetLastError();
        if (file) {
            file.reset();
            (void)DeleteFileW(path.c_str());  // no half-written picture
        }
        WriteError(L"cannot write " + path + L": " + WindowsErrorText(error));
        return kFailed;
    }
    WriteOut(L"Wrote frame " + std::to_wstring(id) + L" (" + std::to_wstring(png.size()) + L" bytes of PNG) to " + path +
             L"\r\n");
    return kDone;
}

int Run(const Command& command)
{
    std::wstring error;
    switch (command.verb) {
    case Verb::Help:
        WriteOut(kHelpText);
        return kDone;
    case Verb::Version:
        WriteOut(L"korvane " KORVANE_VERSION_WSTRING L"\r\n");
        return kDone;
    case Verb::Scan:
    case Verb::Clean: {
        std::optional<LoadedCleaner> cleaner = LoadCleanerLibrary(error);
        if (!cleaner) {
            break;
        }
        return command.verb == Verb::Scan ? Scan(command, *cleaner) : Clean(command, *cleaner);
    }
    case Verb::Gauge: {
        std::optional<LoadedGauge> gauge = LoadGaugeLibrary(error);
        if (!gauge) {
            break;
        }
        return Gauge(command, *gauge);
    }
    }
    WriteError(error);
    return kFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    (void)SetConsoleCtrlHandler(&OnConsoleInterrupt, TRUE);
    const ParsedArguments parsed = ParseArguments(std::vector<std::wstring>(argv + 1, argv + argc));
    if (!parsed.command) {
        WriteError(parsed.error);
        return kUsage;
    }
    return Run(*parsed.command);
}
