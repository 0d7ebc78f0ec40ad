#include "rule_set.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "../../common/unique_handle.h"
#include "../files/file_finder.h"
#include "../files/file_system_redirection.h"
#include "../files/name_mask.h"
#include "rule_variables.h"

namespace {

constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";

// Whether the platform's full-path form of a drive-absolute path is the path
// itself: no "." or ".." or empty segment, no segment ending in a dot or a
// blank (which the platform drops), no device name (CON, NUL, COM1, ...).
bool AlreadyFull(std::wstring_view path)
{
    static constexpr std::wstring_view kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    std::wstring_view rest = path.substr(3);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(L'\\'), rest.size());
        const std::wstring_view segment = rest.substr(0, end);
        if (segment.empty() || segment.back() == L'.' || segment.back() == L' ') {
            return false;  // "", ".", "..", "name." or "name "
        }
        std::wstring_view stem = segment.substr(0, std::min(segment.find(L'.'), segment.size()));
        while (!stem.empty() && stem.back() == L' ') {
            stem.remove_suffix(1);
        }
        rest = end == rest.size() ? std::wstring_view() : rest.substr(end + 1);
        if (stem.size() != 3 && stem.size() != 4 && stem.size() != 6 && stem.size() != 7) {
            continue;  // no device name is of its length
        }
        const bool numbered = stem.size() == 4 && stem[3] >= L'0' && stem[3] <= L'9' &&
                              (SameText(stem.substr(0, 3), L"COM") || SameText(stem.substr(0, 3), L"LPT"));
        if (numbered) {
            return false;
        }
        for (const std::wstring_view device : kDevices) {
            if (SameText(stem, device)) {
                return false;
            }
        }
    }
    return true;
}

// The platform's full-path form of a drive-absolute or UNC path, extended-length; empty when it has none.
std::wstring FullPath(const std::wstring& path, bool unc)
{
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full.data(), nullptr);
    if (length >= MAX_PATH) {  // longer: the size it needs
        full.resize(length);
        length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        return {};
    }
    full.resize(length);
    return unc ? L"\\\\?\\UNC\\" + full.substr(2) : kExtendedPrefix + full;
}

// The values of every "name" key of the text of a list file of quoted keys
// and values (Steam's libraryfolders.vdf: "path"  "D:\\SteamLibrary"),
// backslash escapes undone.
std::vector<std::wstring> ListedFolders(const std::wstring& text, const std::wstring& name)
{
    std::vector<std::wstring> quoted;
    for (std::size_t at = text.find(L'"'); at != std::wstring::npos; at = text.find(L'"', at + 1)) {
        std::wstring value;
        for (++at; at < text.size() && text[at] != L'"'; ++at) {
            if (text[at] == L'\\' && at + 1 < text.size()) {
                ++at;
            }
            value += text[at];
        }
        quoted.push_back(std::move(value));
    }
    std::vector<std::wstring> folders;
    for (std::size_t i = 0; i + 1 < quoted.size(); ++i) {
        if (CompareStringOrdinal(quoted[i].c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL &&
            !quoted[i + 1].empty()) {
            folders.push_back(quoted[i + 1]);
        }
    }
    return folders;
}

constexpr std::size_t kMaxListedFolders = 256;

// Why a folder a list file names may not be used: anything but an absolute
// path on a fixed or removable drive letter, or one that climbs with "..".
// A list file is data another program writes: it must never send a scan to
// another machine.
const wchar_t* ListedFolderRefusal(const std::wstring& folder)
{
    const bool driveAbsolute = folder.size() >= 3 && std::iswalpha(folder[0]) && folder[1] == L':' &&
                               (folder[2] == L'\\' || folder[2] == L'/');
    if (!driveAbsolute) {
        return L"not an absolute path on a drive letter";
    }
    if (HasWildcard(folder)) {
        return L"a wildcard in the path";
    }
    std::wstring_view rest(folder);
    while (!rest.empty()) {
        const std::size_t separator = rest.find_first_of(L"\\/");
        if (rest.substr(0, separator) == L"..") {
            return L"\"..\" in the path";
        }
        rest = separator == std::wstring_view::npos ? std::wstring_view() : rest.substr(separator + 1);
    }
    const wchar_t root[] = {folder[0], L':', L'\\', L'\0'};
    const UINT type = GetDriveTypeW(root);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) {
        return L"not on a fixed or removable drive";
    }
    return nullptr;
}

