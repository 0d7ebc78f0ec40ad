/*
 * Wraps one rule set opened in the cleaner library, from finding a rule file to running chosen
 * entries and reading back the results. Open gets a handle from the library, and the constructor
 * copies each readable rule into entries_, which Find searches without calling the library again.
 * Scan and Clean turn pointers to entries back into rule numbers. The Last methods ask the library
 * about the latest run, so call them before starting another. The destructor closes the handle;
 * the LoadedCleaner is only pointed at and must outlive this object.
 */
#include "applications.h"

#include <utility>

std::optional<std::wstring> RuleFileBesideProgram()
{
    const std::optional<std::wstring> folder = ProgramFolder();
    if (!folder) {
        return std::nullopt;
    }
    const std::wstring beside = *folder + L"winapp2.ini";
    const DWORD attributes = GetFileAttributesW(beside.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    return beside;
}

bool RunsByDefault(const Application& application)
{
    // Only the presence of a warning counts, so an empty warning text still keeps an entry from
    // running by default.
    return application.builtIn && application.detected && !application.warning;
}

std::optional<Applications> Applications::Open(const LoadedCleaner& cleaner, const std::optional<std::wstring>& userFile,
                                               std::wstring& error)
{
    TesslyRulesError failure = {};
    failure.size = sizeof failure;
    // Without a user file the path is null and the flags are 0; with one, the flag asks for the
    // built-in rules as well.
    TesslyRules* rules = cleaner.rulesOpen(userFile ? userFile->c_str() : nullptr,
                                           userFile ? TESSLY_RULES_WITH_BUILTIN : 0, &failure);
    if (rules == nullptr) {
        error = failure.message;
        return std::nullopt;
    }
    return Applications(cleaner, rules);
}

Applications::Applications(const LoadedCleaner& cleaner, TesslyRules* rules) : cleaner_(&cleaner), rules_(rules)
{
    std::vector<Application> all;
    for (unsigned int index = 0; index < cleaner.rulesCount(rules); ++index) {
        TesslyRuleInfo info = {};
        info.size = sizeof info;
        // An unreadable rule is left out but its number is not reused: if rule 1 of 0 to 2 fails,
        // the entries carry indexes 0 and 2. Pass index to the library, not a position in
        // entries_.
        if (!cleaner.ruleInfo(rules, index, &info)) {
            continue;
        }
        Application application;
        application.index = index;
        application.name = info.name;
        application.group = info.group;
        if (info.warning != nullptr) {
            application.warning = info.warning;
        }
        application.detected = info.detected != 0;
        application.builtIn = info.builtIn != 0;
        all.push_back(std::move(application));
    }
    // Grouped, groups in the order they first come.
    std::vector<bool> taken(all.size(), false);
    for (std::size_t first = 0; first < all.size(); ++first) {
        for (std::size_t other = first; other < all.size() && !taken[first]; ++other) {
            if (!taken[other] && all[other].group == all[first].group) {
                taken[other] = true;
                entries_.push_back(all[other]);
            }
        }
    }
}

// The handle is taken out of other, whose destructor then passes null, so the rule set is closed
// once. cleaner_ stays set in both, because the destructor calls through it.
Applications::Applications(Applications&& other) noexcept
    : cleaner_(other.cleaner_), rules_(std::exchange(other.rules_, nullptr)), entries_(std::move(other.entries_))
{
}

Applications& Applications::operator=(Applications&& other) noexcept
{
    // The old rule set goes to other and is closed by its destructor. The library pointer moves
    // with it, so each handle is closed through the library that opened it.
    std::swap(cleaner_, other.cleaner_);
    std::swap(rules_, other.rules_);
    std::swap(entries_, other.entries_);
    return *this;
}

Applications::~Applications()
{
    cleaner_->rulesClose(rules_);  // null is fine
}

// The match is exact, case included, and the first one wins. The result points into entries_, so
// it must not be used after the entries are gone.
const Application* Applications::Find(const std::wstring& name) const
{
    for (const Application& application : entries_) {
        if (application.name == name) {
            return &application;
        }
    }
    return nullptr;
}

std::vector<SkippedRuleLine> Applications::SkippedLines() const
{
    std::vector<SkippedRuleLine> lines;
    for (unsigned int k = 0; k < cleaner_->rulesSkippedCount(rules_); ++k) {
        TesslySkippedLine line = {};
        line.size = sizeof line;
        if (cleaner_->rulesGetSkipped(rules_, k, &line)) {
            lines.push_back({line.line, line.text, line.reason});
        }
    }
    return lines;
}

namespace {

// Scan and Clean share this and differ only in the export passed as run. Figures come back by
// position: figures[k] belongs to chosen[k], whatever its rule number. With nothing chosen the
// library is not called, so cancelled keeps the value the caller gave it.
template <typename Run>
std::vector<TesslyRuleFigures> RunChosen(Run run, TesslyRules* rules, const std::vector<const Application*>& chosen,
                                         unsigned int flags, TesslyProgressCallback callback, void* context,
                                         int* cancelled)
{
    std::vector<unsigned int> indices;
    for (const Application* application : chosen) {
        indices.push_back(application->index);
    }
    std::vector<TesslyRuleFigures> figures(indices.size());
    if (!indices.empty()) {
        (void)run(rules, indices.data(), static_cast<unsigned int>(indices.size()), flags, figures.data(), callback,
                  context, cancelled);
    }
    return figures;
}

}  // namespace

std::vector<TesslyRuleFigures> Applications::Scan(const std::vector<const Application*>& chosen, unsigned int flags,
                                                  TesslyProgressCallback callback, void* context, int* cancelled) const
{
    return RunChosen(cleaner_->rulesScan, rules_, chosen, flags, callback, context, cancelled);
}

std::vector<std::uint64_t> Applications::LastBinItems(std::size_t count) const
{
    std::vector<std::uint64_t> items;
    for (std::size_t k = 0; k < count; ++k) {
        items.push_back(cleaner_->rulesLastBinItems(rules_, static_cast<unsigned int>(k)));
    }
    return items;
}

std::optional<std::wstring> Applications::LastRegistryBackup() const
{
    const wchar_t* backup = cleaner_->rulesLastBackup(rules_);
    return backup == nullptr ? std::nullopt : std::optional<std::wstring>(backup);
}

std::vector<LeftRegistryItem> Applications::LastLeftItems(const std::vector<const Application*>& chosen) const
{
    std::vector<LeftRegistryItem> items;
    const unsigned int count = cleaner_->rulesLeftCount(rules_);
    for (unsigned int k = 0; k < count; ++k) {
        TesslyLeftItem item = {};
        item.size = sizeof item;
        if (cleaner_->rulesGetLeft(rules_, k, &item) != 0) {
            // entry is a position in the list given to Clean, so pass that same list here. With
            // two chosen, entry 1 gives chosen[1]; entry 2 is out of range and the item is still
            // reported, with a null application.
            items.push_back({item.entry < chosen.size() ? chosen[item.entry] : nullptr, item.location, item.reason});
        }
    }
    return items;
}

std::vector<TesslyRuleFigures> Applications::Clean(const std::vector<const Application*>& chosen, unsigned int flags,
                                                   TesslyProgressCallback callback, void* context, int* cancelled) const
{
    return RunChosen(cleaner_->rulesClean, rules_, chosen, flags, callback, context, cancelled);
}
