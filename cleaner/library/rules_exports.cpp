// The rules exports: a rule set loaded from a file and the built-in rules,
// its entries and skipped lines, and the scan and clean of chosen entries.
#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "../../common/unique_handle.h"
#include "../files/file_system_redirection.h"
#include "../files/recent_files.h"
#include "../files/walk_progress.h"
#include "../rules/rule_run.h"
#include "../rules/rule_set.h"
#include "export_lock.h"
#include "korvane_sc.h"

// The handle a caller keeps between calls. OpenRules fills set once; the three last* members are
// rewritten by RunRulesExport and read by the getters further down, on both sides under
// g_exportLock.
struct TesslyRules {
    std::unique_ptr<RuleSet> set;
    std::wstring lastBackup;  // of the last clean; empty when it deleted nothing in the registry
    std::vector<LeftItem> lastLeft;  // registry items the last clean left in place
    // Position here means the place in the caller's indices array, not the entry's index in the
    // set.
    std::vector<std::uint64_t> lastBinItems;  // of the last scan or clean, by position
};

namespace {

constexpr int kBuiltInRulesResource = 201;  // KorvaneSC.rc

// A record's field is written only when the caller's size covers it.
template <typename Record, typename Field>
bool Covers(const Record& record, const Field Record::*field)
{
    // The offset is worked out on a zeroed record of the same type, as offsetof cannot take a
    // pointer to member.
    static const Record layout = {};
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(layout.*field)) -
                                                 reinterpret_cast<const char*>(&layout));
    // The field must fit whole: one of 8 bytes at offset 16 needs a size of at least 24, and a
    // size of 20 counts as not covering it.
    return record.size >= offset + sizeof(Field);
}

void Report(TesslyRulesError* error, unsigned line, const std::wstring& message)
{
    // One check on message decides for both writes, so a caller gets line and message together or
    // neither.
    if (error == nullptr || !Covers(*error, &TesslyRulesError::message)) {
        return;
    }
    error->line = line;
    // A longer message is cut: of 300 characters the first 255 are kept, and the terminator then
    // goes to index 255.
    const std::size_t length = message.size() < 255 ? message.size() : 255;
    message.copy(error->message, length);
    error->message[length] = L'\0';
}

std::wstring SystemMessage(DWORD code)
{
    wchar_t text[200] = {};
    // Inserts are ignored because no arguments are passed; placeholders such as %1 stay in the
    // text as they are.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, 200, nullptr);
    std::wstring message(text, length);
    // System messages usually end in a full stop and a line break, which would look wrong at the
    // end of the composed error text.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
        message.pop_back();
    }
    // FormatMessageW returns 0 when it has no text for the code, so the caller still sees the
    // number, as in "error 12345".
    return message.empty() ? L"error " + std::to_wstring(code) : message;
}

// The library's own rules, kept as a resource; none when it carries none.
std::optional<std::wstring> BuiltInRuleText()
{
    // The module is found from this function's own address, because a null module would make
    // FindResourceW search the program's executable instead of the library. The reference count is
    // left unchanged, so there is nothing to release.
    HMODULE self = nullptr;
    (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&BuiltInRuleText), &self);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(kBuiltInRulesResource), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    HGLOBAL loaded = found != nullptr ? LoadResource(self, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return std::nullopt;
    }
    // Resource data has no terminator, so its length has to come from SizeofResource. The bytes
    // belong to the loaded module and are not freed here.
    return DecodeRuleText(std::string_view(static_cast<const char*>(data), SizeofResource(self, found)));
}