// Whether paths exist, for detection, answered from folder listings where
// that is cheaper: a folder asked about often is listed once, and a folder
// its listed parent lacks is known absent without a look of its own, so
// thousands of DetectFile keys below a few folders (most of them naming
// programs that are not installed) cost a few listings. Whatever a listing
// cannot answer (a folder not listed yet or that cannot be listed, a short
// 8.3 name) is asked of the platform directly.
class PathPresence {
public:
    bool Exists(const std::wstring& path)
    {
        const std::size_t separator = path.rfind(L'\\');
        if (separator == std::wstring::npos || separator < std::size(kExtendedPrefix) + 2) {
            return AskedDirectly(path);  // a root or next to one
        }
        const std::wstring upper = Upper(path);  // as listings are kept, unit for unit
        const std::optional<bool> listed = Holds(path, upper, separator, path.size());
        return listed ? *listed : AskedDirectly(path);
    }

private:
    // Looks names up by any text without making a string of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::wstring_view text) const noexcept { return std::hash<std::wstring_view>()(text); }
    };
    // A folder's names (upper case); none when it does not exist.
    using Names = std::optional<std::unordered_set<std::wstring, TextHash, std::equal_to<>>>;

    // What is known of a folder asked about.
    struct Folder {
        unsigned questions = 0;  // before it is listed
        bool decided = false;    // listed, known absent or known unlistable
        std::optional<Names> listing;  // when decided; none when it cannot be listed
    };

    static bool AskedDirectly(const std::wstring& path)
    {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Whether the folder path[0, end) holds the name path[end + 1, nameEnd),
    // or nothing when its listing cannot tell; upper: the path in upper case.
    std::optional<bool> Holds(const std::wstring& path, std::wstring_view upper, std::size_t end, std::size_t nameEnd)
    {
        const Names* names = Listing(path, upper, end);
        if (names == nullptr) {
            return std::nullopt;
        }
        if (!*names) {
            return false;  // the folder does not exist
        }
        const std::wstring_view name = upper.substr(end + 1, nameEnd - end - 1);
        if ((*names)->find(name) != (*names)->end()) {
            return true;
        }
        return name.find(L'~') != std::wstring_view::npos ? std::nullopt : std::optional(false);  // maybe a short name
    }

    // The listing of the folder path[0, end), or null when it cannot be
    // listed or is not listed yet: a listing costs about what eight direct
    // questions do, so a folder is listed at its eighth question.
    const Names* Listing(const std::wstring& path, std::wstring_view upper, std::size_t end)
    {
        const std::wstring_view key = upper.substr(0, end);
        auto known = folders_.find(key);
        if (known == folders_.end()) {
            known = folders_.emplace(key, Folder()).first;
        }
        Folder& folder = known->second;  // stays where it is as the questions about its parents add others
        if (folder.decided) {
            return folder.listing ? &*folder.listing : nullptr;
        }
        std::optional<Names> listing;
        const std::size_t separator = upper.rfind(L'\\', end - 1);
        const bool belowTopFolder = separator != std::wstring_view::npos && separator > std::size(kExtendedPrefix) + 2;
        if (belowTopFolder && Holds(path, upper, separator, end) == false) {
            listing = Names();  // its parent lacks it
        } else if (++folder.questions < kQuestionsBeforeListing) {
            return nullptr;
        } else {
            listing = List(path.substr(0, end));
        }
        folder.decided = true;
        folder.listing = std::move(listing);
        return folder.listing ? &*folder.listing : nullptr;
    }

    // Lists a folder; an absent folder has no names, one the platform will
    // not list (or a file) is not known.
    static std::optional<Names> List(const std::wstring& folder)
    {
        FileFinder finder;
        if (!finder.Start(folder)) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return Names();
            }
            return std::nullopt;
        }
        Names names(std::in_place);
        bool more = true;
        while (more) {
            more = finder.Advance();
            names->insert(Upper(finder.Name()));
        }
        if (finder.Failed()) {
            return std::nullopt;  // cut short: it cannot tell what it lacks
        }
        return names;
    }

    static constexpr unsigned kQuestionsBeforeListing = 8;
    std::unordered_map<std::wstring, Folder, TextHash, std::equal_to<>> folders_;  // upper case
};

