// korvane.exe: measures and cleans junk with KorvaneSC.dll and shows gauge
// frames from KVMeterRes.dll, for the people who integrate, test and support
// the libraries.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "../common/unique_handle.h"
#include "applications.h"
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

// What the library's calls report to: the progress line, and the files they
// kept for being recent.
struct LibraryCalls {
    ProgressLine& line;
    KeptRecent kept;
};

int __cdecl OnLibraryProgress(const TesslyProgress* progress, void* context)
{
    auto* calls = static_cast<LibraryCalls*>(context);
    if (CoversKnownFields(*progress)) {
        calls->line.Update(progress->location, progress->items, progress->bytes);
    }
    calls->kept.Add(*progress);
    return g_interrupted ? 0 : 1;
}

// Temporary files from the last 24 hours stay unless the command says otherwise.
unsigned int RecentFlag(const Command& command)
{
    return command.includeRecent ? 0u : TESSLY_KEEP_RECENT;
}

// Measures the command's categories with the preview, which changes nothing
// (or the classic way when asked, which keeps nothing recent); stops at a cancel.
std::vector<ScanFigure> Measure(const Command& command, const LoadedCleaner& cleaner, LibraryCalls& calls)
{
    std::vector<ScanFigure> figures;
    for (JunkCategory category : command.categories) {
        if (g_interrupted) {
            break;
        }
        calls.line.Begin(std::wstring(L"Scanning ") + NameOf(category).title);
        int cancelled = 0;
        const unsigned long long bytes =
            command.classic ? cleaner.scan(category)
                            : cleaner.scanEx(category, TESSLY_PREVIEW | RecentFlag(command), &OnLibraryProgress,
                                             &calls, &cancelled);
        if (cancelled == 0) {
            figures.push_back({category, bytes});
        }
    }
    calls.line.End();
    return figures;
}

// The rule file read besides the built-in rules: the one named, else a
// winapp2.ini beside korvane.exe.
std::optional<std::wstring> UserRuleFile(const Command& command)
{
    return command.rulesFile ? command.rulesFile : RuleFileBesideProgram();
}

// The applications a scan or clean runs, in the order korvane apps shows
// them: without named categories those that run by default, and those named
// with --apps.
struct AppPlan {
    std::optional<Applications> applications;
    std::vector<const Application*> chosen;
    bool part = false;  // whether applications are part of the run at all
};

enum class PlanResult { Ready, Failed, BadName };

PlanResult PlanApplications(const Command& command, const LoadedCleaner& cleaner, AppPlan& plan, std::wstring& error)
{
    plan.part = !command.categoriesNamed || !command.apps.empty();
    if (!plan.part) {
        return PlanResult::Ready;
    }
    plan.applications = Applications::Open(cleaner, UserRuleFile(command), error);
    if (!plan.applications) {
        return PlanResult::Failed;
    }
    for (const std::wstring& name : command.apps) {
        if (plan.applications->Find(name) == nullptr) {
            error = L"unknown application '" + name + L"' (korvane apps --all lists them)";
            return PlanResult::BadName;
        }
    }
    for (const Application& application : plan.applications->Entries()) {
        const bool named = std::find(command.apps.begin(), command.apps.end(), application.name) != command.apps.end();
        if (named || (!command.categoriesNamed && RunsByDefault(application))) {
            plan.chosen.push_back(&application);
        }
    }
    return PlanResult::Ready;
}

// Each application run with its figures (and the Recycle Bin's items), marked
// with whether the plan's clean runs it.
std::vector<AppFigure> WithFigures(const std::vector<const Application*>& run,
                                   const std::vector<TesslyRuleFigures>& figures, const AppPlan& plan)
{
    const std::vector<std::uint64_t> binItems = plan.applications->LastBinItems(run.size());
    std::vector<AppFigure> apps;
    for (std::size_t i = 0; i < run.size() && i < figures.size(); ++i) {
        const bool inClean = std::find(plan.chosen.begin(), plan.chosen.end(), run[i]) != plan.chosen.end();
        apps.push_back({run[i], figures[i], inClean, binItems[i]});
    }
    return apps;
}

// Every application detected here, warned ones too: a scan shows what each
// holds before the user chooses.
std::vector<const Application*> Detected(const AppPlan& plan)
{
    std::vector<const Application*> detected;
    for (const Application& application : plan.applications->Entries()) {
        if (application.detected) {
            detected.push_back(&application);
        }
    }
    return detected;
}

// Measures the applications given (none when they are not part of the run).
std::vector<AppFigure> MeasureApplications(const Command& command, const AppPlan& plan,
                                           const std::vector<const Application*>& measured, LibraryCalls& calls)
{
    if (!plan.part || g_interrupted) {
        return {};
    }
    calls.line.Begin(L"Scanning applications");
    int cancelled = 0;
    std::vector<AppFigure> apps = WithFigures(
        measured, plan.applications->Scan(measured, RecentFlag(command), &OnLibraryProgress, &calls, &cancelled), plan);
    calls.line.End();
    return apps;
}

