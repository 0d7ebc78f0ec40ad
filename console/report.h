// What scan and clean print: tables for people, JSON for programs. Figures
// are exact 64-bit byte counts; sizes for people are in binary units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "applications.h"
#include "korvane_sc.h"

struct ScanFigure {
    JunkCategory category;
    std::uint64_t bytes;
};

struct CleanFigure {
    JunkCategory category;
    std::uint64_t before;
    std::uint64_t after;
};

// What the rules found (scan) or deleted (clean) for one application, and
// whether a clean of the same command runs it (a scan measures every detected
// application, warned ones too).
struct AppFigure {
    const Application* application;
    TesslyRuleFigures figures;
    bool inClean = true;
    std::uint64_t binItems = 0;  // the Recycle Bin's items it found or deleted
};

// Lines end in CR LF, as the platform's text output does. apps is null when
// no application was part of the run; a scan shows them biggest first, marks
// a warned one with "!" and one a clean would not run with "only when named",
// and totals what the clean would take.
[[nodiscard]] std::wstring ScanTable(const std::vector<ScanFigure>& figures, const std::vector<AppFigure>* apps = nullptr);
[[nodiscard]] std::wstring CleanTable(const std::vector<CleanFigure>& figures,
                                      const std::vector<AppFigure>* apps = nullptr);
// kept: the temporary files kept for being recent ("keptRecent"), or null
// when the run took them too.
[[nodiscard]] std::wstring ScanJson(const std::vector<ScanFigure>& figures, const std::vector<AppFigure>* apps = nullptr,
                                    const KeptRecent* kept = nullptr);
// With applications, the JSON names the restore file of the registry items
// the clean deleted ("registryBackup"), or null, and each registry item it
// left in place with why ("registryLeft").
[[nodiscard]] std::wstring CleanJson(const std::vector<CleanFigure>& figures,
                                     const std::vector<AppFigure>* apps = nullptr,
                                     const std::optional<std::wstring>& registryBackup = std::nullopt,
                                     const std::vector<LeftRegistryItem>& registryLeft = {},
                                     const KeptRecent* kept = nullptr);

// How much the run kept for being recent, and how to take it too; empty when
// it kept nothing or was not asked to keep.
[[nodiscard]] std::wstring KeptRecentNote(const KeptRecent* kept);

// Where the restore file of a clean's registry deletes is, and how to use it;
// empty when the clean deleted nothing in the registry.
[[nodiscard]] std::wstring RegistryBackupNote(const std::optional<std::wstring>& registryBackup);

// "Clean 3 categories and 2 applications holding 1.2 GiB? [y/N] "
[[nodiscard]] std::wstring CleanQuestion(const std::vector<ScanFigure>& figures, const std::vector<AppFigure>& apps = {});

// What a clean left in place, and why: each registry item with its own
// reason, then the files, in use or, for a program that is not elevated, in
// need of administrator rights. left counts both. Empty when nothing.
[[nodiscard]] std::wstring LeftNote(std::uint64_t left, bool elevated, const std::vector<LeftRegistryItem>& registry = {});

// korvane apps: where the rules come from, the applications grouped, a mark
// on those that carry a warning; with verbose, the skipped lines.
struct RulesSource {
    std::optional<std::wstring> userFile;
    std::vector<SkippedRuleLine> skipped;
};
[[nodiscard]] std::wstring AppsList(const std::vector<Application>& applications, const RulesSource& source,
                                    bool all, bool verbose);
[[nodiscard]] std::wstring AppsJson(const std::vector<Application>& applications, const RulesSource& source, bool all);