// Whether registry keys exist, for detection, answered the same way: the
// subkeys of each parent key are listed once a view.
class KeyPresence {
public:
    bool Exists(const RegistryPath& key, REGSAM view)
    {
        const std::size_t separator = key.subkey.rfind(L'\\');
        if (separator == std::wstring::npos) {
            UniqueHkey opened;
            return RegOpenKeyExW(key.root, key.subkey.c_str(), 0, KEY_QUERY_VALUE | view, opened.put()) == ERROR_SUCCESS;
        }
        const std::wstring parent = key.subkey.substr(0, separator);
        std::wstring id = std::to_wstring(reinterpret_cast<std::uintptr_t>(key.root)) + L':' +
                          std::to_wstring(view) + L':' + parent;
        CharUpperBuffW(id.data(), static_cast<DWORD>(id.size()));
        auto listed = listings_.find(id);
        if (listed == listings_.end()) {
            listed = listings_.emplace(id, List(key.root, parent, view)).first;
        }
        std::wstring name = key.subkey.substr(separator + 1);
        CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
        return listed->second && listed->second->count(name) != 0;
    }

private:
    static std::optional<std::unordered_set<std::wstring>> List(HKEY root, const std::wstring& parent, REGSAM view)
    {
        UniqueHkey key;
        if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | view, key.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::unordered_set<std::wstring> names;
        wchar_t name[256];  // the longest key name the registry allows, and its terminator
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            CharUpperBuffW(name, length);
            names.emplace(name, length);
        }
        return names;
    }

    std::unordered_map<std::wstring, std::optional<std::unordered_set<std::wstring>>> listings_;
};

// The lines of a rule file's text, line ends left out.
std::vector<std::wstring_view> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// What load tells about one line it cannot use.
struct Problem {
    std::vector<SkippedLine>& skipped;
    RuleSetEntry& entry;
    unsigned entryIndex;

    void Skip(unsigned line, std::wstring reason)
    {
        ++entry.skippedKeys;
        skipped.push_back({line, entryIndex, std::wstring(), std::move(reason)});
    }
};

class Resolver {
public:
    // The variables and the guard ask for many of the same known folders: once each.
    explicit Resolver(KnownFolders known = {})
        : variables_(RuleVariables::ForCaller(known)), protected_(ProtectedFolders::ForCaller(known))
    {
        using GetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
        const auto getVersion = reinterpret_cast<GetVersionFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (getVersion != nullptr && getVersion(&version) == 0) {
            windows_ = {version.dwMajorVersion, version.dwMinorVersion};
        }
    }

    ProtectedFolders TakeProtectedFolders() { return std::move(protected_); }

    // Takes what it keeps of the parsed entry (its names, its masks) rather than copy it.
    void Resolve(RuleEntry& parsed, Problem problem)
    {
        RuleSetEntry& entry = problem.entry;
        entry.name = std::move(parsed.name);
        entry.group = std::move(parsed.group);
        entry.warning = std::move(parsed.warning);
        entry.line = parsed.line;
        entry.skippedKeys = parsed.skippedKeys;
        entry.fileKeys.reserve(parsed.fileKeys.size());
        for (FileKeyRule& rule : parsed.fileKeys) {
            ResolveFileKey(rule, problem);
        }
        for (const ListedFileKeyRule& rule : parsed.listedFileKeys) {
            ResolveListedFileKey(rule, problem);
        }
        for (const RegKeyRule& rule : parsed.regKeys) {
            std::optional<RegistryPath> key = ParseRegistryPath(rule.key);
            if (!key) {
                problem.Skip(rule.line, L"malformed RegKey: an unknown hive");
            } else if (!rule.value && JudgeRegistryKey(*key) != KeyVerdict::Allowed) {
                problem.Skip(rule.line, L"refused as unsafe: the key holds the platform's own settings");
            } else if (rule.value && !ValuesMayBeDeleted(*key)) {
                problem.Skip(rule.line, L"refused as unsafe: a value of the platform's own settings");
            } else {
                entry.regKeys.push_back({std::move(*key), rule.value});
            }
        }
        for (const ExcludeRule& rule : parsed.excludes) {
            ResolveExclude(rule, problem);
        }
        entry.detected = Detect(parsed, problem);
    }

private:
    static std::wstring Unresolvable(const std::wstring& name)
    {
        return IsRegistryVariable(name) ? L"a registry value (%" + name + L"%) is read only at the start of a path"
                                        : L"unresolvable variable %" + name + L"%";
    }