bool RunningElevated()
{
    UniqueHandle token;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
           GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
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

int Scan(const Command& command, const LoadedCleaner& cleaner, const AppPlan& plan)
{
    ProgressLine progress(!command.json);
    LibraryCalls calls{progress, {}};
    const std::vector<ScanFigure> figures = Measure(command, cleaner, calls);
    const std::vector<AppFigure> apps =
        MeasureApplications(command, plan, plan.part ? Detected(plan) : plan.chosen, calls);
    if (g_interrupted) {
        return Cancelled();  // a figure cut short would mislead
    }
    const std::vector<AppFigure>* shown = plan.part ? &apps : nullptr;
    const KeptRecent* kept = command.includeRecent ? nullptr : &calls.kept;
    WriteOut(command.json ? ScanJson(figures, shown, kept) : ScanTable(figures, shown) + KeptRecentNote(kept));
    return kDone;
}

int Clean(const Command& command, const LoadedCleaner& cleaner, const AppPlan& plan)
{
    ProgressLine progress(!command.json);
    if (!command.yes && !IsConsole(GetStdHandle(STD_INPUT_HANDLE))) {
        WriteError(L"clean deletes files: without a console to confirm on, pass --yes");
        return kUsage;
    }
    // A warned application runs only when named: say what choosing it costs.
    for (const Application* application : plan.chosen) {
        if (application->warning) {
            WriteError(L"warning: " + application->name + L": " + *application->warning);
        }
    }
    if (!command.yes) {
        LibraryCalls measuring{progress, {}};
        const std::vector<ScanFigure> holding = Measure(command, cleaner, measuring);
        const std::vector<AppFigure> appsHolding = MeasureApplications(command, plan, plan.chosen, measuring);
        if (g_interrupted) {
            return Cancelled();
        }
        const bool confirmed = UserConfirms(CleanQuestion(holding, appsHolding));
        if (g_interrupted) {
            return Cancelled();
        }
        if (!confirmed) {
            WriteError(L"nothing cleaned");
            return kDone;
        }
    }
    // What was cleaned is shown even when a cancel cut the run short.
    LibraryCalls calls{progress, {}};
    std::vector<CleanFigure> figures;
    for (JunkCategory category : command.categories) {
        if (g_interrupted) {
            break;
        }
        progress.Begin(std::wstring(L"Cleaning ") + NameOf(category).title);
        const CleanOutcome outcome = cleaner.CleanWithPreview(category, RecentFlag(command), &OnLibraryProgress, &calls);
        if (outcome.hasFigures) {
            figures.push_back({category, outcome.before, outcome.after});
        }
    }
    std::vector<AppFigure> apps;
    std::optional<std::wstring> registryBackup;
    std::vector<LeftRegistryItem> registryLeft;
    if (plan.part && !g_interrupted) {
        progress.Begin(L"Cleaning applications");
        int cancelled = 0;
        apps = WithFigures(plan.chosen,
                           plan.applications->Clean(plan.chosen, RecentFlag(command), &OnLibraryProgress, &calls,
                                                    &cancelled),
                           plan);
        registryBackup = plan.applications->LastRegistryBackup();
        registryLeft = plan.applications->LastLeftItems(plan.chosen);
    }
    progress.End();
    const std::vector<AppFigure>* shown = plan.part ? &apps : nullptr;
    const KeptRecent* kept = command.includeRecent ? nullptr : &calls.kept;
    WriteOut(command.json ? CleanJson(figures, shown, registryBackup, registryLeft, kept)
                          : CleanTable(figures, shown) + RegistryBackupNote(registryBackup) + KeptRecentNote(kept));
    std::uint64_t left = 0;
    for (const AppFigure& app : apps) {
        left += app.figures.left;
    }
    if (!command.json) {
        WriteOut(LeftNote(left, RunningElevated(), registryLeft));
    }
    return g_interrupted ? Cancelled() : kDone;
}

int Apps(const Command& command, const LoadedCleaner& cleaner)
{
    std::wstring error;
    const std::optional<std::wstring> userFile = UserRuleFile(command);
    const std::optional<Applications> applications = Applications::Open(cleaner, userFile, error);
    if (!applications) {
        WriteError(error);
        return kFailed;
    }
    const RulesSource source{userFile, applications->SkippedLines()};
    WriteOut(command.json ? AppsJson(applications->Entries(), source, command.all)
                          : AppsList(applications->Entries(), source, command.all, command.verbose));
    return kDone;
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
        AppPlan plan;
        const PlanResult planned = PlanApplications(command, *cleaner, plan, error);
        if (planned != PlanResult::Ready) {
            WriteError(error);
            return planned == PlanResult::BadName ? kUsage : kFailed;
        }
        return command.verb == Verb::Scan ? Scan(command, *cleaner, plan) : Clean(command, *cleaner, plan);
    }
    case Verb::Apps: {
        std::optional<LoadedCleaner> cleaner = LoadCleanerLibrary(error);
        if (!cleaner) {
            break;
        }
        return Apps(command, *cleaner);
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
