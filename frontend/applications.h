// The applications the cleaner's rules know: the library's built-in rules and
// a rule file of the user's, opened as one set, and which of them run without
// being chosen. Shared by the console and the desktop front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libraries.h"

struct Application {
    unsigned int index = 0;  // in the rule set
    std::wstring name;
    std::wstring group;
    std::optional<std::wstring> warning;
    bool detected = false;
    bool builtIn = false;
};

// A winapp2.ini beside the running program, when there is one: the only
// place a front end looks for a rule file of its own accord (a program's
// folder is writable by administrators only, and an elevated clean does what
// the rules say).
[[nodiscard]] std::optional<std::wstring> RuleFileBesideProgram();

// Runs without being chosen: a built-in entry that applies and carries no
// warning. A user's entries and warned ones run only when chosen.
[[nodiscard]] bool RunsByDefault(const Application& application);

// A registry item a clean left in place, and why.
struct LeftRegistryItem {
    const Application* application = nullptr;
    std::wstring location;
    std::wstring reason;
};

struct SkippedRuleLine {
    unsigned int line;
    std::wstring text;
    std::wstring reason;
};

class Applications {
public:
    // The built-in rules, with the user's rule file when one is given: its
    // entries follow, and one of a built-in entry's name takes its place.
    [[nodiscard]] static std::optional<Applications> Open(const LoadedCleaner& cleaner,
                                                          const std::optional<std::wstring>& userFile,
                                                          std::wstring& error);
    Applications(Applications&& other) noexcept;
    Applications& operator=(Applications&& other) noexcept;
    ~Applications();

    // Every entry, grouped (groups in the order they first come), entries in
    // the set's order within a group: the order shown and run.
    [[nodiscard]] const std::vector<Application>& Entries() const { return entries_; }
    [[nodiscard]] const Application* Find(const std::wstring& name) const;
    [[nodiscard]] std::vector<SkippedRuleLine> SkippedLines() const;

    // Scans or cleans the entries, in the order given; figures per entry.
    // flags: TESSLY_KEEP_RECENT or 0.
    [[nodiscard]] std::vector<TesslyRuleFigures> Scan(const std::vector<const Application*>& chosen,
                                                      unsigned int flags, TesslyProgressCallback callback,
                                                      void* context, int* cancelled) const;
    [[nodiscard]] std::vector<TesslyRuleFigures> Clean(const std::vector<const Application*>& chosen,
                                                       unsigned int flags, TesslyProgressCallback callback,
                                                       void* context, int* cancelled) const;
    // The Recycle Bin's items each of the last Scan's or Clean's count
    // entries found or deleted, in their order.
    [[nodiscard]] std::vector<std::uint64_t> LastBinItems(std::size_t count) const;
    // The restore file of the registry items the last Clean deleted; none
    // when it deleted nothing in the registry.
    [[nodiscard]] std::optional<std::wstring> LastRegistryBackup() const;
    // The registry items the last Clean of these chosen ones left in place, with why.
    [[nodiscard]] std::vector<LeftRegistryItem> LastLeftItems(const std::vector<const Application*>& chosen) const;

private:
    Applications(const LoadedCleaner& cleaner, TesslyRules* rules);

    const LoadedCleaner* cleaner_;
    TesslyRules* rules_;
    std::vector<Application> entries_;
};
