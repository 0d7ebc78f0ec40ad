// A rule file in the winapp2.ini format, parsed into plain data with every
// key's line kept. Parsing checks the syntax only; variables, paths, safety
// and detection are the rule set's business (rule_set.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FileKeyRule {
    enum class Depth { Folder, Recurse, RemoveSelf };
    unsigned line = 0;
    std::wstring path;                // as written, variables and wildcards in it
    std::vector<std::wstring> masks;  // at least one
    Depth depth = Depth::Folder;
};

// This library's one extension of the format, which other tools skip as an
// unknown key: ListedFileKeyN=LIST|NAME|SUBFOLDER|MASKS[|FLAG] acts as a
// FileKey on FOLDER\SUBFOLDER for every FOLDER the text file LIST gives as
// the quoted value of a key "NAME" (as Steam's libraryfolders.vdf lists
// every library folder).
struct ListedFileKeyRule {
    std::wstring list;  // as written, variables in it
    std::wstring name;
    FileKeyRule key;    // its path: the subfolder of each listed folder
};

struct RegKeyRule {
    unsigned line = 0;
    std::wstring key;                  // "HKCU\Software\App", as written
    std::optional<std::wstring> value;  // only this value of the key
};

struct ExcludeRule {
    enum class Kind { File, Path, Reg };
    unsigned line = 0;
    Kind kind = Kind::File;
    std::wstring where;               // the folder (File, Path) or the key (Reg)
    std::vector<std::wstring> names;  // File: file names; Path: masks; Reg: at most one value name
};

struct DetectFileRule {
    unsigned line = 0;
    std::wstring path;
};

struct DetectKeyRule {
    unsigned line = 0;
    std::wstring key;
};

struct WindowsVersion {
    unsigned major = 0;
    unsigned minor = 0;
    auto operator<=>(const WindowsVersion&) const = default;
};

struct RuleEntry {
    std::wstring name;  // as written between the brackets
    std::wstring group;
    std::optional<std::wstring> warning;
    unsigned line = 0;  // of [name]
    std::vector<DetectKeyRule> detectKeys;
    std::vector<DetectFileRule> detectFiles;  // SpecialDetect adds its program's folder here
    std::optional<WindowsVersion> minimumWindows, maximumWindows;
    std::vector<FileKeyRule> fileKeys;
    std::vector<ListedFileKeyRule> listedFileKeys;
    std::vector<RegKeyRule> regKeys;
    std::vector<ExcludeRule> excludes;
    unsigned skippedKeys = 0;
    bool unreadExclude = false;  // an ExcludeKey line was skipped: the entry acts on nothing
};

struct SkippedLine {
    unsigned line = 0;
    unsigned entry = kNoEntry;  // index in the file's entries
    std::wstring text;
    std::wstring reason;
    static constexpr unsigned kNoEntry = 0xFFFFFFFFu;
};

struct RuleFile {
    std::vector<RuleEntry> entries;
    std::vector<SkippedLine> skipped;  // in line order
};

// The text of a rule file: UTF-16 LE with its byte-order mark, else UTF-8
// with or without one (a byte that is not UTF-8 reads as U+FFFD).
[[nodiscard]] std::wstring DecodeRuleText(std::string_view bytes);

[[nodiscard]] RuleFile ParseRuleFile(std::wstring_view text);