    // The expansions of a path, or none (reported) when a variable is unknown
    // or the path is not absolute. A path that starts with a registry value
    // (%Reg:KEY\VALUE%) has one expansion for each folder the value names,
    // none when no view holds the value.
    std::optional<std::vector<std::wstring>> ResolvePath(const std::wstring& written, unsigned line, Problem& problem)
    {
        std::optional<std::vector<std::wstring>> bases;  // the folders a registry value names
        std::wstring_view rest = written;
        if (written.size() > 1 && written[0] == L'%' && IsRegistryVariable(std::wstring_view(written).substr(1))) {
            const std::size_t close = written.find(L'%', 1);
            std::wstring refusal = close == std::wstring::npos ? L"a registry value without its closing %"
                                   : close + 1 < written.size() && written[close + 1] != L'\\'
                                       ? L"a registry value not followed by \\"
                                       : L"";
            std::optional<std::vector<std::wstring>> named =
                refusal.empty() ? RegistryFolders(written.substr(5, close - 5), refusal) : std::nullopt;
            if (!named) {
                problem.Skip(line, refusal);
                return std::nullopt;
            }
            bases = std::move(named);
            rest.remove_prefix(close + 1);
        }
        std::wstring unresolved;
        std::optional<std::vector<std::wstring>> expansions =
            variables_.Expand(rest, &unresolved, std::size(kExtendedPrefix) - 1);
        if (!expansions) {
            problem.Skip(line, Unresolvable(unresolved));
            return std::nullopt;
        }
        std::vector<std::wstring> paths;
        if (bases) {
            paths.reserve(bases->size() * expansions->size());
            for (const std::wstring& base : *bases) {
                for (const std::wstring& expansion : *expansions) {
                    paths.push_back(base + expansion);
                }
            }
        } else {
            paths = std::move(*expansions);
        }
        for (std::wstring& path : paths) {
            std::optional<std::wstring> absolute = AbsoluteExtendedPath(std::move(path));
            if (!absolute) {
                problem.Skip(line, L"not an absolute path");
                return std::nullopt;
            }
            path = std::move(*absolute);
        }
        return paths;
    }

    // The folders a registry value names ("HKCU\Software\App\Value": the
    // last separator starts the value's name), in every view, each once and
    // as plain drive paths; none when the key or value is not there. Being
    // data another program writes, a value is judged as a list file's folder
    // is, and the folder it names must be one the safety rules let a rule
    // act on as a whole: a value naming a protected folder, a drive's root,
    // a folder above one or another account's is refused like a malformed
    // one (none, with why).
    std::optional<std::vector<std::wstring>> RegistryFolders(const std::wstring& written, std::wstring& refusal)
    {
        const std::size_t separator = written.rfind(L'\\');
        const std::optional<RegistryPath> key =
            separator == std::wstring::npos ? std::nullopt : ParseRegistryPath(written.substr(0, separator));
        const std::wstring name = separator == std::wstring::npos ? std::wstring() : written.substr(separator + 1);
        if (!key || name.empty() || key->subkey.empty()) {
            refusal = L"malformed registry value %Reg:" + written + L"%: a hive, a key and a value name";
            return std::nullopt;
        }
        std::wstring failure;
        const std::optional<std::vector<std::wstring>> texts = TextValueInEveryView(*key, name, failure);
        std::vector<std::wstring> folders;
        const std::vector<std::wstring> none;
        for (const std::wstring& text : texts ? *texts : none) {
            const wchar_t* refused = ListedFolderRefusal(text);
            std::optional<std::wstring> folder = refused == nullptr ? AbsoluteExtendedPath(text) : std::nullopt;
            if (refused == nullptr && (!folder || protected_.Judge(*folder) != FolderVerdict::Allowed)) {
                refused = L"a folder the safety rules protect";
            }
            if (refused != nullptr) {
                failure = L"refused folder " + text + L": " + refused;
                break;
            }
            std::wstring plain = folder->substr(std::size(kExtendedPrefix) - 1);
            bool named = false;  // by the other view's value
            for (const std::wstring& other : folders) {
                named = named || SameText(other, plain);
            }
            if (!named) {
                folders.push_back(std::move(plain));
            }
        }
        if (!failure.empty()) {
            refusal = L"registry value " + written + L": " + failure;
            return std::nullopt;
        }
        return folders;
    }

