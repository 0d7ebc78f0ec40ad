#include "rule_file.h"

#include <windows.h>

#include <algorithm>
#include <unordered_set>

#include "../../common/unique_handle.h"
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

// "a;b;;c" -> a, b, c; an empty list is malformed.
std::vector<std::wstring> NameList(std::wstring_view text)
{
    std::vector<std::wstring> names;
    names.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), L';')) + 1);
    for (;;) {
        const std::size_t at = text.find(L';');
        if (const std::wstring_view name = Trimmed(text.substr(0, at)); !name.empty()) {
            names.emplace_back(name);
        }
        if (at == std::wstring_view::npos) {
            return names;
        }
        text.remove_prefix(at + 1);
    }
}

// Adds to one of an entry's lists. They are short and an entry is held only
// until it is handed over: room for a few at once, not one at a time.
template <typename Item>
void Append(std::vector<Item>& list, Item&& item)
{
    if (list.capacity() == 0) {
        list.reserve(4);
    }
    list.push_back(std::move(item));
}

bool IsAsciiDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// Key names, flags and keywords of the format are ASCII: compared without
// regard to ASCII case only, so that no look-alike letter of another script
// (a dotless i, a long s) makes a line that other readers skip mean a key.
bool SameKeyword(std::wstring_view text, std::wstring_view keyword)
{
    if (text.size() != keyword.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
        if (lower(text[i]) != lower(keyword[i])) {
            return false;
        }
    }
    return true;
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
            if (!IsAsciiDigit(c)) {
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

// A character that ends a line for some editors: a line holding one may be
// more than one line to its author (an exclusion or an entry name after it).
bool BreaksLine(wchar_t c)
{
    return c == L'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Control characters: C0 but the tab, DEL, C1, and the line and paragraph
// separators (a CR ending its line was taken off with it).
bool IsControl(wchar_t c)
{
    return (c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A surrogate not in a pair: a byte that was not text (DecodeRuleText).
bool IsUnpairedSurrogate(std::wstring_view line, std::size_t i)
{
    const wchar_t c = line[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
        return i + 1 >= line.size() || line[i + 1] < 0xDC00 || line[i + 1] > 0xDFFF;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
        return i == 0 || line[i - 1] < 0xD800 || line[i - 1] > 0xDBFF;
    }
    return false;
}

// Why a line cannot be read as text at all, or null.
const wchar_t* FlawOf(std::wstring_view line)
{
    const wchar_t* flaw = nullptr;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (IsUnpairedSurrogate(line, i)) {
            return L"bytes that are not text in the line (not UTF-8, or a cut UTF-16 character)";
        }
        if (IsControl(line[i])) {
            flaw = L"a control character in the line";
        }
    }
    return flaw;
}

// Characters a reader does not see as text: blanks, controls, invisible
// format characters and bytes that were not text.
bool SetAside(std::wstring_view line, std::size_t i)
{
    const wchar_t c = line[i];
    return c == L' ' || c == L'\t' || IsControl(c) || IsUnpairedSurrogate(line, i) || c == 0xA0 || c == 0xAD ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x202A && c <= 0x202F) ||
           (c >= 0x205F && c <= 0x2064) || c == 0x3000 || c == 0xFEFF;
}

bool IsPrintableAscii(std::wstring_view line)
{
    for (const wchar_t c : line) {
        if ((c < 0x20 || c >= 0x7F) && c != L'\t') {
            return false;
        }
    }
    return true;
}

// Where a line is an entry boundary: its text, with what a reader does not
// see set aside, starts with "[" there, or does so after a line break inside
// it. textBefore: something visible comes first (before such a break).
struct Boundary {
    std::size_t bracket = 0;
    bool textBefore = false;
};

std::optional<Boundary> FindBoundary(std::wstring_view line)
{
    bool textBefore = false;
    bool pieceStart = true;  // nothing visible yet since the start or a break
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (BreaksLine(line[i])) {
            pieceStart = true;
        } else if (!SetAside(line, i)) {
            if (pieceStart && line[i] == L'[') {
                return Boundary{i, textBefore};
            }
            pieceStart = false;
            textBefore = true;
        }
    }
    return std::nullopt;
}

bool HoldsLineBreak(std::wstring_view line)
{
    for (const wchar_t c : line) {
        if (BreaksLine(c)) {
            return true;
        }
    }
    return false;
}

KeyKind ClassifyKey(std::wstring_view key)
{
    std::size_t digits = key.size();
    while (digits > 0 && IsAsciiDigit(key[digits - 1])) {
        --digits;
    }
    const std::wstring_view base = key.substr(0, digits);
    for (const KeyName& known : kKeyNames) {
        if (SameKeyword(base, known.name) && (known.numbered || digits == key.size())) {
            return known.kind;
        }
    }
    return KeyKind::Unknown;
}

class Parser {
public:
    explicit Parser(RuleEntryReceiver& receiver) : receiver_(receiver) {}

    RuleFile Parse(std::wstring_view text)
    {
        names_.reserve(EntryNamesIn(text));
        unsigned lineNumber = 0;
        while (!text.empty()) {
            const std::size_t end = text.find(L'\n');
            std::wstring_view line = text.substr(0, end);
            text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
            if (!line.empty() && line.back() == L'\r') {
                line.remove_suffix(1);
            }
            ++lineNumber;
            file_.kinds.push_back(LineKind::Other);
            ParseLine(lineNumber, line);
        }
        HandOver();
        return std::move(file_);
    }

private:
    // Every line ends here as blank or comment, used, or skipped once.
    void ParseLine(unsigned number, std::wstring_view line)
    {
        const std::wstring_view content = Trimmed(line);
        // Most lines are printable ASCII: no flaw, and a boundary only where
        // the text starts with "[". The others are looked at character by character.
        const bool plain = IsPrintableAscii(line);
        const wchar_t* flaw = plain ? nullptr : FlawOf(line);
        const std::optional<Boundary> boundary =
            plain ? (!content.empty() && content.front() == L'['
                         ? std::optional(Boundary{static_cast<std::size_t>(content.data() - line.data()), false})
                         : std::nullopt)
                  : FindBoundary(line);
        if (boundary) {
            if (boundary->textBefore && InEntry()) {
                // Its first part is a line of the entry before, unread.
                Skip(number, line, L"an entry name after a line break in the line; the keys after it are skipped with it");
                skippingFrom_ = number;
                return;
            }
            if (flaw != nullptr) {
                SkipEntryLine(number, line, std::wstring(flaw) + L"; the keys after it are skipped with it");
            } else if (boundary->bracket != static_cast<std::size_t>(content.data() - line.data())) {
                SkipEntryLine(number, line, L"an invisible character before the entry name; the keys after it are "
                                            L"skipped with it");
            } else {
                StartEntry(number, line, content);
            }
            return;
        }
        if (flaw == nullptr && (content.empty() || content.front() == L';')) {
            return;
        }
        if (skippingFrom_ != 0) {
            Skip(number, line, L"in the skipped entry of line " + std::to_wstring(skippingFrom_));
            return;
        }
        if (entryCount_ == 0) {
            Skip(number, line, L"outside any entry");
            return;
        }
        const std::size_t equals = content.find(L'=');
        if (equals == std::wstring_view::npos) {
            Skip(number, line, flaw != nullptr ? flaw : L"not a key=value line");
            return;
        }
        const KeyKind kind = ClassifyKey(Trimmed(content.substr(0, equals)));
        Classify(kind, line);
        if (flaw != nullptr) {
            Skip(number, line, flaw);
        } else if (const wchar_t* problem = AddKey(kind, number, Trimmed(content.substr(equals + 1)))) {
            Skip(number, line, problem);
        }
    }

    // What a key line is, before its value is read: what may drop alone, and
    // the entry's detect lines. A line holding a line break may hold more
    // than its key: it is no FileKey or RegKey line.
    void Classify(KeyKind kind, std::wstring_view line)
    {
        RuleEntry& entry = *current_;
        switch (kind) {
        case KeyKind::Detect:
        case KeyKind::DetectFile:
        case KeyKind::DetectOS:
        case KeyKind::SpecialDetect:
            ++entry.detectLines;
            break;
        case KeyKind::FileKey:
        case KeyKind::ListedFileKey:
            file_.kinds.back() = HoldsLineBreak(line) ? LineKind::Other : LineKind::FileKey;
            break;
        case KeyKind::RegKey:
            file_.kinds.back() = HoldsLineBreak(line) ? LineKind::Other : LineKind::RegKey;
            break;
        default:
            break;
        }
    }

    bool InEntry() const { return current_ && skippingFrom_ == 0; }

    // The entry being read is complete: no line after this one can be its.
    void HandOver()
    {
        if (current_) {
            receiver_.Take(std::move(*current_));
            current_.reset();
        }
    }

    void StartEntry(unsigned number, std::wstring_view line, std::wstring_view content)
    {
        if (content.size() < 3 || content.back() != L']') {
            SkipEntryLine(number, line, L"malformed entry name; the keys after it are skipped with it");
            return;
        }
        const std::wstring_view name = content.substr(1, content.size() - 2);
        if (!names_.insert(name).second) {
            SkipEntryLine(number, line, L"duplicate entry: an entry of this name comes earlier; the keys after it are "
                                        L"skipped with it");
            return;
        }
        HandOver();
        skippingFrom_ = 0;
        sectionSet_ = false;
        RuleEntry& entry = current_.emplace();
        entry.name = name;
        entry.line = number;
        ++entryCount_;
    }

    // Adds a key to the current entry; the reason it cannot be used otherwise.
    const wchar_t* AddKey(KeyKind kind, unsigned line, std::wstring_view value)
    {
        RuleEntry& entry = *current_;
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
            Append(entry.detectKeys, DetectKeyRule{line, std::wstring(value)});
            return nullptr;
        case KeyKind::DetectFile:
            if (value.empty()) {
                return L"malformed DetectFile: empty path";
            }
            Append(entry.detectFiles, DetectFileRule{line, std::wstring(value)});
            return nullptr;
        case KeyKind::DetectOS:
            if (const wchar_t* problem = SetWindowsRange(entry, value)) {
                return problem;
            }
            ++entry.windowsRanges;
            return nullptr;
        case KeyKind::SpecialDetect:
            for (const SpecialDetect& special : kSpecialDetects) {
                if (SameKeyword(value, special.name)) {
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
            return AddExclude(entry, line, value);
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

    const wchar_t* SetWindowsRange(RuleEntry& entry, std::wstring_view value)
    {
        const std::span<const std::wstring_view> sides = Fields(value);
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
    static const wchar_t* ParseFileKey(std::span<const std::wstring_view> parts, unsigned line, FileKeyRule& rule)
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
            if (SameKeyword(parts[2], L"RECURSE")) {
                rule.depth = FileKeyRule::Depth::Recurse;
            } else if (SameKeyword(parts[2], L"REMOVESELF")) {
                rule.depth = FileKeyRule::Depth::RemoveSelf;
            } else {
                return L"malformed FileKey: unknown flag after the masks";
            }
        }
        return nullptr;
    }

    const wchar_t* AddFileKey(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::span<const std::wstring_view> parts = Fields(value);
        FileKeyRule rule;
        if (const wchar_t* problem = ParseFileKey(parts, line, rule)) {
            return problem;
        }
        Append(entry.fileKeys, std::move(rule));
        return nullptr;
    }

    const wchar_t* AddListedFileKey(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::span<const std::wstring_view> parts = Fields(value);
        ListedFileKeyRule rule;
        if (parts.size() < 4 || parts[0].empty() || parts[1].empty() ||
            ParseFileKey(parts.subspan(2), line, rule.key) != nullptr) {
            return L"malformed ListedFileKey: LIST|NAME|SUBFOLDER|MASKS with RECURSE or REMOVESELF after them is expected";
        }
        rule.list = parts[0];
        rule.name = parts[1];
        entry.listedFileKeys.push_back(std::move(rule));
        return nullptr;
    }

    const wchar_t* AddRegKey(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::span<const std::wstring_view> parts = Fields(value);
        if (parts[0].empty() || parts.size() > 2 || (parts.size() == 2 && parts[1].empty())) {
            return L"malformed RegKey: KEY or KEY|VALUE is expected";
        }
        RegKeyRule rule{line, std::wstring(parts[0]), std::nullopt};
        if (parts.size() == 2) {
            rule.value = parts[1];
        }
        Append(entry.regKeys, std::move(rule));
        return nullptr;
    }

    const wchar_t* AddExclude(RuleEntry& entry, unsigned line, std::wstring_view value)
    {
        const std::span<const std::wstring_view> parts = Fields(value);
        ExcludeRule rule;
        rule.line = line;
        if (parts.size() >= 2) {
            rule.where = parts[1];
        }
        if (SameKeyword(parts[0], L"FILE") && parts.size() == 3) {
            rule.kind = ExcludeRule::Kind::File;
            rule.names = NameList(parts[2]);
        } else if (SameKeyword(parts[0], L"PATH") && (parts.size() == 2 || parts.size() == 3)) {
            rule.kind = ExcludeRule::Kind::Path;
            rule.names = parts.size() == 3 ? NameList(parts[2]) : std::vector<std::wstring>{L"*"};
        } else if (SameKeyword(parts[0], L"REG") && (parts.size() == 2 || parts.size() == 3)) {
            rule.kind = ExcludeRule::Kind::Reg;
            if (parts.size() == 3) {
                rule.names = {std::wstring(parts[2])};
            }
        } else {
            return L"malformed ExcludeKey: FILE|folder|names, PATH|folder|masks or REG|key is expected";
        }
        if (rule.where.empty() || (rule.kind != ExcludeRule::Kind::Reg && rule.names.empty()) ||
            (rule.kind == ExcludeRule::Kind::Reg && parts.size() == 3 && parts[2].empty())) {
            return L"malformed ExcludeKey: a folder or key and names are expected";
        }
        entry.excludes.push_back(std::move(rule));
        return nullptr;
    }

    // The fields of a value between its "|", trimmed; valid until the next call.
    std::span<const std::wstring_view> Fields(std::wstring_view value)
    {
        fields_.clear();  // its room is kept from line to line
        for (;;) {
            const std::size_t at = value.find(L'|');
            fields_.push_back(Trimmed(value.substr(0, at)));
            if (at == std::wstring_view::npos) {
                return fields_;
            }
            value.remove_prefix(at + 1);
        }
    }

    // A [name] line that starts no entry: the keys after it are not any entry's.
    void SkipEntryLine(unsigned number, std::wstring_view line, std::wstring reason)
    {
        skippingFrom_ = number;
        file_.skipped.push_back({number, SkippedLine::kNoEntry, std::wstring(line), std::move(reason)});
    }

    void Skip(unsigned number, std::wstring_view line, std::wstring reason)
    {
        const bool inEntry = InEntry();
        if (inEntry) {
            ++current_->skippedKeys;
        }
        file_.skipped.push_back({number, inEntry ? entryCount_ - 1 : SkippedLine::kNoEntry,
                                 std::wstring(line), std::move(reason)});
    }

    RuleEntryReceiver& receiver_;
    RuleFile file_;
    std::optional<RuleEntry> current_;  // the entry being read
    unsigned entryCount_ = 0;           // entries started so far
    std::unordered_set<std::wstring_view> names_;  // of the entries so far, in the text parsed
    std::vector<std::wstring_view> fields_;
    unsigned skippingFrom_ = 0;  // the line of a skipped [name] whose keys are being skipped
    bool sectionSet_ = false;
};

}  // namespace

std::vector<unsigned> SettleSkippedLines(std::span<SkippedLine> skipped, std::span<const LineKind> kinds)
{
    std::vector<unsigned> stopped;
    for (SkippedLine& line : skipped) {
        if (line.entry == SkippedLine::kNoEntry) {
            continue;
        }
        const LineKind kind = line.line >= 1 && line.line <= kinds.size() ? kinds[line.line - 1] : LineKind::Other;
        if (kind == LineKind::FileKey || kind == LineKind::RegKey) {
            continue;
        }
        line.reason += L"; the entry acts on nothing";
        if (std::find(stopped.begin(), stopped.end(), line.entry) == stopped.end()) {
            stopped.push_back(line.entry);
        }
    }
    return stopped;
}

namespace {

// Decodes bytes (as DecodeRuleText says) into out, which has room for
// bytes.size() units: no text takes more units than it has bytes (a byte
// that is not text takes one, and a U+FFFD before it only after a lone high
// surrogate, which only a UTF-16 unit leaves). Returns the units written.
// out may hold the bytes themselves in the last half of its room: every
// unit is written after the bytes it covers were read, and never over a
// byte not read yet.
std::size_t DecodeInto(std::string_view bytes, wchar_t* out)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t units = 0;
    // A byte that is not text: a surrogate no text holds alone.
    const auto notText = [&](unsigned char b) {
        if (units > 0 && out[units - 1] >= 0xD800 && out[units - 1] <= 0xDBFF) {
            out[units++] = L'\uFFFD';  // it must not complete a pair
        }
        out[units++] = static_cast<wchar_t>(0xDC00 | b);
    };
    enum class Form { Utf8, Utf16Le, Utf16Be } form = Form::Utf8;
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        form = Form::Utf16Le;
        bytes.remove_prefix(2);
    } else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        form = Form::Utf16Be;
        bytes.remove_prefix(2);
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    } else if (bytes.find('\0') != std::string_view::npos) {  // text without a zero byte is no UTF-16
        // Without a mark, UTF-16 shows in the zero halves of its ASCII
        // characters: at least half its units, more on that side than on the
        // other (where U+3000 and the like have theirs), and every line feed
        // a whole unit. UTF-8 text holds no zero byte but in a broken
        // line; a short one full of them is taken as the UTF-16 it also is.
        std::size_t zeros[2] = {0, 0};
        bool lineFeeds[2] = {true, true};  // each 0x0A a unit's low half, LE and BE
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            zeros[i % 2] += bytes[i] == '\0' ? 1 : 0;
            if (bytes[i] == '\n') {
                lineFeeds[0] = lineFeeds[0] && i % 2 == 0 && i + 1 < bytes.size() && bytes[i + 1] == '\0';
                lineFeeds[1] = lineFeeds[1] && i % 2 == 1 && bytes[i - 1] == '\0';
            }
        }
        const std::size_t pairs = bytes.size() / 2;
        if (bytes.size() % 2 == 0 && pairs > 0) {
            if (zeros[1] * 2 >= pairs && zeros[1] > zeros[0] && lineFeeds[0]) {
                form = Form::Utf16Le;
            } else if (zeros[0] * 2 >= pairs && zeros[0] > zeros[1] && lineFeeds[1]) {
                form = Form::Utf16Be;
            }
        }
    }
    if (form != Form::Utf8) {
        const int low = form == Form::Utf16Le ? 0 : 1;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            out[units++] = static_cast<wchar_t>(byte(i + low) | (byte(i + 1 - low) << 8));
        }
        if (bytes.size() % 2 != 0) {
            notText(byte(bytes.size() - 1));  // a cut unit
        }
        return units;
    }
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out[units++] = static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // The shortest form only, no surrogates, nothing above U+10FFFF.
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                                   : 0;
        char32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        std::size_t k = 1;
        while (length != 0 && k < length && i + k < bytes.size() && (byte(i + k) & 0xC0) == 0x80) {
            code = (code << 6) | (byte(i + k) & 0x3F);
            ++k;
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (length == 0 || k != length || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            notText(lead);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out[units++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out[units++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out[units++] = static_cast<wchar_t>(code);
        }
        i += length;
    }
    return units;
}

}  // namespace

