// The parser's guarantees over generated rule files: files built from the
// format's own lines (every key form, variables, masks, exclusions, lists,
// sections, warnings) and hostile mutations of them (control characters and
// lone CRs anywhere, cut lines, duplicate and damaged [names], misspelt key
// names, very long lines, bytes that are not UTF-8), checked against a model
// of the format written here apart from the engine:
//   (a) every line is accounted for exactly once: blank or comment, used, or
//       reported with its number, against the entry the model gives it;
//   (b) an entry with a skipped line other than a dropped FileKey or RegKey
//       acts on nothing, and only such an entry does (in the parser, and for
//       some files through the whole load, with what resolving skips);
//   (c) the same text in UTF-8, UTF-8 with its mark and UTF-16 LE with its
//       mark (and UTF-16 LE or BE without it) loads to the same entries, keys
//       and skipped lines.
//   (d) a path that starts with a registry value (%Reg:KEY\VALUE%) whose
//       value is not there is never a skipped line; one whose value the test
//       planted as a network, protected or relative folder, one that is
//       malformed or one placed anywhere but at the start always is (so it
//       drops alone or stops its entry by (b)).
// KORVANE_GEN_SEED and KORVANE_GEN_COUNT choose the files, KORVANE_GEN_LOAD_EVERY
// how many of them go through the whole load (scripts/fuzz-rules.sh);
// a failure prints its seed and the input shortened line by line.
#include "../rule_file.h"
#include "../rule_set.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../common/unique_handle.h"
#include "../../../tests/generated_random.h"

namespace {

// ---- The generator: lines of the format, then mutations. ----

struct GeneratedFile {
    std::vector<std::wstring> lines;      // no line feed inside
    std::vector<std::wstring> ends;       // "\n", "\r\n", or "" for a last line without one
    std::map<std::size_t, std::string> notUtf8;  // line index: bytes put into its UTF-8 form
    std::map<std::size_t, std::size_t> notUtf8At;  // line index: where in the line (a character index)

    // The text without the bytes of notUtf8, which a wide string cannot hold. Check uses it for
    // the forms with a mark and the UTF-16 forms, and so compares the plain UTF-8 form with them
    // only when notUtf8 is empty.
    std::wstring Text() const
    {
        std::wstring text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += lines[i] + ends[i];
        }
        return text;
    }

    // The text the model reads: U+E000, which the generator writes nowhere
    // else, where the bytes that are not UTF-8 lie.
    std::wstring ModelText() const
    {
        std::wstring text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::wstring line = lines[i];
            if (notUtf8.count(i) != 0) {
                // One marker stands for the whole run of bytes. The position was drawn when the
                // bytes were added, and a later mutation may have cut the line below it, so it is
                // clamped here and in Utf8WithFlaws alike; otherwise model and parser would see
                // the flaw in different places.
                line.insert(std::min(notUtf8At.at(i), line.size()), 1, kNotText);
            }
            text += line + ends[i];
        }
        return text;
    }
    static constexpr wchar_t kNotText = L'\uE000';
};

// Folders, unset variables, a relative path, a bare drive. The model gives no verdict on how these
// resolve: Check takes from the loaded set which of them were skipped and tests only what follows
// for the entry.
const wchar_t* const kPaths[] = {
    L"%LocalAppData%\\KorvaneGen\\A", L"%Temp%\\KorvaneGen", L"C:\\KorvaneGen\\B", L"%AppData%\\KorvaneGen\\*\\Cache",
    L"%KorvaneUnsetVariable%\\C",     L"relative\\D",        L"%WinDir%",         L"%ProgramFiles%\\KorvaneGen",
    L"%UserProfile%\\KorvaneGen\\Caf\u00e9 \u4e2d", L"C:",   L"%LocalAppData%\\KorvaneGen\\A\\",
};
// A list reads when at least one name in it is not empty, so "*.tmp;;*.old" is accepted by the
// model and the empty mask is not.
const wchar_t* const kMasks[] = {L"*.tmp", L"*", L"*.*", L"LOG;*.bak", L"?*", L"a?c.log", L"*.tmp;;*.old", L""};
const wchar_t* const kFlags[] = {L"", L"|RECURSE", L"|REMOVESELF", L"|recurse", L"|DEEP"};
// The model does not look at the hive of a Detect or RegKey line, so the HKXX key still reads in
// the parser. The key ending in "*" is refused for Detect only.
const wchar_t* const kKeys[] = {
    L"HKCU\\Software\\KorvaneGen\\App", L"HKLM\\Software\\KorvaneGen", L"HKEY_CURRENT_USER\\Software\\KorvaneGen\\",
    L"HKXX\\Software\\KorvaneGen",      L"HKCU\\Software\\KorvaneGen\\*", L"Software\\KorvaneGen",
    L"HKCU\\Software\\\\KorvaneGen",    L"HKCU\\Software\\Microsoft",
};

// Registry values naming folders: those kRegistryFolders plants (below
// kRegistryKey) and some that are not there, written well and not.
constexpr wchar_t kRegistryKey[] = L"Software\\KorvaneGen\\Folders";
// ModelRegistryPath knows the one usable folder by its "C:/" with a forward slash; "C:\\Windows"
// is refused because it is written with a backslash. A new usable folder has to be spelled the
// same way, or the model will expect it to be refused.
const std::pair<const wchar_t*, const wchar_t*> kRegistryFolders[] = {
    {L"Local", L"C:/KorvaneGen/Local"}, {L"Network", L"\\\\server\\share"}, {L"Protected", L"C:\\Windows"},
    {L"Relative", L"..\\KorvaneGen"},  {L"Device", L"\\\\.\\C:\\KorvaneGen"},
};
// By the model only the first two are usable. Absent and the HKLM path name nothing, as the test
// plants under HKEY_CURRENT_USER alone. The others are refused: three for the planted folder, HKXX
// for its hive, then an empty name, text right after the closing "%", no closing "%", and a value
// not at the start.
const wchar_t* const kRegistryPaths[] = {
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Local%\\A",
    L"%reg:HKEY_CURRENT_USER\\Software\\KorvaneGen\\Folders\\Local%",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Network%\\A",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Protected%\\Logs",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Relative%\\A",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Device%\\A",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Absent%\\A",
    L"%Reg:HKLM\\Software\\KorvaneGen\\Folders\\Local%\\A",
    L"%Reg:HKXX\\Software\\KorvaneGen\\Folders\\Local%\\A",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\%\\A",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Local%A",
    L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Local\\A",
    L"C:\\KorvaneGen\\%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Local%",
};