    void ResolveFileKey(FileKeyRule& rule, Problem& problem)
    {
        if (std::optional<std::vector<std::wstring>> folders = ResolvePath(rule.path, rule.line, problem)) {
            AddFileKey(rule, std::move(*folders), std::move(rule.masks), problem);
        }
    }

    // Adds a key on resolved folders (none when a registry value it starts
    // from is not there), unless the safety rules refuse it.
    void AddFileKey(const FileKeyRule& rule, std::vector<std::wstring> folders, std::vector<std::wstring> masks,
                    Problem& problem)
    {
        if (folders.empty()) {
            return;
        }
        // Judged as written here; every folder is judged again where it
        // really is when a call reaches it.
        for (const std::wstring& folder : folders) {
            if (HasWildcard(std::wstring_view(folder).substr(std::size(kExtendedPrefix) - 1))) {
                continue;
            }
            if (const wchar_t* refusal = FileKeyRefusal(protected_.Judge(folder), rule.depth, masks)) {
                problem.Skip(rule.line, std::wstring(L"refused as unsafe: ") + refusal);
                return;
            }
        }
        problem.entry.fileKeys.push_back({std::move(folders), std::move(masks), rule.depth});
    }

    // A FileKey below every folder the list files name. A listed folder is
    // taken as it is written there: no variable in it is expanded.
    void ResolveListedFileKey(const ListedFileKeyRule& rule, Problem& problem)
    {
        const std::optional<std::vector<std::wstring>> lists = ResolvePath(rule.list, rule.key.line, problem);
        std::wstring unresolved;
        const std::optional<std::vector<std::wstring>> subfolders = variables_.Expand(rule.key.path, &unresolved);
        if (!lists || !subfolders) {
            if (!subfolders) {
                problem.Skip(rule.key.line, Unresolvable(unresolved));
            }
            return;
        }
        for (const std::wstring& list : *lists) {
            for (const std::wstring& listed : UsableListedFolders(list, rule, problem)) {
                std::vector<std::wstring> folders;
                for (const std::wstring& subfolder : *subfolders) {
                    if (std::optional<std::wstring> folder = AbsoluteExtendedPath(listed + L'\\' + subfolder)) {
                        folders.push_back(std::move(*folder));
                    }
                }
                AddFileKey(rule.key, std::move(folders), rule.key.masks, problem);
            }
        }
    }

