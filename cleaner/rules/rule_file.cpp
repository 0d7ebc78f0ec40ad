#include "rule_file.h"

#include <windows.h>

#include <cwctype>
#include <span>
#include <unordered_set>

#include "../files/name_mask.h"

namespace {

// The groups of LangSecRef numbers.
struct NumberedGroup {
    unsigned number;
    const wchar_t* name;
};
constexpr NumberedGroup kNumberedGroups[] = {
    {3021, L"Applications"}, {3022, L"Internet"},  {3023, L"Multimedia"},    {3024, L"Utilities"},
    {3025, L"Windows"},      {3026, L"Firefox"},   {3027, L"Opera"},         {3029, L"Google Chrome"},
    {3006, L"Microsoft Edge"}, {3033, L"Vivaldi"}, {3034, L"Brave"},         {3031, L"Windows Store"},
};

// SpecialDetect shorthands: each program's usual folder.
struct SpecialDetect {
    const wchar_t* name;
    const wchar_t* folder;
};
constexpr SpecialDetect kSpecialDetects[] = {
    {L"DET_CHROME", L"%LocalAppData%\\Google\\Chrome"},
    {L"DET_FIREFOX", L"%AppData%\\Mozilla\\Firefox"},
    {L"DET_OPERA", L"%AppData%\\Opera Software"},
    {L"DET_THUNDERBIRD", L"%AppData%\\Thunderbird"},
    {L"DET_WINSTORE", L"%LocalAppData%\\Packages"},
};

std::wstring_view Trimmed(std::wstring_view text)
{
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator)
{
    std::vector<std::wstring> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(Trimmed(text.substr(0, at)));
        if (at == std::wstring_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// "a;b;;c" -> a, b, c; an empty list is malformed.
std::vector<std::wstring> NameList(std::wstring_view text)
{
    std::vector<std::wstring> names;
    for (std::wstring& name : Split(text, L';')) {
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

std::optional<WindowsVersion> ParseVersion(std::wstring_view text)
{
    WindowsVersion version;
    const std::size_t dot = text.find(L'.');
    const std::wstring_view major = text.substr(0, dot);
    const std::wstring_view minor = dot == std::wstring_view::npos ? std::wstring_view(L"0") : text.substr(dot + 1);
    for (auto [part, out] : {std::pair{major, &version.major}, std::pair{minor, &version.minor}}) {
        if (part.empty() || part.size() > 4) {
            return std::nullopt;
        }
        for (const wchar_t c : part) {
            if (!std::iswdigit(c)) {
                return std::nullopt;
            }
            *out = *out * 10 + static_cast<unsigned>(c - L'0');
        }
    }
    return version;
}

// A key's name: its kind, and whether it carried a number ("FileKey12").
enum class KeyKind {
    Unknown, LangSecRef, Section, Warning, Default, Detect, DetectFile, DetectOS, SpecialDetect, FileKey, RegKey, ExcludeKey,
    ListedFileKey
};

struct KeyName {
    const wchar_t* name;
    KeyKind kind;
    bool numbered;  // may carry a number
};
constexpr KeyName kKeyNames[] = {
    {L"LangSecRef", KeyKind::LangSecRef, false}, {L"Section", KeyKind::Section, false},
    {L"Warning", KeyKind::Warning, false},       {L"Default", KeyKind::Default, false},
    {L"Detect", KeyKind::Detect, true},          {L"DetectFile", KeyKind::DetectFile, true},
    {L"DetectOS", KeyKind::DetectOS, false},     {L"SpecialDetect", KeyKind::SpecialDetect, false},
    {L"FileKey", KeyKind::FileKey, true},        {L"RegKey", KeyKind::RegKey, true},
    {L"ExcludeKey", KeyKind::ExcludeKey, true},  {L"ListedFileKey", KeyKind::ListedFileKey, true},
};

// Control characters other than tab, line feed and carriage return.
bool HoldsControlCharacter(std::wstring_view line)
{
    for (const wchar_t c : line) {
        if ((c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0x7F) {
            return true;
        }
    }
    return false;
}

KeyKind ClassifyKey(std::wstring_view key)
{
    std::size_t digits = key.size();
    while (digits > 0 && std::iswdigit(key[digits - 1])) {
        --digits;
    }
    const std::wstring_view base = key.substr(0, digits);
    for (const KeyName& known : kKeyNames) {
        if (SameText(base, known.name) && (known.numbered || digits == key.size())) {
            return known.kind;
        }
    }
    return KeyKind::Unknown;
}

class Parser {
public:
    RuleFile Parse(std::wstring_view text)
    {
        unsigned lineNumber = 0;
        while (!text.empty()) {
            const std::size_t end = text.find(L'\n');
            std::wstring_view line = text.substr(0, end);
            text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
            if (!line.empty() && line.back() == L'\r') {
                line.remove_suffix(1);
            }
            ++lineNumber;
            ParseLine(lineNumber, line);
        }
        return std::move(file_);
    }

private:
    void ParseLine(unsigned number, std::wstring_view line)
    {
        const std::wstring_view content = Trimmed(line);
        const bool control = HoldsControlCharacter(line);
        if (!control && (content.empty() || content.front() == L';')) {
            return;
        }
        if (!content.empty() && content.front() == L'[') {
            if (control) {
                SkipEntryLine(number, line, L"a control character in the line; the keys after it are skipped with it");
            } else {
                StartEntry(number, line, content);
            }
            return;
        }
        if (skippingEntry_) {
            return;  // reported with its [name]
        }
        if (control) {
            Skip(number, line, L"a control character in the line");
            return;
        }
        if (file_.entries.empty()) {
            Skip(number, line, L"outside any entry");
            return;
        }
        const std::size_t equals = content.find(L'=');
        if (equals == std::wstring_view::npos) {
            Skip(number, line, L"not a key=value line");
            return;
        }
        const std::wstring_view key = Trimmed(content.substr(0, equals));
        const std::wstring_view value = Trimmed(content.substr(equals + 1));
        if (const wchar_t* problem = AddKey(ClassifyKey(key), number, value)) {
            Skip(number, line, problem);
        }
    }

    void StartEntry(unsigned number, std::wstring_view line, std::wstring_view content)
    {
        if (content.size() < 3 || content.back() != L']') {
            SkipEntryLine(number, line, L"malformed entry name; the keys after it are skipped with it");
            return;
        }
        std::wstring name(content.substr(1, content.size() - 2));
        if (!names_.insert(name).second) {
            SkipEntryLine(number, line, L"duplicate entry: an entry of this name comes earlier");
            return;
        }
        skippingEntry_ = false;
        sectionSet_ = false;
        RuleEntry entry;
        entry.name = std::move(name);
        entry.line = number;
        file_.entries.push_back(std::move(entry));
    }

    // Adds a key to the current entry; the reason it cannot be used otherwise.
    const wchar_t* AddKey(KeyKind kind, unsigned line, std::wstring_view value)
    {
        RuleEntry& entry = file_.entries.back();
        switch (kind) {
        case KeyKind::Unknown:
            return L"unknown key";
        case KeyKind::Default:
            return nullptr;  // the library decides what runs by default
        case KeyKind::Section:
            entry.group = value;
            sectionSet_ = true;
            return nullptr;
        case KeyKind::LangSecRef:
            return SetNumberedGroup(entry, value);
        case KeyKind::Warning:
            entry.warning = std::wstring(value);
            return nullptr;
        case KeyKind::Detect:
            if (value.empty() || HasWildcard(value)) {
                return L"malformed Detect: a registry key without wildcards is expected";
            }
            entry.detectKeys.push_back({line, std::wstring(value)});
            return nullptr;
        case KeyKind::DetectFile:
            if (value.empty()) {
                return L"malformed DetectFile: empty path";
            }
            entry.detectFiles.push_back({line, std::wstring(value)});
            return nullptr;
        case KeyKind::DetectOS:
            return SetWindowsRange(entry, value);
        case KeyKind::SpecialDetect:
            for (const SpecialDetect& special : kSpecialDetects) {
                if (SameText(value, special.name)) {
                    entry.detectFiles.push_back({line, special.folder});
                    return nullptr;
                }
            }
            return L"unknown SpecialDetect";
        case KeyKind::FileKey:
            return AddFileKey(entry, line, value);
        case KeyKind::RegKey:
            return AddRegKey(entry, line, value);
        case KeyKind::ExcludeKey:
            if (const wchar_t* problem = AddExclude(entry, line, value)) {
                entry.unreadExclude = true;  // what it keeps is unknown
                return problem;
            }
            return nullptr;
        case KeyKind::ListedFileKey:
            return AddListedFileKey(entry, line, value);
        }
        return L"unknown key";
    }

    const wchar_t* SetNumberedGroup(RuleEntry& entry, std::wstring_view value)
    {
        const std::optional<WindowsVersion> number = ParseVersion(value);
        if (!number || value.find(L'.') != std::wstring_view::npos) {
            return L"malformed LangSecRef: a number is expected";
        }
        if (sectionSet_) {
            return nullptr;  // a Section names the group
        }
        entry.group = value;
        for (const NumberedGroup& group : kNumberedGroups) {
            if (group.number == number->major) {
                entry.group = group.name;
            }
        }
        return nullptr;
    }

    static const wchar_t* SetWindowsRange(RuleEntry& entry, std::wstring_view value)
    {
        const std::vector<std::wstring> sides = Split(value, L'|');
        if (sides.size() != 2 || (sides[0].empty() && sides[1].empty())) {
            return L"malformed DetectOS: min|max is expected";
        }
        std::optional<WindowsVersion> range[2];
        for (int side = 0; side < 2; ++side) {
            if (!sides[side].empty() && !(range[side] = ParseVersion(sides[side]))) {
                return L"malformed DetectOS: a version such as 6.1 is expected";
            }
        }
        entry.minimumWindows = range[0];
        entry.maximumWindows = range[1];
        return nullptr;
    }

    // PATH|MASKS[|FLAG] into rule; the reason it is malformed otherwise.
    static const wchar_t* ParseFileKey(std::span<const std::wstring> parts, unsigned line, FileKeyRule& rule)
    {
        if (parts.size() < 2) {
            return L"malformed FileKey: no | between the folder and the masks";
        }
        rule.line = line;
        rule.path = parts[0];
        rule.masks = NameList(parts[1]);
        if (rule.path.empty() || rule.masks.empty() || parts.size() > 3) {
            return L"malformed FileKey: PATH|MASKS with RECURSE or REMOVESELF after them is expected";
        }
        if (parts.size() == 3) {
            if (SameText(parts[2], L"RECURSE")) {
                rule.depth = FileKeyRule::Depth::Recurse;
            } else if (SameText(parts[2], L"REMOVESELF")) {
                rule.depth = FileKeyRule::Depth::RemoveSelf;
            } else {
                return L"malformed FileKey: unknown flag after the masks";
            }
        }
        return nullptr;
    }

    static const wchar_t* AddFileKey(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::vector<std::wstring> parts = Split(value, L'|');
        FileKeyRule rule;
        if (const wchar_t* problem = ParseFileKey(parts, line, rule)) {
            return problem;
        }
        entry.fileKeys.push_back(std::move(rule));
        return nullptr;
    }

    static const wchar_t* AddListedFileKey(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::vector<std::wstring> parts = Split(value, L'|');
        ListedFileKeyRule rule;
        if (parts.size() < 4 || parts[0].empty() || parts[1].empty() ||
            ParseFileKey(std::span(parts).subspan(2), line, rule.key) != nullptr) {
            return L"malformed ListedFileKey: LIST|NAME|SUBFOLDER|MASKS with RECURSE or REMOVESELF after them is expected";
        }
        rule.list = parts[0];
        rule.name = parts[1];
        entry.listedFileKeys.push_back(std::move(rule));
        return nullptr;
    }

    static const wchar_t* AddRegKey(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::vector<std::wstring> parts = Split(value, L'|');
        if (parts[0].empty() || parts.size() > 2 || (parts.size() == 2 && parts[1].empty())) {
            return L"malformed RegKey: KEY or KEY|VALUE is expected";
        }
        RegKeyRule rule{line, parts[0], std::nullopt};
        if (parts.size() == 2) {
            rule.value = parts[1];
        }
        entry.regKeys.push_back(std::move(rule));
        return nullptr;
    }

    static const wchar_t* AddExclude(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::vector<std::wstring> parts = Split(value, L'|');
        ExcludeRule rule;
        rule.line = line;
        if (parts.size() >= 2) {
            rule.where = parts[1];
        }
        if (SameText(parts[0], L"FILE") && parts.size() == 3) {
            rule.kind = ExcludeRule::Kind::File;
            rule.names = NameList(parts[2]);
        } else if (SameText(parts[0], L"PATH") && (parts.size() == 2 || parts.size() == 3)) {
            rule.kind = ExcludeRule::Kind::Path;
            rule.names = parts.size() == 3 ? NameList(parts[2]) : std::vector<std::wstring>{L"*"};
        } else if (SameText(parts[0], L"REG") && (parts.size() == 2 || parts.size() == 3)) {
            rule.kind = ExcludeRule::Kind::Reg;
            if (parts.size() == 3) {
                rule.names = {parts[2]};
            }
        } else {
            return L"malformed ExcludeKey: FILE|folder|names, PATH|folder|masks or REG|key is expected; the entry acts "
                   L"on nothing";
        }
        if (rule.where.empty() || (rule.kind != ExcludeRule::Kind::Reg && rule.names.empty()) ||
            (rule.kind == ExcludeRule::Kind::Reg && parts.size() == 3 && parts[2].empty())) {
            return L"malformed ExcludeKey: a folder or key and names are expected; the entry acts on nothing";
        }
        entry.excludes.push_back(std::move(rule));
        return nullptr;
    }

    // A [name] line that starts no entry: the keys after it are not any entry's.
    void SkipEntryLine(unsigned number, std::wstring_view line, const wchar_t* reason)
    {
        skippingEntry_ = true;
        file_.skipped.push_back({number, SkippedLine::kNoEntry, std::wstring(line), reason});
    }

    void Skip(unsigned number, std::wstring_view line, const wchar_t* reason)
    {
        const bool inEntry = !file_.entries.empty() && !skippingEntry_;
        if (inEntry) {
            ++file_.entries.back().skippedKeys;
        }
        file_.skipped.push_back({number,
                                 inEntry ? static_cast<unsigned>(file_.entries.size() - 1) : SkippedLine::kNoEntry,
                                 std::wstring(line), reason});
    }

    RuleFile file_;
    std::unordered_set<std::wstring> names_;  // of the entries so far
    bool skippingEntry_ = false;
    bool sectionSet_ = false;
};

}  // namespace

std::wstring DecodeRuleText(std::string_view bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring text((bytes.size() - 2) / 2, L'\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                           (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        }
        return text;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    if (bytes.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return text;
}

RuleFile ParseRuleFile(std::wstring_view text)
{
    return Parser().Parse(text);
}
