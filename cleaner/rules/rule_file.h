// A rule file in the winapp2.ini format, parsed into plain data with every
// key's line kept. Parsing checks the syntax only; variables, paths, safety
// and detection are the rule set's business (rule_set.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
    // Its Detect, DetectFile, SpecialDetect and DetectOS lines, read or not,
    // and the DetectOS lines read: an entry whose detect lines were all
    // skipped is not detected.
    unsigned detectLines = 0;
    unsigned windowsRanges = 0;
};

struct SkippedLine {
    unsigned line = 0;
    unsigned entry = kNoEntry;  // index in the file's entries
    std::wstring text;
    std::wstring reason;
    static constexpr unsigned kNoEntry = 0xFFFFFFFFu;
};

// What a line is, as far as it could be read: a FileKey (ListedFileKey is
// one) or RegKey line may drop alone when it cannot be used.
enum class LineKind : unsigned char { Other, FileKey, RegKey };

struct RuleFile {
    std::vector<RuleEntry> entries;
    std::vector<SkippedLine> skipped;  // in line order
    std::vector<LineKind> kinds;       // of every line: line N at N - 1
};

// Takes each entry of a file as soon as its last line is read, in file
// order: a loader that uses an entry at once never holds the whole file's.
class RuleEntryReceiver {
public:
    virtual void Take(RuleEntry&& entry) = 0;

protected:
    ~RuleEntryReceiver() = default;
};

// The engine's one rule over every line it could not use, whatever skipped it
// (the parser or the resolution of paths and keys): an entry acts only when
// every line of it was understood. A skipped FileKey or RegKey line drops
// alone, since without it its entry deletes less, never more; any other
// skipped line of an entry makes the whole entry act on nothing. Says so in
// the reason of each line that stops its entry, and returns those entries
// (the indices the lines carry), each once.
[[nodiscard]] std::vector<unsigned> SettleSkippedLines(std::span<SkippedLine> skipped, std::span<const LineKind> kinds);

// The text of a rule or list file: UTF-8 with or without its byte-order
// mark, UTF-16 LE or BE with its mark, and UTF-16 LE or BE without it (told
// by the zero bytes of its ASCII characters). Bytes that are not text (not
// UTF-8, a cut UTF-16 unit) read as unpaired surrogates U+DC00 + byte, which
// no text holds: the parser skips their lines.
[[nodiscard]] std::wstring DecodeRuleText(std::string_view bytes);

// The largest rule or list file read; a larger one is refused whole.
constexpr std::uint64_t kMaxRuleFileBytes = 64ull * 1024 * 1024;

// The text of a whole file (as DecodeRuleText reads its bytes), read at
// once and never cut: none (with the platform's error) when it cannot be
// opened or read whole, is larger than limit bytes (ERROR_FILE_TOO_LARGE)
// or changed size while it was read.
[[nodiscard]] std::optional<std::wstring> ReadRuleText(const std::wstring& path, std::uint64_t limit,
                                                       unsigned long& failure);

// About how many entries a text holds: its lines that start with "[" (room
// made for them at once, not as they come).
[[nodiscard]] std::size_t EntryNamesIn(std::wstring_view text);

[[nodiscard]] RuleFile ParseRuleFile(std::wstring_view text);

// The same, each entry handed to receiver (the Nth it takes is entry N of
// the skipped lines); the entries of the result stay empty.
[[nodiscard]] RuleFile ParseRuleFile(std::wstring_view text, RuleEntryReceiver& receiver);