// Nothing in one case of four, else 1 to 12. The range is small, so numbers repeat and come out of
// order within an entry, which the model accepts.
std::wstring Number(GeneratedRandom& random)
{
    return random.OneIn(4) ? std::wstring() : std::to_wstring(random.Below(12) + 1);
}

std::wstring PathOf(GeneratedRandom& random)
{
    return random.OneIn(4) ? random.Pick(kRegistryPaths) : random.Pick(kPaths);
}

// One key line, good or bad; ModelOf judges it later from the text alone, so no expected verdict
// is handed on from here. FileKey takes three of the sixteen draws and ExcludeKey two, having the
// most forms to cover.
std::wstring KeyLine(GeneratedRandom& random)
{
    switch (random.Below(16)) {
    case 0:
        // 3021, 3025 and 4242 read. 30a1 has a letter, the empty value has no digit and 12345 has
        // more than four, so those three lines are skipped and stop their entry.
        return L"LangSecRef=" + std::wstring(random.Pick({L"3021", L"3025", L"4242", L"30a1", L"", L"12345"}));
    case 1:
        return L"Section=" + std::wstring(random.Pick({L"Games", L"", L"Caf\u00e9 \U0001F600"}));
    case 2:
        return L"Warning=" + std::wstring(random.Pick({L"Logs you out.", L"", L"A = B | C"}));
    case 3:
        return L"Default=" + std::wstring(random.Pick({L"True", L"False"}));
    case 4:
        return L"Detect" + Number(random) + L"=" + random.Pick(kKeys);
    case 5:
        return L"DetectFile" + Number(random) + L"=" + PathOf(random) + (random.OneIn(2) ? L"\\*.dat" : L"");
    case 6:
        // "6.1|", "|10.0" and "5.1|6.3" read. "6.x|" is no version, "|" has neither end and "10.0"
        // lacks the bar.
        return L"DetectOS=" + std::wstring(random.Pick({L"6.1|", L"|10.0", L"6.x|", L"|", L"5.1|6.3", L"10.0"}));
    case 7:
        return L"SpecialDetect=" + std::wstring(random.Pick({L"DET_CHROME", L"det_firefox", L"DET_NOPE", L""}));
    case 8:
    case 9:
    case 10:
        // Without the bar the mask runs into the path. FileKey1=C:\KorvaneGen\B*.tmp is then one
        // part and does not read, but with |RECURSE behind it there are two parts, RECURSE counts
        // as the mask, and the line reads.
        return L"FileKey" + Number(random) + L"=" + PathOf(random) + (random.OneIn(8) ? L"" : L"|") +
               random.Pick(kMasks) + random.Pick(kFlags);
    case 11:
        // "|" leaves an empty value name and "|a|b" makes three parts; the model refuses both.
        return L"RegKey" + Number(random) + L"=" + random.Pick(kKeys) +
               (random.OneIn(3) ? std::wstring(random.Pick({L"|Recent", L"|", L"|a|b"})) : L"");
    case 12:
    case 13: {
        const wchar_t* kinds[] = {L"FILE|", L"PATH|", L"REG|", L"file|", L"DIR|", L""};
        const std::wstring kind = random.Pick(kinds);
        const std::wstring where = kind == L"REG|" ? std::wstring(random.Pick(kKeys)) : PathOf(random) + L"\\";
        // Leaving out the mask is an error for FILE only: PATH and REG also read with two parts.
        // With DIR or no kind the line is refused whatever follows.
        return L"ExcludeKey" + Number(random) + L"=" + kind + where +
               (random.OneIn(3) ? L"" : L"|" + std::wstring(random.Pick(kMasks)));
    }
    case 14:
        // Five parts at most: list, name, folder, masks, flag. The folder drawn as a registry
        // value is well placed for the parser but must be refused on resolving, since it does not
        // start the path.
        return L"ListedFileKey" + Number(random) + L"=" + PathOf(random) + L"\\libraryfolders.vdf|path|" +
               std::wstring(random.Pick({L"steamapps\\shadercache", L"", L"%Reg:HKCU\\Software\\KorvaneGen\\Folders\\Local%"})) +
               L"|" + random.Pick(kMasks) +
               random.Pick(kFlags);
    default:
        // The last of these reads as a FileKey, as blanks are trimmed around the key, the value
        // and its parts. "Colour=blue" and "no equals" are unknown and stop their entry.
        return random.Pick({L"", L"; a comment", L"   ", L"\t; indented comment", L"Colour=blue", L"no equals",
                            L" FileKey1 = %Temp%\\KorvaneGen | *.log "});
    }
}

// Characters of the mutations: controls (line breaks among them), invisible
// ones, and letters that look like ASCII ones.
const wchar_t kControls[] = {L'\0', L'\x01', L'\x0B', L'\x0C', L'\x1B', L'\x7F', L'\x85', L'\u2028', L'\r', L'\x9F'};
// ModelUnseen has to list every character given here. One missing there would count as visible
// text, and the model would no longer see a "[" after it as the start of an entry.
const wchar_t kInvisible[] = {L'\uFEFF', L'\u00A0', L'\u200B', L'\u3000', L'\t', L' '};
const char* const kNotUtf8[] = {"\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xC3"};