    // The folders a list names that a rule may use: absolute paths on a
    // fixed or removable drive letter without "..", each once, at most
    // kMaxListedFolders; every other one is reported. A list is read whole
    // or not at all.
    static std::vector<std::wstring> UsableListedFolders(const std::wstring& list, const ListedFileKeyRule& rule,
                                                         Problem& problem)
    {
        const std::wstring where = L"in " + PlainPath(list) + L": ";
        unsigned long failure = 0;
        const std::optional<std::wstring> text = ReadRuleText(list, kMaxRuleFileBytes, failure);
        if (!text) {
            if (failure != ERROR_FILE_NOT_FOUND && failure != ERROR_PATH_NOT_FOUND) {
                problem.Skip(rule.key.line, where + (failure == ERROR_FILE_TOO_LARGE
                                                         ? L"larger than " + std::to_wstring(kMaxRuleFileBytes >> 20) +
                                                               L" MiB: not read"
                                                         : L"not read whole (error " + std::to_wstring(failure) + L")"));
            }
            return {};
        }
        std::vector<std::wstring> usable;
        std::unordered_set<std::wstring> seen;
        std::size_t beyond = 0;
        for (const std::wstring& listed : ListedFolders(*text, rule.name)) {
            if (const wchar_t* refusal = ListedFolderRefusal(listed)) {
                problem.Skip(rule.key.line, where + L"refused folder " + listed + L": " + refusal);
                continue;
            }
            std::wstring key = listed;
            std::replace(key.begin(), key.end(), L'/', L'\\');
            while (key.size() > 3 && key.back() == L'\\') {
                key.pop_back();
            }
            if (!seen.insert(Upper(key)).second) {
                continue;  // a duplicate counts once
            }
            if (usable.size() == kMaxListedFolders) {
                ++beyond;
                continue;
            }
            usable.push_back(listed);
        }
        if (beyond > 0) {
            problem.Skip(rule.key.line, where + std::to_wstring(beyond) + L" more folders not used: at most " +
                                            std::to_wstring(kMaxListedFolders) + L" a list");
        }
        return usable;
    }

    void ResolveExclude(const ExcludeRule& rule, Problem& problem)
    {
        ResolvedExclude exclude;
        exclude.kind = rule.kind;
        exclude.names = rule.names;
        if (rule.kind == ExcludeRule::Kind::Reg) {
            std::optional<RegistryPath> key = ParseRegistryPath(rule.where);
            if (!key) {
                problem.Skip(rule.line, L"malformed ExcludeKey: an unknown hive");
                return;
            }
            exclude.key = std::move(*key);
        } else {
            std::optional<std::vector<std::wstring>> folders = ResolvePath(rule.where, rule.line, problem);
            if (!folders) {
                return;
            }
            exclude.folders = std::move(*folders);
        }
        problem.entry.excludes.push_back(std::move(exclude));
    }

    bool Detect(const RuleEntry& parsed, Problem& problem)
    {
        if ((parsed.minimumWindows && windows_ < *parsed.minimumWindows) ||
            (parsed.maximumWindows && *parsed.maximumWindows < windows_)) {
            return false;
        }
        if (parsed.detectLines == parsed.windowsRanges) {
            return true;  // no detect key but the Windows range
        }
        // Only what could be read detects: an entry none of whose detect
        // keys could be read is not detected.
        bool detected = false;
        for (const DetectKeyRule& rule : parsed.detectKeys) {
            const std::optional<RegistryPath> key = ParseRegistryPath(rule.key);
            if (!key) {
                problem.Skip(rule.line, L"malformed Detect: an unknown hive");
                continue;
            }
            detected = detected || KeyExists(*key);
        }
        for (const DetectFileRule& rule : parsed.detectFiles) {
            const std::optional<std::vector<std::wstring>> paths = ResolvePath(rule.path, rule.line, problem);
            if (!paths) {
                continue;
            }
            for (const std::wstring& path : *paths) {
                const bool wildcard = HasWildcard(std::wstring_view(path).substr(std::size(kExtendedPrefix) - 1));
                detected = detected || (wildcard ? WildcardMatches(path) : presence_.Exists(path));
            }
        }
        return detected;
    }

    // Whether anything matches a wildcarded path: nothing does when the
    // folder before its first wildcard segment is absent.
    bool WildcardMatches(const std::wstring& path)
    {
        const std::size_t firstWildcard = path.find_first_of(L"*?", std::size(kExtendedPrefix) - 1);
        const std::size_t separator = path.rfind(L'\\', firstWildcard);
        if (separator > std::size(kExtendedPrefix) + 2 && !presence_.Exists(path.substr(0, separator))) {
            return false;
        }
        return !ExpandWildcards(path, false).empty();
    }

    // Whether a key exists in either view. The current user's keys outside
    // Software\\Classes are the same in both views: one look does.
    bool KeyExists(const RegistryPath& key)
    {
        const bool shared = key.root == HKEY_CURRENT_USER &&
                            CompareStringOrdinal(key.subkey.c_str(), std::min<int>(16, static_cast<int>(key.subkey.size())),
                                                 L"Software\\Classes", -1, TRUE) != CSTR_EQUAL;
        for (const REGSAM view : RegistryViews()) {
            if (keys_.Exists(key, view)) {
                return true;
            }
            if (shared) {
                return false;
            }
        }
        return false;
    }