// Runs under the lock taken by TesslyRulesOpen. On failure it returns null with the reason in
// error; on success the caller owns the result.
TesslyRules* OpenRules(const wchar_t* path, unsigned int flags, TesslyRulesError* error)
{
    std::optional<std::wstring> fileText;
    if (path != nullptr) {
        unsigned long failure = 0;
        // The file is read before the built-in rules are looked at, so an unreadable file fails
        // the whole open even when the built-in rules were asked for as well.
        fileText = ReadRuleText(path, kMaxRuleFileBytes, failure);
        if (!fileText) {
            // Shifting by 20 bits turns bytes into MiB: a limit of 4194304 would be shown as 4.
            Report(error, 0,
                   L"cannot read " + std::wstring(path) + L": " +
                       (failure == ERROR_FILE_TOO_LARGE
                            ? L"larger than " + std::to_wstring(kMaxRuleFileBytes >> 20) + L" MiB, refused whole"
                            : SystemMessage(failure)));
            return nullptr;
        }
    }
    std::optional<std::wstring> builtInText;
    // Without a path the built-in rules are the sole source and the flag makes no difference; with
    // a path they join in only when the flag asks for them.
    if (path == nullptr || (flags & TESSLY_RULES_WITH_BUILTIN) != 0) {
        builtInText = BuiltInRuleText();
    }
    auto rules = std::make_unique<TesslyRules>();
    // The built-in text goes first and the file's second, with null for a source not in use. Both
    // pointers lead to locals that end with this function.
    rules->set = LoadRuleSet({builtInText ? &*builtInText : nullptr, fileText ? &*fileText : nullptr});
    // An empty set counts as a failure, so a handle given out has at least one entry. The
    // unique_ptr frees the rejected one.
    if (rules->set->entries.empty()) {
        Report(error, 0, path != nullptr ? std::wstring(path) + L" holds no entry" : L"the library holds no built-in rules");
        return nullptr;
    }
    // Ownership passes to the caller here, who gives it back through TesslyRulesClose.
    return rules.release();
}

// Shared body of the scan and clean exports. It refuses bad arguments, takes the lock, runs the
// chosen entries, then copies the results to the caller's figures and to the handle for the later
// getters.
unsigned long long RunRulesExport(RuleMode mode, TesslyRules* rules, const unsigned int* indices, unsigned int count,
                                  unsigned int flags, TesslyRuleFigures* figures, TesslyProgressCallback callback,
                                  void* context, int* cancelled)
{
    if (cancelled != nullptr) {
        *cancelled = 0;
    }
    // All of this is tested before the lock is taken. The mutex is not recursive, so a call made
    // from inside a progress callback must be turned away here instead of waiting for the run it
    // came from. A refused call leaves figures and the last results untouched.
    if (rules == nullptr || indices == nullptr || count == 0 || (flags & ~TESSLY_KEEP_RECENT) != 0 ||
        WalkProgress::InCallback()) {
        return 0;
    }
    std::lock_guard lock(g_exportLock);
    // Bin items are reset by both modes, but the backup and the left items just by a clean, so a
    // scan in between keeps the last clean's results readable.
    rules->lastBinItems.clear();
    if (mode == RuleMode::Clean) {
        rules->lastBackup.clear();
        rules->lastLeft.clear();
    }
    // Named so that it lasts until the function returns; an unnamed temporary would end at the
    // semicolon.
    const FileSystemRedirectionOff redirection;
    WalkProgress progress(0, mode == RuleMode::Scan ? WalkProgress::Counting::Measured : WalkProgress::Counting::Freed,
                          callback, context);
    std::vector<RuleFigures> perEntry;
    unsigned long long total = 0;
    const RecentFiles recent = RecentFiles::EndingNow();
    try {
        // A scan passes null for the backup and the left items. The recent-files limit is passed
        // on only when the caller set TESSLY_KEEP_RECENT.
        total = RunRules(*rules->set, std::span(indices, count), mode, progress, perEntry,
                         mode == RuleMode::Clean ? &rules->lastBackup : nullptr,
                         mode == RuleMode::Clean ? &rules->lastLeft : nullptr,
                         (flags & TESSLY_KEEP_RECENT) != 0 ? &recent : nullptr);
    } catch (...) {
        // Out of memory: the figures reached so far stand; there is no error channel.
    }
    // Reached after an exception too, so a run that broke off is still finished before the results
    // are copied.
    progress.Finish();
    // perEntry can be shorter than count when the run stopped early. With three entries asked for
    // and one stored, figures[1] and figures[2] get default figures, not whatever the caller's
    // memory held.
    for (std::size_t i = 0; figures != nullptr && i < count; ++i) {
        const RuleFigures entry = i < perEntry.size() ? perEntry[i] : RuleFigures{};
        figures[i] = {entry.bytes, entry.files, entry.registryItems, entry.left};
    }
    // The bin count is not among the four values copied to figures, so it is kept on the handle
    // for TesslyRulesLastBinItems.
    for (const RuleFigures& entry : perEntry) {
        rules->lastBinItems.push_back(entry.binItems);
    }
    if (cancelled != nullptr) {
        *cancelled = progress.Cancelled() ? 1 : 0;
    }
    return total;
}

}  // namespace