// Changes one line or puts a new one before it. lines, ends and the keys of the two notUtf8 maps
// go by the same index, so whatever inserts or removes a line has to move all four.
void Mutate(GeneratedFile& file, GeneratedRandom& random)
{
    if (file.lines.empty()) {
        return;
    }
    const std::size_t at = random.Below(file.lines.size());
    // A reference into the vector, held by position() as well: the insertion into file.lines under
    // case 3 invalidates it, so neither may be used after that.
    std::wstring& line = file.lines[at];
    const auto position = [&] {
        // The end of the line is a valid position too, hence the + 1.
        std::size_t p = random.Below(line.size() + 1);
        // Half a pair has no UTF-8 form: the conversion would replace it while UTF-16 keeps it,
        // and the encodings would then differ through the test's own doing.
        if (p > 0 && p < line.size() && line[p] >= 0xDC00 && line[p] <= 0xDFFF) {
            --p;  // never inside a surrogate pair
        }
        return p;
    };
    switch (random.Below(9)) {
    case 0:
    case 1:
        line.insert(position(), 1, random.Pick(kControls));
        break;
    case 2:
        line.resize(position());  // a cut line
        // Only the last line may lose its end. An empty end further up would join two lines in the
        // text, and the index of a line would no longer give its number.
        if (at + 1 == file.lines.size() && random.OneIn(2)) {
            file.ends[at].clear();
        }
        break;
    case 3: {  // a duplicate or damaged [name]
        // Numbers 0 to 5 are those Generate gives out, so the name often repeats one in the file;
        // where it does not, it opens an entry that takes over the key lines below it.
        std::wstring name = L"[Entry " + std::to_wstring(random.Below(6)) + L" *]";
        switch (random.Below(4)) {
        case 0:
            name.pop_back();
            break;
        case 1:
            // A space or tab leaves the name good, since the model trims these. The others still
            // mark an entry boundary but make the name refused, and the keys below it are skipped
            // with it.
            name.insert(0, 1, random.Pick(kInvisible));
            break;
        case 2:
            // From 1 to size - 1, so "[" stays first and "]" last and the control character alone
            // spoils the name.
            name.insert(1 + random.Below(name.size() - 1), 1, random.Pick(kControls));
            break;
        default:
            break;
        }
        file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(at), name);
        file.ends.insert(file.ends.begin() + static_cast<std::ptrdiff_t>(at), L"\n");
        std::map<std::size_t, std::string> bytes;
        std::map<std::size_t, std::size_t> where;
        for (const auto& [flawed, inserted] : file.notUtf8) {
            bytes[flawed >= at ? flawed + 1 : flawed] = inserted;
            where[flawed >= at ? flawed + 1 : flawed] = file.notUtf8At.at(flawed);
        }
        file.notUtf8 = std::move(bytes);
        file.notUtf8At = std::move(where);
        break;
    }
    case 4: {  // a misspelt key name
        const std::size_t equals = line.find(L'=');
        if (equals != std::wstring::npos && equals > 0) {
            // Below the index of "=", so the sign itself stays and the line still splits into key
            // and value.
            const std::size_t p = random.Below(equals);
            // The dotless i and the long s turn into ASCII letters under some case mappings, so a
            // comparison that folds more than A to Z would take the damaged name for the real one.
            const wchar_t letters[] = {L'\u0131', L'\u0435', L'\u017F', L'x', L'I', L'1'};
            if (random.OneIn(3)) {
                // The result may still be a good key: FileKey1 without its 1 is FileKey. That does
                // no harm, as the model judges the text as it now stands.
                line.erase(p, 1);
            } else {
                line[p] = random.Pick(letters);
            }
        }
        break;
    }
    case 5:  // a very long line
        // 70000 characters are more than a 16-bit length can count, and in the Chinese letter they
        // take 210000 bytes of UTF-8. Such a line also pushes the ASCII share below half, so Check
        // leaves out the UTF-16 forms without a mark.
        line.append(random.OneIn(4) ? 70000 : 3000, random.OneIn(2) ? L'x' : L'\u4e2d');
        break;
    case 6:
        // One run of bytes a line is all the maps can hold; a second draw for the same line
        // changes nothing.
        if (file.notUtf8.count(at) == 0) {
            file.notUtf8[at] = random.Pick(kNotUtf8);
            file.notUtf8At[at] = position();
        }
        break;
    case 7:
        line.insert(position(), 1, random.Pick(kInvisible));
        break;
    default:  // an entry boundary after a line break inside a line
        // With visible text before it in a running entry, this stops that entry. At the start of a
        // line it is only a refused name. Number 9 is outside what Generate and case 3 write, so
        // it matches no name of theirs.
        line.insert(position(), std::wstring(1, random.Pick({L'\r', L'\x0C', L'\u2028'})) + L"[Entry 9 *]");
        break;
    }
}

// All choices come from this one generator, so a seed gives the same file again. Adding, removing
// or reordering draws changes what the seeds stand for, and a seed noted from an earlier failure
// no longer leads to it.
GeneratedFile Generate(std::uint64_t seed)
{
    GeneratedRandom random(seed);
    GeneratedFile file;
    const auto add = [&](std::wstring line) {
        file.lines.push_back(std::move(line));
        file.ends.push_back(random.OneIn(3) ? L"\r\n" : L"\n");
    };
    if (random.OneIn(4)) {
        add(random.OneIn(2) ? L"; Version: 1" : L"Stray=before any entry");
    }
    const std::size_t entries = 1 + random.Below(6);
    for (std::size_t e = 0; e < entries; ++e) {
        // One name in eight takes a number from 0 to e. A lower one usually repeats an earlier
        // name, and the model then skips it with its keys.
        add(L"[Entry " + std::to_wstring(random.OneIn(8) ? random.Below(e + 1) : e) + L" *]");
        const std::size_t keys = random.Below(9);
        for (std::size_t k = 0; k < keys; ++k) {
            add(KeyLine(random));
        }
    }
    // None to three, so about a quarter of the files go unmutated and test the plain format with
    // the errors KeyLine writes.
    const std::size_t mutations = random.Below(4);
    for (std::size_t m = 0; m < mutations; ++m) {
        Mutate(file, random);
    }
    if (!file.lines.empty() && !file.lines[0].empty() && file.lines[0][0] == L'\uFEFF') {
        file.lines[0].insert(0, 1, L' ');  // first in a file it is the byte-order mark, not text
    }
    return file;
}

// ---- Encodings, done here with the platform's conversion. ----

std::string Utf8(std::wstring_view text)
{
    // The conversion reports an error for a length of 0, and the empty lines and missing line ends
    // pass through here.
    if (text.empty()) {
        return {};
    }
    // The length is given rather than left to a terminator, so U+0000 inside the text is converted
    // like other characters and no zero is added at the end. The first call only measures.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
    return bytes;
}

