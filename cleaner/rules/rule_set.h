// A loaded rule set: the entries of a rule file (and the library's built-in
// ones) with their paths and keys resolved for the calling user, the keys the
// safety rules refuse skipped, and each entry's detection made once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../files/folder_guard.h"
#include "rule_file.h"
#include "rule_registry.h"

// The absolute extended-length form of a resolved path, "." and ".." and
// repeated separators resolved as the platform resolves them; none for a
// relative path.
[[nodiscard]] std::optional<std::wstring> AbsoluteExtendedPath(std::wstring path);

// Why a FileKey may not act on a folder (judged canonical or as written), or
// null when it may.
[[nodiscard]] const wchar_t* FileKeyRefusal(FolderVerdict verdict, FileKeyRule::Depth depth,
                                            const std::vector<std::wstring>& masks);

struct ResolvedFileKey {
    std::vector<std::wstring> folders;  // absolute extended-length paths; may hold wildcards
    std::vector<std::wstring> masks;
    FileKeyRule::Depth depth = FileKeyRule::Depth::Folder;
};

struct ResolvedRegKey {
    RegistryPath key;
    std::optional<std::wstring> value;
};

struct ResolvedExclude {
    ExcludeRule::Kind kind = ExcludeRule::Kind::File;
    std::vector<std::wstring> folders;  // File, Path: as for FileKeys
    std::vector<std::wstring> names;
    RegistryPath key;                   // Reg
};

struct RuleSetEntry {
    std::wstring name;
    std::wstring group;
    std::optional<std::wstring> warning;
    unsigned line = 0;
    bool builtIn = false;
    bool detected = false;
    // A line of it other than a FileKey or RegKey could not be read or
    // resolved (SettleSkippedLines): it acts on nothing.
    bool actsOnNothing = false;
    unsigned skippedKeys = 0;
    std::vector<ResolvedFileKey> fileKeys;
    std::vector<ResolvedRegKey> regKeys;
    std::vector<ResolvedExclude> excludes;
};

struct RuleSet {
    std::vector<RuleSetEntry> entries;
    std::vector<SkippedLine> skipped;  // entry: the index in entries
    ProtectedFolders protectedFolders;
};

// The rule files to load: the built-in text, a user's file, or both (the
// built-in entries first; a file entry of a built-in one's name replaces it).
struct RuleSources {
    const std::wstring* builtInText = nullptr;
    const std::wstring* fileText = nullptr;
};

// Resolves and detects the entries. Never fails: what cannot be used is
// skipped and reported.
[[nodiscard]] std::unique_ptr<RuleSet> LoadRuleSet(const RuleSources& sources);

// Each existing path a (possibly wildcarded) extended-length path names:
// folders only when foldersOnly (and then none that is itself a link or a
// mount point), never through a link of a wildcard segment.
[[nodiscard]] std::vector<std::wstring> ExpandWildcards(const std::wstring& path, bool foldersOnly);