// Opens a rule set and hands the caller a handle, or null. A call from inside a callback is
// refused without any message in error, unlike the other failures.
extern "C" TesslyRules* __cdecl TesslyRulesOpen(const wchar_t* path, unsigned int flags, TesslyRulesError* error)
{
    if (WalkProgress::InCallback()) {
        return nullptr;
    }
    // Any bit outside the known flag refuses the call, so a caller cannot rely on a flag that
    // would be silently ignored.
    if ((flags & ~TESSLY_RULES_WITH_BUILTIN) != 0) {
        Report(error, 0, L"unknown flags");
        return nullptr;
    }
    std::lock_guard lock(g_exportLock);
    try {
        // Nothing thrown by OpenRules may leave an extern "C" function, so the handler below turns
        // it into null and a message.
        return OpenRules(path, flags, error);
    } catch (...) {
        Report(error, 0, L"out of memory");
        return nullptr;
    }
}

// Waits for a run on another thread to end before freeing the set. Null does nothing, as delete
// ignores it. From inside a callback the handle stays open, and the caller must close it later.
extern "C" void __cdecl TesslyRulesClose(TesslyRules* rules)
{
    if (WalkProgress::InCallback()) {
        return;
    }
    std::lock_guard lock(g_exportLock);
    delete rules;
}

// Indices for TesslyRuleGetInfo and for the scan and clean run from 0 to one below this count.
extern "C" unsigned int __cdecl TesslyRulesCount(const TesslyRules* rules)
{
    if (rules == nullptr || WalkProgress::InCallback()) {
        return 0;
    }
    return static_cast<unsigned int>(rules->set->entries.size());
}

// Returns 1 when the record was filled and 0 when it was left alone. The strings are not copied:
// the pointers lead into the set and are dead after TesslyRulesClose.
extern "C" int __cdecl TesslyRuleGetInfo(const TesslyRules* rules, unsigned int index, TesslyRuleInfo* info)
{
    // rules is tested before its set is read. The record must reach at least as far as name, the
    // one field written without a check of its own.
    if (rules == nullptr || info == nullptr || index >= rules->set->entries.size() ||
        !Covers(*info, &TesslyRuleInfo::name) || WalkProgress::InCallback()) {
        return 0;
    }
    const RuleSetEntry& entry = rules->set->entries[index];
    info->name = entry.name.c_str();
    // From here a field too far along for the caller's size is skipped, so a caller built with a
    // shorter record still gets the part it knows.
    if (Covers(*info, &TesslyRuleInfo::group)) {
        info->group = entry.group.c_str();
    }
    if (Covers(*info, &TesslyRuleInfo::warning)) {
        // Null tells an entry without a warning from one whose warning is an empty text.
        info->warning = entry.warning ? entry.warning->c_str() : nullptr;
    }
    if (Covers(*info, &TesslyRuleInfo::detected)) {
        info->detected = entry.detected ? 1 : 0;
    }
    if (Covers(*info, &TesslyRuleInfo::line)) {
        info->line = entry.line;
    }
    if (Covers(*info, &TesslyRuleInfo::skippedKeys)) {
        info->skippedKeys = entry.skippedKeys;
    }
    if (Covers(*info, &TesslyRuleInfo::builtIn)) {
        info->builtIn = entry.builtIn ? 1 : 0;
    }
    return 1;
}