// Works unit by unit, as wchar_t is a UTF-16 unit on Windows: a surrogate pair needs no care. No
// mark is written; Check puts it in front where the form has one.
std::string Utf16(std::wstring_view text, bool bigEndian)
{
    std::string bytes;
    for (const wchar_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The UTF-8 form of the file with its bytes that are not UTF-8.
std::string Utf8WithFlaws(const GeneratedFile& file)
{
    std::string bytes;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const auto flaw = file.notUtf8.find(i);
        if (flaw == file.notUtf8.end()) {
            bytes += Utf8(file.lines[i]);
        } else {
            // The two halves are converted apart, so the raw bytes go between whole characters and
            // do not pass through the conversion, which would not write them.
            const std::size_t at = std::min(file.notUtf8At.at(i), file.lines[i].size());
            bytes += Utf8(std::wstring_view(file.lines[i]).substr(0, at)) + flaw->second +
                     Utf8(std::wstring_view(file.lines[i]).substr(at));
        }
        bytes += Utf8(file.ends[i]);
    }
    return bytes;
}

// ---- The model: the format as the guide states it, written apart. ----

bool ModelControl(wchar_t c)
{
    // Tab is left out because the format counts it as a blank.
    return (c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A line holding one of these is neither used nor blank for the model, wherever in the line it
// lies.
bool ModelFlaw(wchar_t c)
{
    return ModelControl(c) || c == GeneratedFile::kNotText;
}

// These are all control characters for ModelControl too. The line feed is missing because ModelOf
// has already split there, and the carriage return before it is taken off as part of the line end.
bool ModelBreak(wchar_t c)
{
    return c == L'\r' || c == L'\x0B' || c == L'\x0C' || c == L'\x85' || c == L'\u2028' || c == L'\u2029';
}

// What a reader does not see, among the characters the generator writes.
bool ModelUnseen(wchar_t c)
{
    return c == L' ' || c == L'\t' || ModelFlaw(c) || c == L'\uFEFF' || c == L'\u00A0' || c == L'\u200B' ||
           c == L'\u3000';
}

// Only space and tab. A no-break space before a key name therefore stays part of it, and the key
// is unknown.
std::wstring ModelTrim(std::wstring_view text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && (text[first] == L' ' || text[first] == L'\t')) {
        ++first;
    }
    while (last > first && (text[last - 1] == L' ' || text[last - 1] == L'\t')) {
        --last;
    }
    return std::wstring(text.substr(first, last - first));
}

// Folds A to Z and nothing else, so look-alike letters and the dotless i stay different from the
// ASCII ones.
bool AsciiSame(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::vector<std::wstring> Parts(std::wstring_view value, wchar_t separator)
{
    // Starts with one part, so the result is not empty even for an empty value and callers may
    // read parts[0] unchecked. "a||b" gives three parts with an empty one in the middle.
    std::vector<std::wstring> parts(1);
    for (const wchar_t c : value) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    for (std::wstring& part : parts) {
        part = ModelTrim(part);
    }
    return parts;
}

bool HasNames(std::wstring_view list)
{
    for (const std::wstring& name : Parts(list, L';')) {
        if (!name.empty()) {
            return true;
        }
    }
    return false;
}

// One to four digits, or two such groups around one dot where that is allowed. "6." fails on its
// empty second part, and "10.0.1" because its second part, "0.1", is not all digits. LangSecRef
// uses it without the dot.
bool IsVersion(std::wstring_view text, bool dotAllowed)
{
    const std::size_t dot = text.find(L'.');
    if (dot != std::wstring_view::npos && !dotAllowed) {
        return false;
    }
    // Without a dot the first part is the whole text, as substr takes npos for the rest, and "0"
    // stands in for the second so that it passes.
    for (const std::wstring_view part : {text.substr(0, dot), dot == std::wstring_view::npos ? std::wstring_view(L"0")
                                                                                              : text.substr(dot + 1)}) {
        if (part.empty() || part.size() > 4 ||
            !std::all_of(part.begin(), part.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
            return false;
        }
    }
    return true;
}

bool FileKeyForm(const std::vector<std::wstring>& parts, std::size_t from)
{
    // The caller sees to it that from is within parts: 0 for a FileKey, where one part exists at
    // least, and 2 for a listed one after its check for four. Otherwise the unsigned difference
    // would wrap.
    const std::size_t count = parts.size() - from;
    return count >= 2 && count <= 3 && !parts[from].empty() && HasNames(parts[from + 1]) &&
           (count == 2 || AsciiSame(parts[from + 2], L"RECURSE") || AsciiSame(parts[from + 2], L"REMOVESELF"));
}

enum class ModelKey { Unknown, Plain, Detect, DetectFile, DetectOS, SpecialDetect, FileKey, RegKey, ExcludeKey, Listed };

ModelKey ModelKind(std::wstring_view key)
{
    // Takes the digits off the end: FileKey12 gives FileKey. A key of digits alone leaves nothing,
    // which matches no name and is unknown.
    std::size_t digits = key.size();
    while (digits > 0 && key[digits - 1] >= L'0' && key[digits - 1] <= L'9') {
        --digits;
    }
    const std::wstring_view base = key.substr(0, digits);
    const bool numbered = digits != key.size();
    const std::pair<const wchar_t*, ModelKey> numberedKeys[] = {
        {L"Detect", ModelKey::Detect},   {L"DetectFile", ModelKey::DetectFile}, {L"FileKey", ModelKey::FileKey},
        {L"RegKey", ModelKey::RegKey},   {L"ExcludeKey", ModelKey::ExcludeKey}, {L"ListedFileKey", ModelKey::Listed}};
    for (const auto& [name, kind] : numberedKeys) {
        if (AsciiSame(base, name)) {
            return kind;
        }
    }
    // The keys from here on take no number, so Section1 is unknown and stops its entry, whereas
    // FileKey and Detect read with or without one.
    if (numbered) {
        return ModelKey::Unknown;
    }
    for (const wchar_t* plain : {L"LangSecRef", L"Section", L"Warning", L"Default"}) {
        if (AsciiSame(base, plain)) {
            return ModelKey::Plain;
        }
    }
    return AsciiSame(base, L"DetectOS") ? ModelKey::DetectOS
           : AsciiSame(base, L"SpecialDetect") ? ModelKey::SpecialDetect
                                                 : ModelKey::Unknown;
}

// Judges the form only, as the parser should. Whether a path or a hive can be resolved comes
// later, in the whole load.
bool ModelValueReads(ModelKey kind, std::wstring_view key, const std::wstring& value)
{
    const std::vector<std::wstring> parts = Parts(value, L'|');
    switch (kind) {
    case ModelKey::Plain:
        // The key is needed just to tell LangSecRef from the other plain keys, for which every
        // value reads, the empty one included.
        return !AsciiSame(key, L"LangSecRef") || IsVersion(value, false);
    case ModelKey::Detect:
        return !value.empty() && value.find_first_of(L"*?") == std::wstring::npos;
    case ModelKey::DetectFile:
        return !value.empty();
    case ModelKey::DetectOS:
        // One end may be open but not both. The order of the two versions is not looked at.
        return parts.size() == 2 && !(parts[0].empty() && parts[1].empty()) &&
               (parts[0].empty() || IsVersion(parts[0], true)) && (parts[1].empty() || IsVersion(parts[1], true));
    case ModelKey::SpecialDetect:
        for (const wchar_t* name : {L"DET_CHROME", L"DET_FIREFOX", L"DET_OPERA", L"DET_THUNDERBIRD", L"DET_WINSTORE"}) {
            if (AsciiSame(value, name)) {
                return true;
            }
        }
        return false;
    case ModelKey::FileKey:
        return FileKeyForm(parts, 0);
    case ModelKey::Listed:
        return parts.size() >= 4 && !parts[0].empty() && !parts[1].empty() && FileKeyForm(parts, 2);
    case ModelKey::RegKey:
        return !parts[0].empty() && parts.size() <= 2 && (parts.size() == 1 || !parts[1].empty());
    case ModelKey::ExcludeKey:
        if (parts.size() < 2 || parts[1].empty()) {
            return false;
        }
        if (AsciiSame(parts[0], L"FILE")) {
            return parts.size() == 3 && HasNames(parts[2]);
        }
        if (AsciiSame(parts[0], L"PATH")) {
            return parts.size() == 2 || (parts.size() == 3 && HasNames(parts[2]));
        }
        return AsciiSame(parts[0], L"REG") && (parts.size() == 2 || (parts.size() == 3 && !parts[2].empty()));
    default:
        return false;
    }
}

// What resolving must do with a path as the guide states it: a registry
// value is read only at the start, as %Reg:HIVE\KEY\NAME% and then "\" or
// nothing; a value that is not there names nothing; one the test planted
// names a local folder only when it is an absolute path on a drive letter
// that is not protected.
enum class ModelRegistry { None, Absent, Usable, Refused };

bool StartsAsciiSame(std::wstring_view text, std::wstring_view start)
{
    return text.size() >= start.size() && AsciiSame(text.substr(0, start.size()), start);
}

// Example: %Reg:HKCU\Software\KorvaneGen\Folders\Local%\A has HKCU before the first backslash of
// the name, Local after the last and kRegistryKey between them. It finds C:/KorvaneGen/Local in
// kRegistryFolders and is usable. With Absent for Local it finds no row and names nothing.
ModelRegistry ModelRegistryPath(std::wstring_view path)
{
    bool anywhere = false;
    for (std::size_t i = 0; i < path.size() && !anywhere; ++i) {
        anywhere = StartsAsciiSame(path.substr(i), L"%Reg:");
    }
    if (!anywhere) {
        return ModelRegistry::None;
    }
    if (!StartsAsciiSame(path, L"%Reg:")) {
        return ModelRegistry::Refused;
    }
    // The search starts past the opening "%". As the path begins with the five characters of
    // "%Reg:", a found sign is at index 5 or later and close - 5 cannot wrap.
    const std::size_t close = path.find(L'%', 1);
    if (close == std::wstring_view::npos || (close + 1 < path.size() && path[close + 1] != L'\\')) {
        return ModelRegistry::Refused;
    }
    const std::wstring_view named = path.substr(5, close - 5);
    const std::size_t hiveEnd = named.find(L'\\'), nameStart = named.rfind(L'\\');
    const std::wstring_view hive = named.substr(0, hiveEnd);
    const bool user = AsciiSame(hive, L"HKCU") || AsciiSame(hive, L"HKEY_CURRENT_USER");
    // Equal positions mean there is at most one backslash and so no key between hive and name; the
    // last test is for an empty name.
    if (!(user || AsciiSame(hive, L"HKLM")) || nameStart == hiveEnd || nameStart + 1 == named.size()) {
        return ModelRegistry::Refused;
    }
    // Compared exactly, although the registry ignores case, so kRegistryPaths must spell key and
    // value names as they are planted. A path under HKLM counts as absent, which relies on the
    // machine having no such value there.
    if (!user || named.substr(hiveEnd + 1, nameStart - hiveEnd - 1) != kRegistryKey) {
        return ModelRegistry::Absent;
    }
    for (const auto& [name, folder] : kRegistryFolders) {
        if (named.substr(nameStart + 1) == name) {
            return std::wstring_view(folder).rfind(L"C:/", 0) == 0 ? ModelRegistry::Usable : ModelRegistry::Refused;
        }
    }
    return ModelRegistry::Absent;
}

// The model's verdict on a file.
struct ModelLine {
    enum Use { Blank, Used, Skipped } use = Blank;
    std::optional<std::size_t> entry;  // a skipped line's entry
    bool stops = false;                // a skipped line that stops its entry
    ModelKey kind = ModelKey::Unknown;
    std::wstring value;                // a used key line's value
    ModelRegistry registry = ModelRegistry::None;  // a used line's paths
};

struct ModelEntry {
    std::wstring name;
    unsigned line = 0;
    // Counted from 1 like the engine's line numbers. A line with a [name] after a line break
    // inside it is not among them, even though it is reported against the entry.
    std::vector<unsigned> lines;  // its key lines, used or skipped
};

struct Model {
    std::vector<ModelLine> lines;
    std::vector<ModelEntry> entries;
    std::set<std::size_t> stopped;  // entries acting on nothing
};

Model ModelOf(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    // Splits at line feeds only, so other line breaks stay inside their line and count as flaws. A
    // line feed at the very end opens no further line, and an empty text has none.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(L'\n', start);
        end = end == std::wstring::npos ? text.size() : end;
        std::wstring line = text.substr(start, end - start);
        // One carriage return belongs to the line end. Of two in a row the first stays in the line
        // and makes it flawed.
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    Model model;
    // Names accepted so far, compared exactly. Insertion is the last condition in the test below,
    // so a damaged name does not claim its text and a good one with the same name may follow it.
    std::set<std::wstring> names;
    // Set by a refused name and cleared only by the next accepted one. Without it the keys below a
    // refused name would be counted to the entry before it.
    bool skipping = false;  // the keys of a skipped [name]
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::wstring& line = lines[n];
        ModelLine verdict;
        const bool flawed = std::any_of(line.begin(), line.end(), ModelFlaw);
        const bool breaks = std::any_of(line.begin(), line.end(), ModelBreak);
        const bool active = !model.entries.empty() && !skipping;
        // An entry boundary: "[" first in a piece between line breaks, with
        // what a reader does not see set aside.
        std::optional<std::size_t> bracket;
        bool textBefore = false, pieceStart = true;
        // A piece stays at its start while only unseen characters pass, so a "[" after a no-break
        // space counts. After visible text it does not: "Warning=see [1]" is an ordinary key line.
        for (std::size_t i = 0; i < line.size() && !bracket; ++i) {
            if (ModelBreak(line[i])) {
                pieceStart = true;
            } else if (!ModelUnseen(line[i])) {
                if (pieceStart && line[i] == L'[') {
                    bracket = i;
                } else {
                    textBefore = true;
                    pieceStart = false;
                }
            }
        }
        const std::wstring trimmed = ModelTrim(line);
        if (bracket) {
            const bool plainBefore = std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(*bracket),
                                                 [](wchar_t c) { return c == L' ' || c == L'\t'; });
            // Three characters are the least that leave a name between the brackets; the test also
            // keeps size() - 2 from wrapping.
            const std::wstring name = trimmed.size() >= 3 ? trimmed.substr(1, trimmed.size() - 2) : std::wstring();
            // Asked before the name itself is judged: the front of the line belongs to the running
            // entry, so that entry must stop. With no entry running, the line falls through and is
            // skipped against none, as the break inside it is a flaw.
            if (textBefore && active) {
                verdict.use = ModelLine::Skipped;
                verdict.entry = model.entries.size() - 1;
                verdict.stops = true;
                skipping = true;
            } else if (!flawed && plainBefore && trimmed.size() >= 3 && trimmed.back() == L']' &&
                       names.insert(name).second) {
                verdict.use = ModelLine::Used;
                model.entries.push_back({name, static_cast<unsigned>(n + 1), {}});
                skipping = false;
            } else {
                verdict.use = ModelLine::Skipped;
                skipping = true;
            }
        } else if (!flawed && (trimmed.empty() || trimmed[0] == L';')) {
            // Holds even below a refused name. A comment with a control character in it is not
            // blank, though: inside an entry it goes on as a key line, proves unknown and stops
            // the entry.
            verdict.use = ModelLine::Blank;
        } else if (!active) {
            verdict.use = ModelLine::Skipped;
        } else {
            // The first "=" splits the line, so "Warning=A = B | C" has the value "A = B | C".
            const std::size_t equals = trimmed.find(L'=');
            const std::wstring key = equals == std::wstring::npos ? L"" : ModelTrim(trimmed.substr(0, equals));
            verdict.kind = equals == std::wstring::npos ? ModelKey::Unknown : ModelKind(key);
            verdict.value = equals == std::wstring::npos ? L"" : ModelTrim(trimmed.substr(equals + 1));
            // A line that may hold another one behind a break does not drop alone even when it
            // starts as a FileKey, because the hidden part could have been a line that limits the
            // entry.
            const bool dropsAlone = !breaks && (verdict.kind == ModelKey::FileKey || verdict.kind == ModelKey::RegKey ||
                                                verdict.kind == ModelKey::Listed);
            verdict.entry = model.entries.size() - 1;
            model.entries.back().lines.push_back(static_cast<unsigned>(n + 1));
            if (!flawed && verdict.kind != ModelKey::Unknown && ModelValueReads(verdict.kind, key, verdict.value)) {
                verdict.use = ModelLine::Used;
                const std::vector<std::wstring> parts = Parts(verdict.value, L'|');
                switch (verdict.kind) {
                case ModelKey::DetectFile:
                    verdict.registry = ModelRegistryPath(verdict.value);
                    break;
                case ModelKey::FileKey:
                    verdict.registry = ModelRegistryPath(parts[0]);
                    break;
                case ModelKey::Listed:
                    // A registry value in the folder part is refused whatever it names, since that
                    // part does not start a path. Only without one does the list's own path
                    // decide.
                    verdict.registry = ModelRegistryPath(parts[2]) != ModelRegistry::None ? ModelRegistry::Refused
                                                                                           : ModelRegistryPath(parts[0]);
                    break;
                case ModelKey::ExcludeKey:
                    // REG exclusions hold a registry key in this place, not a folder path.
                    verdict.registry = AsciiSame(parts[0], L"REG") ? ModelRegistry::None : ModelRegistryPath(parts[1]);
                    break;
                default:
                    break;
                }
            } else {
                verdict.use = ModelLine::Skipped;
                verdict.stops = !dropsAlone;
            }
        }
        // stops is set only together with entry, so the dereference holds.
        if (verdict.stops) {
            model.stopped.insert(*verdict.entry);
        }
        model.lines.push_back(std::move(verdict));
    }
    return model;
}

// ---- What the engine loads, written out for comparing. ----

std::wstring Dump(const RuleFile& file)
{
    // Two loads count as alike when these texts are equal, so a field left out here could differ
    // unnoticed. Masks and excluded names go in by number only. Write any new field of an entry
    // here as well.
    std::wostringstream out;
    for (const RuleEntry& e : file.entries) {
        out << L"[" << e.name << L"]@" << e.line << L" g=" << e.group << L" w=" << e.warning.value_or(L"-") << L" d="
            << e.detectLines << L"/" << e.windowsRanges << L" s=" << e.skippedKeys << L"\n";
        for (const DetectKeyRule& d : e.detectKeys) {
            out << L" D" << d.line << L"=" << d.key << L"\n";
        }
        for (const DetectFileRule& d : e.detectFiles) {
            out << L" F" << d.line << L"=" << d.path << L"\n";
        }
        for (const FileKeyRule& k : e.fileKeys) {
            out << L" K" << k.line << L"=" << k.path << L"|" << k.masks.size() << L"|" << static_cast<int>(k.depth)
                << L"\n";
        }
        for (const ListedFileKeyRule& k : e.listedFileKeys) {
            out << L" L" << k.key.line << L"=" << k.list << L"|" << k.name << L"|" << k.key.path << L"\n";
        }
        for (const RegKeyRule& k : e.regKeys) {
            out << L" R" << k.line << L"=" << k.key << L"|" << k.value.value_or(L"-") << L"\n";
        }
        for (const ExcludeRule& x : e.excludes) {
            out << L" X" << x.line << L"=" << static_cast<int>(x.kind) << x.where << L"|" << x.names.size() << L"\n";
        }
    }
    for (const SkippedLine& s : file.skipped) {
        out << L"skipped " << s.line << L" of " << s.entry << L": " << s.reason << L"\n";
    }
    return out.str();
}

std::string Printable(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != L'\\') {
            out += static_cast<char>(c);
        } else if (c == L'\n') {
            out += "\\n\n";
        } else {
            char escaped[12];
            // At most four hex digits for a 16-bit wchar_t, so six characters and the terminator
            // fit into the twelve.
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += c == L'\\' ? std::string("\\\\") : std::string(escaped);
        }
    }
    return out;
}