std::wstring DecodeRuleText(std::string_view bytes)
{
    std::wstring text(bytes.size(), L'\0');
    text.resize(DecodeInto(bytes, text.data()));
    return text;
}

std::optional<std::wstring> ReadRuleText(const std::wstring& path, std::uint64_t limit, unsigned long& failure)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.get(), &size)) {
        failure = GetLastError();
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        failure = ERROR_FILE_TOO_LARGE;
        return std::nullopt;
    }
    // The bytes are read into the last half of the text's own room and
    // decoded where they lie: a file takes no buffer of its own. One byte
    // more than its size is asked for: a file that grew while it was read
    // is not taken cut.
    const auto count = static_cast<std::size_t>(size.QuadPart);
    std::wstring text(count + 1, L'\0');
    char* const bytes = reinterpret_cast<char*>(text.data()) + count;
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes, static_cast<DWORD>(count + 1), &read, nullptr)) {
        failure = GetLastError();
        return std::nullopt;
    }
    if (read != count) {
        failure = ERROR_FILE_INVALID;  // it grew or shrank since its size was asked
        return std::nullopt;
    }
    text.resize(DecodeInto(std::string_view(bytes, count), text.data()));
    return text;
}

std::size_t EntryNamesIn(std::wstring_view text)
{
    std::size_t names = !text.empty() && text.front() == L'[' ? 1 : 0;
    for (std::size_t at = text.find(L"\n["); at != std::wstring_view::npos; at = text.find(L"\n[", at + 2)) {
        ++names;
    }
    return names;
}

RuleFile ParseRuleFile(std::wstring_view text, RuleEntryReceiver& receiver)
{
    return Parser(receiver).Parse(text);
}

namespace {

class EntryCollector final : public RuleEntryReceiver {
public:
    void Take(RuleEntry&& entry) override { entries.push_back(std::move(entry)); }
    std::vector<RuleEntry> entries;
};

}  // namespace

RuleFile ParseRuleFile(std::wstring_view text)
{
    EntryCollector collector;
    RuleFile file = ParseRuleFile(text, collector);
    file.entries = std::move(collector.entries);
    return file;
}