    RuleVariables variables_;
    ProtectedFolders protected_;
    WindowsVersion windows_;
    PathPresence presence_;
    KeyPresence keys_;
};

}  // namespace

// The absolute extended-length form of a resolved path, "." and ".." and
// repeated separators resolved as written; none for a relative path.
std::optional<std::wstring> AbsoluteExtendedPath(std::wstring path)
{
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (path.size() == 2 && std::iswalpha(path[0]) && path[1] == L':') {
        path += L'\\';  // "%SystemDrive%" names the drive's root
    }
    if (path.rfind(kExtendedPrefix, 0) != 0) {
        const bool driveAbsolute = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
        const bool unc = path.rfind(L"\\\\", 0) == 0 && path.size() > 2 && path[2] != L'.' && path[2] != L'?';
        if (!driveAbsolute && !unc) {
            return std::nullopt;
        }
        if (driveAbsolute && AlreadyFull(path)) {
            if (path.capacity() - path.size() >= std::size(kExtendedPrefix) - 1) {
                path.insert(0, kExtendedPrefix);  // in the room left for it
            } else {
                path = kExtendedPrefix + path;  // of its own size: a set keeps thousands
            }
        } else {
            path = FullPath(path, unc);
            if (path.empty()) {
                return std::nullopt;
            }
        }
    }
    while (path.size() > std::size(kExtendedPrefix) + 2 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

const wchar_t* FileKeyRefusal(FolderVerdict verdict, FileKeyRule::Depth depth, const std::vector<std::wstring>& masks)
{
    const bool recursive = depth != FileKeyRule::Depth::Folder;
    switch (verdict) {
    case FolderVerdict::Allowed:
        return nullptr;
    case FolderVerdict::OtherAccount:
        return L"another account's profile or recycle bin";
    case FolderVerdict::ProductData:
        return L"the product's own folder";
    case FolderVerdict::HoldsProtected:
        return recursive ? L"a recursive key over a folder that holds a protected folder" : nullptr;
    case FolderVerdict::VolumeRoot:
    case FolderVerdict::Protected:
        if (recursive) {
            return L"a recursive key in a protected folder";
        }
        for (const std::wstring& mask : masks) {
            if (MatchesEveryName(mask)) {
                return L"a mask matching every file in a protected folder";
            }
        }
        return nullptr;
    }
    return L"unknown folder";
}

std::vector<std::wstring> ExpandWildcards(const std::wstring& path, bool foldersOnly)
{
    // The part before the first wildcard segment is taken as it is.
    const std::size_t firstWildcard = path.find_first_of(L"*?", std::size(kExtendedPrefix) - 1);
    std::vector<std::wstring> candidates;
    std::wstring rest;
    if (firstWildcard == std::wstring::npos) {
        candidates.push_back(path);
    } else {
        const std::size_t segmentStart = path.rfind(L'\\', firstWildcard);
        candidates.push_back(path.substr(0, segmentStart + 1));  // a drive root keeps its separator
        if (candidates[0].size() > std::size(kExtendedPrefix) + 2) {
            candidates[0].pop_back();
        }
        rest = path.substr(segmentStart + 1);
    }
    while (!rest.empty()) {
        const std::size_t end = rest.find(L'\\');
        const std::wstring segment = rest.substr(0, end);
        rest = end == std::wstring::npos ? std::wstring() : rest.substr(end + 1);
        const bool last = rest.empty();
        std::vector<std::wstring> next;
        for (const std::wstring& candidate : candidates) {
            const std::wstring prefix = candidate.back() == L'\\' ? candidate : candidate + L'\\';
            if (!HasWildcard(segment)) {
                next.push_back(prefix + segment);
                continue;
            }
            FileFinder finder;
            bool more = finder.Start(candidate);
            while (more) {
                more = finder.Advance();
                const bool folder = finder.IsDirectory() && !finder.IsLink();
                if (!finder.IsDots() && (folder || (last && !foldersOnly)) && MatchesMask(finder.Name(), segment)) {
                    next.push_back(prefix + finder.Name());
                }
            }
        }
        candidates = std::move(next);
    }
    // A folder that is itself a link or a mount point is never walked into.
    std::vector<std::wstring> existing;
    for (std::wstring& candidate : candidates) {
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (attributes != INVALID_FILE_ATTRIBUTES && (!foldersOnly || folder)) {
            existing.push_back(std::move(candidate));
        }
    }
    return existing;
}

namespace {

// Resolves each entry of a file as the parser hands it over, so the parsed
// form of only one entry is held at a time.
struct EntryLoader final : RuleEntryReceiver {
    Resolver& resolver;
    std::vector<RuleSetEntry>& entries;
    std::vector<SkippedLine>& skipped;
    std::unordered_map<std::wstring, unsigned>& builtInIndex;  // by name
    bool builtIn;
    std::vector<unsigned> indexInSet;  // of each of the file's entries

    EntryLoader(Resolver& resolver, std::vector<RuleSetEntry>& entries, std::vector<SkippedLine>& skipped,
                std::unordered_map<std::wstring, unsigned>& builtInIndex, bool builtIn)
        : resolver(resolver), entries(entries), skipped(skipped), builtInIndex(builtInIndex), builtIn(builtIn)
    {
    }

    void Take(RuleEntry&& parsed) override
    {
        unsigned index = static_cast<unsigned>(entries.size());
        if (const auto same = builtInIndex.find(parsed.name); !builtIn && same != builtInIndex.end()) {
            index = same->second;  // takes the built-in entry's place
        } else if (builtIn) {
            builtInIndex.emplace(parsed.name, index);
        }
        RuleSetEntry entry;
        entry.builtIn = builtIn;
        resolver.Resolve(parsed, Problem{skipped, entry, index});
        if (builtIn) {
            entry.line = 0;
        }
        if (index == entries.size()) {
            entries.push_back(std::move(entry));
        } else {
            entries[index] = std::move(entry);
        }
        indexInSet.push_back(index);
    }
};

}  // namespace

std::unique_ptr<RuleSet> LoadRuleSet(const RuleSources& sources)
{
    Resolver resolver;  // the known folders, asked with redirection as it is
    const FileSystemRedirectionOff redirection;
    std::vector<RuleSetEntry> entries;
    std::vector<SkippedLine> skipped;
    std::unordered_map<std::wstring, unsigned> builtInIndex;  // by name
    for (const auto& [text, builtIn] : {std::pair{sources.builtInText, true}, std::pair{sources.fileText, false}}) {
        if (text == nullptr) {
            continue;
        }
        const std::size_t firstSkipped = skipped.size();
        entries.reserve(entries.size() + EntryNamesIn(*text));
        EntryLoader loader(resolver, entries, skipped, builtInIndex, builtIn);
        const RuleFile file = ParseRuleFile(*text, loader);
        for (const SkippedLine& line : file.skipped) {
            skipped.push_back({line.line,
                               line.entry == SkippedLine::kNoEntry ? line.entry : loader.indexInSet[line.entry],
                               line.text, line.reason});
        }
        // The lines resolving skipped carry no text yet; all in line order.
        std::vector<std::wstring_view> lines;
        for (std::size_t k = firstSkipped; k < skipped.size(); ++k) {
            if (!skipped[k].text.empty()) {
                continue;
            }
            if (lines.empty()) {
                lines = SplitLines(*text);
            }
            if (skipped[k].line >= 1 && skipped[k].line <= lines.size()) {
                skipped[k].text = lines[skipped[k].line - 1];
            }
        }
        std::stable_sort(skipped.begin() + static_cast<std::ptrdiff_t>(firstSkipped), skipped.end(),
                         [](const SkippedLine& a, const SkippedLine& b) { return a.line < b.line; });
        for (const unsigned stopped : SettleSkippedLines(std::span(skipped).subspan(firstSkipped), file.kinds)) {
            entries[stopped].actsOnNothing = true;
        }
    }
    return std::make_unique<RuleSet>(RuleSet{std::move(entries), std::move(skipped), resolver.TakeProtectedFolders()});
}