// The first guarantee the file breaks, or none. A load through the whole
// set (resolving paths, keys and detection) when thorough.
std::optional<std::string> Check(const GeneratedFile& file, bool thorough)
{
    const std::wstring text = file.Text();
    // The model gets the markers and the parser the raw bytes, both at the same place in the line.
    // All later comparisons rest on the two having the same lines.
    const Model model = ModelOf(file.ModelText());
    RuleFile parsed = ParseRuleFile(DecodeRuleText(Utf8WithFlaws(file)));
    // (a) Every line accounted for once, against the model's entries.
    if (parsed.entries.size() != model.entries.size()) {
        return "entries: " + std::to_string(parsed.entries.size()) + ", the model's " +
               std::to_string(model.entries.size());
    }
    for (std::size_t e = 0; e < model.entries.size(); ++e) {
        if (parsed.entries[e].name != model.entries[e].name || parsed.entries[e].line != model.entries[e].line) {
            return "entry " + std::to_string(e) + " differs from the model's";
        }
    }
    std::map<unsigned, const SkippedLine*> skipped;
    for (const SkippedLine& line : parsed.skipped) {
        // Keyed by line number, so a second report for a line shows as a failed insertion, and the
        // last key is the highest number, as needed further down.
        if (!skipped.emplace(line.line, &line).second) {
            return "line " + std::to_string(line.line) + " reported twice";
        }
    }
    // Holds the lines that an entry's rules carry a number for. Plain keys, DetectOS and
    // SpecialDetect are not gathered, so the test below goes one way only: a line found here must
    // be used for the model, but not the reverse.
    std::set<unsigned> used;
    for (const RuleEntry& e : parsed.entries) {
        used.insert(e.line);
        for (const DetectKeyRule& d : e.detectKeys) {
            used.insert(d.line);
        }
        for (const DetectFileRule& d : e.detectFiles) {
            used.insert(d.line);
        }
        for (const FileKeyRule& k : e.fileKeys) {
            used.insert(k.line);
        }
        for (const ListedFileKeyRule& k : e.listedFileKeys) {
            used.insert(k.key.line);
        }
        for (const RegKeyRule& k : e.regKeys) {
            used.insert(k.line);
        }
        for (const ExcludeRule& x : e.excludes) {
            used.insert(x.line);
        }
    }
    for (std::size_t n = 0; n < model.lines.size(); ++n) {
        const unsigned number = static_cast<unsigned>(n + 1);
        const ModelLine& expected = model.lines[n];
        const auto reported = skipped.find(number);
        // Comparing the two truth values catches both errors: a skipped line that is not reported
        // and a report for a line that is fine.
        if ((reported != skipped.end()) != (expected.use == ModelLine::Skipped)) {
            return "line " + std::to_string(number) + (expected.use == ModelLine::Skipped ? " not reported" : " reported");
        }
        if (used.count(number) != 0 && expected.use != ModelLine::Used) {
            return "line " + std::to_string(number) + " used, not so for the model";
        }
        const unsigned entry = expected.entry ? static_cast<unsigned>(*expected.entry) : SkippedLine::kNoEntry;
        if (reported != skipped.end() && reported->second->entry != entry) {
            return "line " + std::to_string(number) + " reported against another entry";
        }
    }
    if (skipped.size() > model.lines.size() || (!skipped.empty() && skipped.rbegin()->first > model.lines.size())) {
        return "a line reported that the text does not have";
    }
    const std::wstring parsedDump = Dump(parsed);  // before the rule adds to the reasons
    // (b) The entries that act on nothing: those with a line that stops them.
    const std::vector<unsigned> stopped = SettleSkippedLines(parsed.skipped, parsed.kinds);
    if (std::set<std::size_t>(stopped.begin(), stopped.end()) != model.stopped) {
        return "the entries acting on nothing differ from the model's";
    }
    // (c) Every encoding alike.
    const std::wstring dump = Dump(ParseRuleFile(DecodeRuleText("\xEF\xBB\xBF" + Utf8(text))));
    std::vector<std::pair<const char*, std::string>> forms = {{"UTF-16 LE with its mark", "\xFF\xFE" + Utf16(text, false)}};
    // U+0000 is not counted, as both of its bytes are zero in UTF-16 and do not show which byte
    // comes first.
    const std::size_t ascii = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](wchar_t c) { return c > 0 && c < 0x80; }));
    if (ascii * 2 > text.size()) {  // the zero bytes tell UTF-16 without its mark
        forms.push_back({"UTF-16 LE", Utf16(text, false)});
        forms.push_back({"UTF-16 BE", Utf16(text, true)});
    }
    // A text holding U+0000 has no UTF-8 form without a mark that is not
    // also UTF-16: its plain form is left out.
    if (file.notUtf8.empty() && text.find(L'\0') == std::wstring::npos && parsedDump != dump) {
        return "the UTF-8 text loads otherwise than with its mark";
    }
    for (const auto& [form, bytes] : forms) {
        if (Dump(ParseRuleFile(DecodeRuleText(bytes))) != dump) {
            return std::string(form) + " loads otherwise than UTF-8 with its mark";
        }
    }
    if (!thorough) {
        return std::nullopt;
    }
    // (b) through the whole load: resolving skips lines too, and only
    // FileKey and RegKey lines drop alone.
    const std::wstring decoded = DecodeRuleText(Utf8WithFlaws(file));
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &decoded});
    std::map<unsigned, std::size_t> entryOfLine;
    for (std::size_t e = 0; e < model.entries.size(); ++e) {
        for (const unsigned line : model.entries[e].lines) {
            entryOfLine[line] = e;
        }
    }
    // Starts from what the parser stops and adds entries with a line that read but was then
    // skipped in resolving. Which lines those are is taken from the set itself; this part checks
    // only that the right entries stop. Part (d) tests the skipping for registry values
    // independently.
    std::set<std::size_t> expectedStopped = model.stopped;
    for (const SkippedLine& line : set->skipped) {
        const ModelLine& expected = model.lines.at(line.line - 1);
        if (line.entry != SkippedLine::kNoEntry && expected.use == ModelLine::Used &&
            expected.kind != ModelKey::FileKey && expected.kind != ModelKey::RegKey && expected.kind != ModelKey::Listed) {
            expectedStopped.insert(entryOfLine.at(line.line));
        }
    }
    // (d) The registry values of paths.
    std::set<unsigned> reported;
    for (const SkippedLine& line : set->skipped) {
        reported.insert(line.line);
    }
    for (std::size_t n = 0; n < model.lines.size(); ++n) {
        const ModelRegistry registry = model.lines[n].registry;
        // Only these two have a fixed outcome. A usable value or a path without one may still be
        // skipped for another reason, so no claim is made for them.
        if ((registry == ModelRegistry::Absent || registry == ModelRegistry::Refused) &&
            (reported.count(static_cast<unsigned>(n + 1)) != 0) != (registry == ModelRegistry::Refused)) {
            return "line " + std::to_string(n + 1) +
                   (registry == ModelRegistry::Refused ? ": a refused registry value not reported"
                                                        : ": an absent registry value reported");
        }
    }
    std::set<std::size_t> actsOnNothing;
    for (std::size_t e = 0; e < set->entries.size(); ++e) {
        if (set->entries[e].actsOnNothing) {
            actsOnNothing.insert(e);
        }
    }
    if (actsOnNothing != expectedStopped) {
        return "after resolving, the entries acting on nothing differ from the model's";
    }
    // Detection fails closed: an entry with detect lines none of which could
    // be read is not detected.
    std::set<unsigned> unread;
    for (const SkippedLine& line : set->skipped) {
        unread.insert(line.line);
    }
    for (std::size_t e = 0; e < model.entries.size(); ++e) {
        // Every kind of detect line counts, also those the parser skipped. A line is read only if
        // the model accepts it and the load did not report it afterwards.
        std::size_t detectLines = 0, read = 0;
        for (const unsigned line : model.entries[e].lines) {
            const ModelLine& expected = model.lines[line - 1];
            if (expected.kind == ModelKey::Detect || expected.kind == ModelKey::DetectFile ||
                expected.kind == ModelKey::SpecialDetect || expected.kind == ModelKey::DetectOS) {
                ++detectLines;
                read += expected.use == ModelLine::Used && unread.count(line) == 0 ? 1 : 0;
            }
        }
        if (detectLines > 0 && read == 0 && set->entries[e].detected) {
            return "entry " + std::to_string(e) + " detected though none of its detect lines could be read";
        }
    }
    return std::nullopt;
}

