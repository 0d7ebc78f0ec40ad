// Runs chosen entries of a rule set: measures what they name, or deletes it
// under the safety rules. In the caller's own recycle bin a "$I" file (what
// the bin shows of a deleted thing) is deleted only once no "$R" entry of the
// same name (the thing itself) is left, whatever the rule says. Within one run each file, key and value counts once,
// for the first entry (in the order given) that reaches it, and whatever an
// ExcludeKey of any entry in the run names stays.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <span>
#include <vector>

#include "rule_set.h"

class RecentFiles;
class WalkProgress;

enum class RuleMode { Scan, Clean };

struct RuleFigures {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t registryItems = 0;
    std::uint64_t left = 0;  // clean: found but not deleted (in use, no rights)
    // The caller's recycle bin: the deleted things found (scan) or deleted
    // (clean), each its "$I" and "$R" halves together or either alone.
    std::uint64_t binItems = 0;
};

// The platform's registry deletes: tests replace them to make one fail.
struct RegistryDeleteApi {
    LSTATUS(WINAPI* deleteValue)(HKEY key, LPCWSTR name);
    LSTATUS(WINAPI* deleteKey)(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved);
};
extern RegistryDeleteApi g_registryDeleteApi;

// A registry key or value a clean left in place, and why.
struct LeftItem {
    std::size_t entry = 0;  // position in the indices of the run
    std::wstring location;  // the RegKey, as its rule names it
    std::wstring reason;    // "protected", "a registry link", "cannot be restored exactly: ...", ...
};

// figures gets one element per index. Returns the bytes found or freed. A
// clean first writes a restore file of every registry item it will delete
// (registry_backup.h) and deletes only those, none when the file could not
// be written, and reads the file back to prove it gives every item back
// exactly; backupPath gets the file, or empty when the clean deleted nothing
// in the registry (no file is then left). leftItems gets each registry item
// the clean left in place (one for each it counted in left), with why. With
// keepRecent, the files it keeps below a temporary folder (recent_files.h)
// are neither counted nor deleted, and their folders stay.
std::uint64_t RunRules(const RuleSet& set, std::span<const unsigned> indices, RuleMode mode, WalkProgress& progress,
                       std::vector<RuleFigures>& figures, std::wstring* backupPath = nullptr,
                       std::vector<LeftItem>* leftItems = nullptr, const RecentFiles* keepRecent = nullptr);