extern "C" unsigned long long __cdecl TesslyRulesScan(TesslyRules* rules, const unsigned int* indices,
                                                      unsigned int count, unsigned int flags,
                                                      TesslyRuleFigures* figures, TesslyProgressCallback callback,
                                                      void* context, int* cancelled)
{
    return RunRulesExport(RuleMode::Scan, rules, indices, count, flags, figures, callback, context, cancelled);
}

extern "C" unsigned long long __cdecl TesslyRulesClean(TesslyRules* rules, const unsigned int* indices,
                                                       unsigned int count, unsigned int flags,
                                                       TesslyRuleFigures* figures, TesslyProgressCallback callback,
                                                       void* context, int* cancelled)
{
    return RunRulesExport(RuleMode::Clean, rules, indices, count, flags, figures, callback, context, cancelled);
}

extern "C" unsigned int __cdecl TesslyRulesSkippedCount(const TesslyRules* rules)
{
    if (rules == nullptr || WalkProgress::InCallback()) {
        return 0;
    }
    return static_cast<unsigned int>(rules->set->skipped.size());
}

// Here a record must cover reason or it is refused outright; there is no partly filled result as
// in TesslyRuleGetInfo. The texts belong to the set and end with it.
extern "C" int __cdecl TesslyRulesGetSkipped(const TesslyRules* rules, unsigned int k, TesslySkippedLine* line)
{
    if (rules == nullptr || line == nullptr || k >= rules->set->skipped.size() ||
        !Covers(*line, &TesslySkippedLine::reason) || WalkProgress::InCallback()) {
        return 0;
    }
    const SkippedLine& skipped = rules->set->skipped[k];
    line->line = skipped.line;
    line->entry = skipped.entry;
    line->text = skipped.text.c_str();
    line->reason = skipped.reason.c_str();
    return 1;
}

// The pointer leads into the handle's own string, which the next clean clears. The lock covers
// just this read, so the caller should copy the text before starting another clean or closing.
extern "C" const wchar_t* __cdecl TesslyRulesLastBackup(const TesslyRules* rules)
{
    if (rules == nullptr || WalkProgress::InCallback()) {
        return nullptr;
    }
    std::lock_guard lock(g_exportLock);
    return rules->lastBackup.empty() ? nullptr : rules->lastBackup.c_str();
}

extern "C" unsigned int __cdecl TesslyRulesLeftCount(const TesslyRules* rules)
{
    if (rules == nullptr || WalkProgress::InCallback()) {
        return 0;
    }
    std::lock_guard lock(g_exportLock);
    return static_cast<unsigned int>(rules->lastLeft.size());
}

extern "C" int __cdecl TesslyRulesGetLeft(const TesslyRules* rules, unsigned int k, TesslyLeftItem* item)
{
    if (rules == nullptr || item == nullptr || !Covers(*item, &TesslyLeftItem::reason) || WalkProgress::InCallback()) {
        return 0;
    }
    std::lock_guard lock(g_exportLock);
    // The index is checked after the lock is taken, because a clean on another thread could change
    // the list between the check and the read.
    if (k >= rules->lastLeft.size()) {
        return 0;
    }
    const LeftItem& left = rules->lastLeft[k];
    item->entry = static_cast<unsigned int>(left.entry);
    // Both texts stay owned by the handle, and the next clean or close ends them.
    item->location = left.location.c_str();
    item->reason = left.reason.c_str();
    return 1;
}

// For a run over the indices 7 and 2, k = 1 gives the count of entry 2. A position past the last
// run's results gives 0.
extern "C" unsigned long long __cdecl TesslyRulesLastBinItems(const TesslyRules* rules, unsigned int k)
{
    if (rules == nullptr || WalkProgress::InCallback()) {
        return 0;
    }
    std::lock_guard lock(g_exportLock);
    return k < rules->lastBinItems.size() ? rules->lastBinItems[k] : 0;
}