// The input cut down line by line (and long lines shortened) while it still
// fails.
GeneratedFile Shorten(GeneratedFile file, bool thorough)
{
    // Repeats until a whole pass changes nothing, as dropping a later line can make an earlier one
    // unneeded. It ends because each accepted step makes the file shorter. A step is kept for any
    // failure, not just the first one found, which is why the test prints both messages.
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = 0; i < file.lines.size(); ++i) {
            GeneratedFile smaller = file;
            smaller.lines.erase(smaller.lines.begin() + static_cast<std::ptrdiff_t>(i));
            smaller.ends.erase(smaller.ends.begin() + static_cast<std::ptrdiff_t>(i));
            smaller.notUtf8.clear();
            smaller.notUtf8At.clear();
            for (const auto& [line, bytes] : file.notUtf8) {
                if (line != i) {
                    // Lines after the removed one move up, so their flaws move with them; that of
                    // the removed line goes.
                    smaller.notUtf8[line > i ? line - 1 : line] = bytes;
                    smaller.notUtf8At[line > i ? line - 1 : line] = file.notUtf8At.at(line);
                }
            }
            if (Check(smaller, thorough)) {
                file = std::move(smaller);
                progress = true;
                // The next line has moved to this index and must be tried too. At 0 the unsigned
                // index wraps and the loop's ++i brings it back to 0.
                --i;
            }
        }
        for (std::size_t i = 0; i < file.lines.size(); ++i) {
            if (file.lines[i].size() > 80) {
                GeneratedFile smaller = file;
                // Not cut again later, as 80 is not over the limit, so this cannot keep the loop
                // going. A flaw position beyond the cut is clamped when the text is built.
                smaller.lines[i].resize(80);
                if (Check(smaller, thorough)) {
                    file = std::move(smaller);
                    progress = true;
                }
            }
        }
    }
    return file;
}

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback)
{
    char value[32] = {};
    // Gives 0 for an unset variable and the size needed for one that does not fit; both lead to
    // the fallback. The 32 characters are enough for the 20 digits of the largest 64-bit number.
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::strtoull(value, nullptr, 10) : fallback;
}

