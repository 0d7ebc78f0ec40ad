// The two libraries, loaded as an outside front end loads them: by full path
// from the program's own folder (never through the search order, so a DLL
// planted in the current folder is never picked up), exports by name. Shared
// by the console and the desktop front ends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../common/unique_handle.h"
#include "korvane_sc.h"
#include "kv_meter_res.h"

// Files the library kept for being recent (TESSLY_KEEP_RECENT), summed over
// the calls whose last reports it is told.
struct KeptRecent {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;

    // Adds a call's figures from its last report (finished set), when the
    // library's record carries them.
    void Add(const TesslyProgress& progress)
    {
        if (progress.finished != 0 &&
            progress.size >= offsetof(TesslyProgress, keptRecentBytes) + sizeof progress.keptRecentBytes) {
            files += progress.keptRecentFiles;
            bytes += progress.keptRecentBytes;
        }
    }
};

// A clean through the extended export, measured with the preview.
struct CleanOutcome {
    std::uint64_t before;
    std::uint64_t after;
    bool hasFigures;  // false when it was cancelled while still measuring: nothing was deleted
};

// Each export's pointer type is its declaration's, so the two cannot drift.
struct LoadedCleaner {
    UniqueModule module;
    decltype(&TesslyScanForFiles) scan = nullptr;
    decltype(&TesslyCleanFiles) clean = nullptr;
    decltype(&TesslyScanForFilesEx) scanEx = nullptr;
    decltype(&TesslyCleanFilesEx) cleanEx = nullptr;
    decltype(&TesslyRulesOpen) rulesOpen = nullptr;
    decltype(&TesslyRulesClose) rulesClose = nullptr;
    decltype(&TesslyRulesCount) rulesCount = nullptr;
    decltype(&TesslyRuleGetInfo) ruleInfo = nullptr;
    decltype(&TesslyRulesScan) rulesScan = nullptr;
    decltype(&TesslyRulesClean) rulesClean = nullptr;
    decltype(&TesslyRulesSkippedCount) rulesSkippedCount = nullptr;
    decltype(&TesslyRulesGetSkipped) rulesGetSkipped = nullptr;
    decltype(&TesslyRulesLastBackup) rulesLastBackup = nullptr;
    decltype(&TesslyRulesLeftCount) rulesLeftCount = nullptr;
    decltype(&TesslyRulesGetLeft) rulesGetLeft = nullptr;
    decltype(&TesslyRulesLastBinItems) rulesLastBinItems = nullptr;

    // flags: TESSLY_KEEP_RECENT or 0; the preview is always on.
    [[nodiscard]] CleanOutcome CleanWithPreview(JunkCategory category, unsigned int flags,
                                                TesslyProgressCallback callback, void* context) const;
};

// Whether a progress record holds every field this program reads.
[[nodiscard]] inline bool CoversKnownFields(const TesslyProgress& progress)
{
    return progress.size >= offsetof(TesslyProgress, finished) + sizeof progress.finished;
}

struct LoadedGauge {
    UniqueModule module;
    decltype(&GetBitmapWithPercent) frameForPercent = nullptr;

    // The frame's PNG file as the library carries it; empty when absent.
    [[nodiscard]] std::string_view FramePng(int id) const;
};

// The folder the running program was started from, with its backslash;
// nullopt when the platform cannot say.
[[nodiscard]] std::optional<std::wstring> ProgramFolder();

// The platform's text for an error code, with the code: "Access denied (error 5)".
[[nodiscard]] std::wstring WindowsErrorText(DWORD error);

// Null, with the reason in error, when a library cannot be loaded or lacks an export.
[[nodiscard]] std::optional<LoadedCleaner> LoadCleanerLibrary(std::wstring& error);
[[nodiscard]] std::optional<LoadedGauge> LoadGaugeLibrary(std::wstring& error);
