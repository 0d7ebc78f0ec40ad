/*
 * Builds a table of variable names and values for one user, then replaces each %Name% in a text
 * with them, giving one result per combination of values. ForCaller fills the table; Expand asks
 * Find for each name, ignoring letter case, and turns to the process environment only for names
 * the table lacks. Values lose their trailing separators first, since rule text brings its own.
 * One entry holds a function instead of values: the first Find that matches it runs the function
 * and stores the result, so even a const Expand can write to the object.
 */
#include "rule_variables.h"

#include <windows.h>
#include <shlobj.h>

#include "../files/folder_guard.h"

namespace {

// Asks for the size first, which counts the terminating null, then for the value, whose length
// does not. "C:\X" gives size 5, then length 4. Should the value grow between the calls, the
// second returns a needed size that is not below the first, and the result is empty rather than
// cut. Unset and empty variables look the same to callers.
std::wstring Environment(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

// Stops at three characters so that "C:\" stays a root; "C:" alone would mean the current folder
// of that drive.
std::wstring WithoutTrailingSeparator(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// The 64-bit folder first (from a 32-bit caller, only the environment names
// it), then the 32-bit one; one folder on 32-bit Windows.
std::vector<std::wstring> BothFolders(KnownFolders& known, REFKNOWNFOLDERID native, REFKNOWNFOLDERID x86,
                                      const wchar_t* variable64)
{
    std::vector<std::wstring> folders;
    for (std::wstring folder : {Environment(variable64), known.Path(native), known.Path(x86)}) {
        folder = WithoutTrailingSeparator(std::move(folder));
        // Starting true for an empty candidate drops it by the same test as a duplicate. If the
        // environment and the native folder both give "C:\Program Files", the result is that
        // folder and the x86 one, two values from three candidates.
        bool named = folder.empty();  // or already, in another form
        for (const std::wstring& other : folders) {
            named = named || CompareStringOrdinal(other.c_str(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL;
        }
        if (!named) {
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

// The caller's own recycle bin on every fixed drive, in drive order; none
// when the caller's SID cannot be read.
std::vector<std::wstring> RecycleBins()
{
    const std::wstring sid = CallerSid();
    std::vector<std::wstring> bins;
    const DWORD drives = GetLogicalDrives();
    // The SID test belongs to the loop's condition: with an empty SID the path built below would
    // name the folder that holds every account's bin.
    for (wchar_t letter = L'A'; letter <= L'Z' && !sid.empty(); ++letter) {
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        // Bit 0 of the mask is drive A, so C is bit 2. The mask is tested first, so the drive type
        // is asked only for letters in use.
        if ((drives & (1u << (letter - L'A'))) != 0 && GetDriveTypeW(root) == DRIVE_FIXED) {
            bins.push_back(root + std::wstring(kRecycleBinFolder) + L'\\' + sid);
        }
    }
    return bins;
}

// The values that name something, without a trailing separator.
std::vector<std::wstring> Present(std::vector<std::wstring> values)
{
    std::vector<std::wstring> present;
    for (std::wstring& value : values) {
        if (!value.empty()) {
            present.push_back(WithoutTrailingSeparator(std::move(value)));
        }
    }
    return present;
}

}  // namespace

bool IsRegistryVariable(std::wstring_view name)
{
    return name.size() >= 4 && CompareStringOrdinal(name.data(), 4, L"Reg:", 4, TRUE) == CSTR_EQUAL;
}

RuleVariables RuleVariables::ForCaller(KnownFolders& known)
{
    RuleVariables variables;
    auto add = [&](const wchar_t* name, std::vector<std::wstring> values) {
        // A folder that cannot be found still gets an entry, with no values. Find then matches it
        // and Expand refuses the text, instead of taking a variable of the same name from the
        // environment.
        variables.variables_.push_back({name, Present(std::move(values))});
    };
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp);
    wchar_t user[256] = {};
    DWORD userSize = 256;
    const std::wstring windows = known.Path(FOLDERID_Windows);

    add(L"AppData", {known.Path(FOLDERID_RoamingAppData)});
    add(L"LocalAppData", {known.Path(FOLDERID_LocalAppData)});
    add(L"LocalLowAppData", {known.Path(FOLDERID_LocalAppDataLow)});
    add(L"UserProfile", {known.Path(FOLDERID_Profile)});
    add(L"Documents", {known.Path(FOLDERID_Documents)});
    add(L"Music", {known.Path(FOLDERID_Music)});
    add(L"Pictures", {known.Path(FOLDERID_Pictures)});
    add(L"Video", {known.Path(FOLDERID_Videos)});
    add(L"Public", {known.Path(FOLDERID_Public)});
    add(L"ProgramData", {known.Path(FOLDERID_ProgramData)});
    add(L"CommonAppData", {known.Path(FOLDERID_ProgramData)});
    add(L"WinDir", {windows});
    add(L"SystemDrive", {windows.size() >= 2 && windows[1] == L':' ? windows.substr(0, 2) : std::wstring()});
    // A path too long for the buffer makes the call return the size it needs, which is above
    // MAX_PATH, so the upper bound rejects a buffer that was not filled.
    add(L"Temp", {tempLength > 0 && tempLength <= MAX_PATH ? std::wstring(temp, tempLength) : std::wstring()});
    add(L"UserName", {GetUserNameW(user, &userSize) ? std::wstring(user) : std::wstring()});
    add(L"ProgramFiles", BothFolders(known, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, L"ProgramW6432"));
    add(L"CommonProgramFiles",
        BothFolders(known, FOLDERID_ProgramFilesCommon, FOLDERID_ProgramFilesCommonX86, L"CommonProgramW6432"));
    variables.variables_.push_back({L"RecycleBin", {}, &RecycleBins});  // every drive asked about
    return variables;
}

const RuleVariables::Variable* RuleVariables::Find(std::wstring_view name) const
{
    for (Variable& variable : variables_) {
        if (variable.name.size() == name.size() &&  // as long, or no ordinal comparison finds them the same
            CompareStringOrdinal(variable.name.data(), static_cast<int>(variable.name.size()), name.data(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            if (variable.later != nullptr) {
                // Clearing the pointer makes the function run once, even when it found no values.
                variable.values = Present(variable.later());
                variable.later = nullptr;
            }
            return &variable;
        }
    }
    return nullptr;
}

std::optional<std::vector<std::wstring>> RuleVariables::Expand(std::wstring_view text, std::wstring* unresolved,
                                                               std::size_t room) const
{
    // One empty string, not an empty list: the loops below extend what is there, so text without
    // variables comes out as exactly one expansion.
    std::vector<std::wstring> expansions = {L""};
    for (;;) {
        const std::size_t open = text.find(L'%');
        const std::size_t close = open == std::wstring_view::npos ? open : text.find(L'%', open + 1);
        if (close == std::wstring_view::npos) {
            // A "%" alone is a name's own character, but a registry value
            // (read only at the start of a path) is refused even unclosed.
            if (open != std::wstring_view::npos && IsRegistryVariable(text.substr(open + 1))) {
                if (unresolved != nullptr) {
                    *unresolved = text.substr(open + 1);
                }
                return std::nullopt;
            }
            for (std::wstring& expansion : expansions) {
                expansion.reserve(expansion.size() + text.size() + room);
                expansion += text;
            }
            return expansions;
        }
        const std::wstring_view name = text.substr(open + 1, close - open - 1);
        const Variable* const known = Find(name);
        std::vector<std::wstring> fromEnvironment;
        if (known == nullptr) {
            if (std::wstring value = IsRegistryVariable(name) ? std::wstring() : Environment(std::wstring(name).c_str());
                !value.empty()) {
                fromEnvironment = {WithoutTrailingSeparator(std::move(value))};
            }
        }
        // Refers either to the table or to the local list, which is declared outside the block
        // above so that it lives as long as this reference.
        const std::vector<std::wstring>& values = known != nullptr ? known->values : fromEnvironment;
        if (values.empty()) {
            if (unresolved != nullptr) {
                *unresolved = name;
            }
            return std::nullopt;
        }
        if (values.size() == 1) {  // most are: each expansion grows in place
            for (std::wstring& expansion : expansions) {
                expansion.reserve(expansion.size() + open + values[0].size() + text.size() - close + room);
                expansion.append(text.substr(0, open)).append(values[0]);
            }
        } else {
            std::vector<std::wstring> next;
            next.reserve(expansions.size() * values.size());
            // Each unfinished expansion is paired with each value, the earlier variable varying
            // slowest: two variables of two values give four strings.
            for (const std::wstring& expansion : expansions) {
                for (const std::wstring& value : values) {
                    std::wstring& joined = next.emplace_back();
                    joined.reserve(expansion.size() + open + value.size() + text.size() - close + room);
                    joined.append(expansion).append(text.substr(0, open)).append(value);
                }
            }
            expansions = std::move(next);
        }
        // Only the rule's text is searched again, so a "%" inside a value is kept as it is and
        // never starts another variable.
        text.remove_prefix(close + 1);
    }
}