// The registry values the generated paths name, planted for the test.
class PlantedRegistryFolders {
public:
    // Writes to the registry of the user running the test. If the key cannot be created nothing is
    // planted, but the model still expects the values, so that would show as failures of (d).
    PlantedRegistryFolders()
    {
        UniqueHkey key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) ==
            ERROR_SUCCESS) {
            // The size is in bytes and includes the terminator, as REG_SZ data requires.
            for (const auto& [name, folder] : kRegistryFolders) {
                (void)RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                                     static_cast<DWORD>((wcslen(folder) + 1) * sizeof(wchar_t)));
            }
        }
    }
    // Removes all of Software\KorvaneGen, not just the Folders key planted below it, so nothing
    // worth keeping may be stored there.
    ~PlantedRegistryFolders()
    {
        (void)RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KorvaneGen");
        (void)RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KorvaneGen");
    }
};

TEST(GeneratedRuleFiles, EveryLineIsAccountedForAndOnlyUnderstoodEntriesAct)
{
    // Must outlive the loop, because the whole loads in Check and in Shorten read these values.
    const PlantedRegistryFolders planted;
    const std::uint64_t first = FromEnvironment("KORVANE_GEN_SEED", 1);
    const std::uint64_t count = FromEnvironment("KORVANE_GEN_COUNT", 2000);
    // At least 1, as it is a divisor below.
    const std::uint64_t loadEvery = std::max<std::uint64_t>(1, FromEnvironment("KORVANE_GEN_LOAD_EVERY", 100));
    std::uint64_t failures = 0;
    for (std::uint64_t seed = first; seed < first + count && failures < 5; ++seed) {
        // Tied to the seed, not to its place in the run, so a seed run alone with the same
        // KORVANE_GEN_LOAD_EVERY gets the same checks. With the defaults the seeds 100, 200 and so
        // on to 2000 are loaded, twenty files in all.
        const bool thorough = seed % loadEvery == 0;  // a load (about 0.1 s) is slower than a parse
        const GeneratedFile file = Generate(seed);
        if (const std::optional<std::string> failure = Check(file, thorough)) {
            ++failures;
            const GeneratedFile shortened = Shorten(file, thorough);
            ADD_FAILURE() << "seed " << seed << ": " << *failure << " (shortened: " << Check(shortened, thorough).value_or("")
                          << ")\n"
                          << Printable(shortened.ModelText()) << "(\\uE000: bytes that are not UTF-8 there)";
        }
    }
    std::printf("%llu rule files from seed %llu\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(first));
}

}  // namespace
