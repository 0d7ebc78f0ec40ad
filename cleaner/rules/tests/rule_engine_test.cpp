// The rule engine on a small rule file that uses every key and flag, against
// a seeded tree and registry in the sandbox.
#include "../../files/name_mask.h"
#include "../../files/walk_progress.h"
#include "../rule_file.h"
#include "../rule_registry.h"
#include "../rule_run.h"
#include "../registry_backup.h"
#include "../rule_set.h"

#include <shlobj.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <numeric>

#include <algorithm>
#include <map>

#include "../../../tests/generated_random.h"
#include "../../../tests/test_support.h"
#include "../../files/tests/swap_after_listing.h"

namespace {

// Two questions are asked of masks here: whether one fits a given name, and whether it fits any
// name at all. The second decides elsewhere how dangerous a FileKey is, since a mask that takes
// every name is refused in places where a specific one is allowed.
TEST(NameMasks, MatchTheWholeNameWithoutRegardToCase)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* mask;
        bool matches;
    };
    // The rows pin the borders of matching. A mask without a wildcard must equal the whole name,
    // so LOG takes neither LOG.old nor app.log. The mask *.* also takes noext, which has no dot at
    // all. Each ? stands for exactly one character, so data_? takes data_1 but not data_12. Three
    // a's in *a*a*a need three in the name, so aa fails, and letter case is ignored for accented
    // letters too.
    const Case cases[] = {
        {L"LOG", L"LOG", true},         {L"log", L"LOG", true},          {L"LOG.old", L"LOG", false},
        {L"app.log", L"LOG", false},    {L"x.log", L"*.log", true},      {L"X.LOG", L"*.log", true},
        {L"x.log.bak", L"*.log", false}, {L"noext", L"*.*", true},       {L"a.b", L"*.*", true},
        {L"noext", L"*", true},         {L"data_1", L"data_?", true},    {L"data_12", L"data_?", false},
        {L"abXc", L"a*c", true},        {L"abcd", L"a*c", false},        {L"f_0001", L"f_*", true},
        {L"aaa", L"*a*a*a", true},      {L"aa", L"*a*a*a", false},       {L"\u00c9t\u00e9.tmp", L"\u00e9T\u00c9.*", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << testing::PrintToString(std::wstring(c.name)) << " "
                                                          << testing::PrintToString(std::wstring(c.mask));
    }
    // These forms look different but exclude no name. The mask ?* asks for one character, which a
    // name has in any case, and *?.* adds a dot that, as with *.*, a name need not hold. A form
    // missed here would pass as specific and could empty a protected folder.
    for (const wchar_t* every : {L"*", L"*.*", L"?*", L"*?.*", L"**"}) {
        EXPECT_TRUE(MatchesEveryName(every)) << testing::PrintToString(std::wstring(every));
    }
    for (const wchar_t* specific : {L"*.log", L"setup*.txt", L"?", L"??.?", L"LOG"}) {
        EXPECT_FALSE(MatchesEveryName(specific)) << testing::PrintToString(std::wstring(specific));
    }
}

TEST(RuleFileParsing, EveryKeyWithItsLineAndWhatCannotBeUsed)
{
    // The numbers at the right are what the expectations below compare with, so inserting or
    // removing a line means renumbering all that follow. The first part ends its lines with CR LF
    // and the second with LF alone; both must count as one line each.
    const RuleFile file = ParseRuleFile(
        L"; a comment\r\n"                                           // 1
        L"Stray=before any entry\r\n"                                // 2
        L"[Chrome Cache *]\r\n"                                      // 3
        L"LangSecRef=3029\r\n"                                       // 4
        L"Detect=HKCU\\Software\\Google\\Chrome\r\n"                 // 5
        L"DetectFile2=%LocalAppData%\\Google\\Chrome*\r\n"           // 6
        L"SpecialDetect=DET_FIREFOX\r\n"                             // 7
        L"DetectOS=6.1|\r\n"                                         // 8
        L"Default=True\r\n"                                          // 9
        L"Warning=Logs you out.\r\n"                                 // 10
        L"FileKey1=%LocalAppData%\\Cache|*.*\r\n"                    // 11
        L"FileKey7=%Temp%|a*.tmp;b.log|RECURSE\r\n"                  // 12
        L"filekey3=%Temp%\\x|*|removeself\r\n"                       // 13
        L"FileKey4=%Temp%\\nopipe\r\n"                               // 14
        L"FileKey5=%Temp%|*.tmp|DEEP\r\n"                            // 15
        L"RegKey1=HKCU\\Software\\App\r\n"                           // 16
        L"RegKey2=HKCU\\Software\\App|Recent\r\n"                    // 17
        L"ExcludeKey1=FILE|%Temp%\\|keep.db;keep.log\r\n"            // 18
        L"ExcludeKey2=PATH|%Temp%\\Cache\\|*.idx\r\n"                // 19
        L"ExcludeKey3=REG|HKCU\\Software\\App\\Keep\r\n"             // 20
        L"ExcludeKey4=DIR|%Temp%\r\n"                                // 21
        L"Colour=blue\r\n"                                           // 22
        L"LangSecRef1=3021\r\n"                                      // 23
        L"no equals sign here\r\n"                                   // 24
        L"\r\n"                                                      // 25
        L"[Games Entry *]\n"                                         // 26
        L"LangSecRef=3021\n"                                         // 27
        L"Section=Games\n"                                           // 28
        L"[Chrome Cache *]\n"                                        // 29
        L"FileKey1=%Temp%|*.tmp\n"                                   // 30
        L"[Numbered *]\n"                                            // 31
        L"LangSecRef=4242\n");                                       // 32
    ASSERT_EQ(file.entries.size(), 3u);
    const RuleEntry& chrome = file.entries[0];
    EXPECT_EQ(chrome.name, L"Chrome Cache *");
    EXPECT_EQ(chrome.line, 3u);
    // The group is not written in the entry. The parser turns the number 3029 from LangSecRef into
    // this text, while the last entry's 4242 has no text and stays a number.
    EXPECT_EQ(chrome.group, L"Google Chrome");
    EXPECT_EQ(chrome.warning, L"Logs you out.");
    ASSERT_EQ(chrome.detectKeys.size(), 1u);
    EXPECT_EQ(chrome.detectKeys[0].line, 5u);
    ASSERT_EQ(chrome.detectFiles.size(), 2u);
    EXPECT_EQ(chrome.detectFiles[1].path, L"%AppData%\\Mozilla\\Firefox");
    // DetectOS is a range with a bar between its ends. In 6.1| the part before the bar is the
    // minimum and the empty part after it means that there is no maximum, which is an absent value
    // and not version zero.
    EXPECT_EQ(chrome.minimumWindows, (WindowsVersion{6, 1}));
    EXPECT_FALSE(chrome.maximumWindows.has_value());
    ASSERT_EQ(chrome.fileKeys.size(), 3u);
    EXPECT_EQ(chrome.fileKeys[1].line, 12u);
    EXPECT_EQ(chrome.fileKeys[1].masks, (std::vector<std::wstring>{L"a*.tmp", L"b.log"}));
    EXPECT_EQ(chrome.fileKeys[1].depth, FileKeyRule::Depth::Recurse);
    EXPECT_EQ(chrome.fileKeys[2].depth, FileKeyRule::Depth::RemoveSelf);
    // Both RegKey lines name the same key. The first has no bar and means the whole key, the
    // second names the single value Recent, so the value field tells the two kinds of delete
    // apart.
    ASSERT_EQ(chrome.regKeys.size(), 2u);
    EXPECT_EQ(chrome.regKeys[1].value, L"Recent");
    // The DIR line is the fourth exclusion written and is not among these: its kind is unknown. It
    // is reported as skipped instead of being taken for one of the three known kinds.
    ASSERT_EQ(chrome.excludes.size(), 3u);
    EXPECT_EQ(chrome.excludes[0].kind, ExcludeRule::Kind::File);
    EXPECT_EQ(chrome.excludes[0].names, (std::vector<std::wstring>{L"keep.db", L"keep.log"}));
    EXPECT_EQ(chrome.excludes[1].kind, ExcludeRule::Kind::Path);
    EXPECT_EQ(chrome.excludes[2].kind, ExcludeRule::Kind::Reg);
    EXPECT_EQ(chrome.skippedKeys, 6u);
    EXPECT_EQ(file.entries[1].group, L"Games") << "a Section names the group";
    EXPECT_EQ(file.entries[2].group, L"4242") << "an unknown LangSecRef is its number";

    // Only the line numbers are gathered for the comparison, but each reason must also hold some
    // text, since a skipped line is shown to the user with its reason.
    std::vector<unsigned> skippedLines;
    for (const SkippedLine& line : file.skipped) {
        skippedLines.push_back(line.line);
        EXPECT_FALSE(line.reason.empty());
    }
    EXPECT_EQ(skippedLines, (std::vector<unsigned>{2, 14, 15, 21, 22, 23, 24, 29, 30}));
    // The value kNoEntry marks a line that belongs to no usable entry. It has to differ from 0,
    // because 0 is the index of the first entry, as the next check shows.
    EXPECT_EQ(file.skipped[0].entry, SkippedLine::kNoEntry);
    EXPECT_EQ(file.skipped[1].entry, 0u);
    EXPECT_EQ(file.skipped[1].text, L"FileKey4=%Temp%\\nopipe");
    EXPECT_NE(file.skipped[1].reason.find(L"|"), std::wstring::npos) << "says what is missing";
    EXPECT_EQ(file.skipped[7].entry, SkippedLine::kNoEntry) << "a duplicate entry is skipped whole";
    EXPECT_EQ(file.skipped[8].entry, SkippedLine::kNoEntry) << "with its keys, each reported";
}

// The same two lines are written as bytes in three ways and must decode to the same text. The
// accented letter is what makes the test tell: plain ASCII would come out right even if the UTF-8
// bytes were widened one by one.
TEST(RuleFileParsing, ReadsUtf16AndUtf8WithOrWithoutMark)
{
    const std::wstring expected = L"[Caf\u00e9 *]\nFileKey1=C:\\x|*.log\n";
    const std::string utf8 = "[Caf\xC3\xA9 *]\nFileKey1=C:\\x|*.log\n";
    // The two bytes are the little-endian mark, so the loop below has to write the low byte of
    // each unit first. With the halves the other way round the mark and the text would contradict
    // each other.
    std::string utf16 = "\xFF\xFE";
    for (const wchar_t c : expected) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(DecodeRuleText(utf8), expected);
    EXPECT_EQ(DecodeRuleText("\xEF\xBB\xBF" + utf8), expected);
    EXPECT_EQ(DecodeRuleText(utf16), expected);
}

// Every path a rule names is made absolute exactly as the platform makes it:
// generated paths of plain and hostile segments (".", "..", trailing dots and
// blanks, device names, doubled or forward separators), each against the
// platform's own GetFullPathNameW.
TEST(RulePaths, AbsolutePathsAreThePlatformsFullPaths)
{
    // The empty segment gives doubled separators once one is added after it. Names such as lpt and
    // x~1 only resemble special ones and have to pass unchanged, while CON or nul.txt are names
    // the platform may treat as devices. Wildcards are here since a rule's path may hold them
    // before it is resolved.
    const wchar_t* const segments[] = {L"Vendor", L"App Data", L"cache", L".", L"..", L"name.", L"name ", L"a.b",
                                       L"CON", L"nul.txt", L"com7", L"COM0", L"lpt1.log", L"lpt", L"conin$",
                                       L"aux ", L"x~1", L"\u00e9t\u00e9", L"", L" ", L"...", L"*", L"?.tmp"};
    GeneratedRandom random(1);
    // The expected value is not written down but asked of the platform in each round, so the test
    // holds for whatever combination is generated. On failure the round number and the path are
    // printed, which is enough to repeat the case by hand.
    for (int round = 0; round < 20000; ++round) {
        std::wstring path = random.OneIn(2) ? L"C:\\" : L"D:/";
        // The count may come out as zero, which leaves the bare drive root as a case of its own.
        // Each segment is followed by a separator of either kind, so the path always ends in one
        // at this point.
        for (std::size_t count = random.Below(6); count > 0; --count) {
            path += random.Pick(segments);
            path += random.OneIn(6) ? L"/" : L"\\";
        }
        if (random.OneIn(2) && path.size() > 3) {
            path.pop_back();
        }
        // The buffer has the size of the longest path the platform handles, far more than six
        // short parts need. So the call returns the length of the result, not the size of a larger
        // buffer it would want.
        std::wstring model(32768, L'\0');
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(model.size()), model.data(), nullptr);
        ASSERT_GT(length, 0u) << "round " << round;
        model.resize(length);
        // The platform's answer is brought to the form the rule engine uses: the extended prefix
        // in front and no separator at the end. The prefix goes in after the call, since
        // GetFullPathNameW must see the path as a rule would write it.
        model.insert(0, L"\\\\?\\");
        while (model.size() > 7 && model.back() == L'\\') {
            model.pop_back();
        }
        const std::optional<std::wstring> made = AbsoluteExtendedPath(path);
        // This has to stop the test and not just record a failure, because the next line reads the
        // optional's value.
        ASSERT_TRUE(made.has_value()) << "round " << round << ": " << Narrow(path);
        EXPECT_EQ(Narrow(*made), Narrow(model)) << "round " << round << ": " << Narrow(path);
    }
    EXPECT_FALSE(AbsoluteExtendedPath(L"relative\\cache"));
    EXPECT_FALSE(AbsoluteExtendedPath(L"\\\\.\\C:\\cache"));
}

// Detection answers from folder listings where that is cheaper: whatever it
// answers must be what the platform says of each path. A generated tree, and
// DetectFile paths into it (in any case, through files, below absent folders,
// in 8.3 form, wildcarded), each entry's verdict against the platform's.
TEST(RulePaths, DetectionSaysWhatThePlatformSays)
{
    const std::wstring root = L"C:\\rules-detect";
    // A run that was broken off may have left its tree here. Old files would not make the verdicts
    // wrong, but the generated tree would no longer be the same in each run.
    DeleteTree(root);
    GeneratedRandom random(7);
    const wchar_t* const names[] = {L"Vendor", L"App", L"bin", L"Cache", L"data.db", L"x", L"Long Folder Name"};
    // The root is in the list from the start, so picking a random element is valid in the first
    // round. Files are added as well as folders, which lets later paths lead through a file.
    std::vector<std::wstring> made = {root};
    CreateFolder(root);
    // There are sixty attempts, not sixty entries: a parent that turned out to be a file, or a
    // name that is already taken, makes the round do nothing. The digit from 0 to 3 after each
    // name makes such collisions rare enough for the tree to grow but lets siblings share a stem.
    for (int i = 0; i < 60; ++i) {
        const std::wstring parent = made[random.Below(made.size())];
        const std::wstring path = parent + L"\\" + random.Pick(names) + std::to_wstring(random.Below(4));
        if ((Attributes(parent) & FILE_ATTRIBUTE_DIRECTORY) && !PathExists(path)) {
            if (random.OneIn(3)) {
                WriteFileBytes(path, "x");
            } else {
                CreateFolder(path);
            }
            made.push_back(path);
        }
    }
    std::vector<std::wstring> asked;
    // Each question starts from a path that exists and most kinds then damage or rewrite it. The
    // results are thus a mix of present and absent paths, where freely invented ones would nearly
    // all be absent.
    for (int i = 0; i < 400; ++i) {
        std::wstring path = made[random.Below(made.size())];
        switch (random.Below(6)) {
        // One missing name at the end. When the path picked is a file, this asks for something
        // below a file, which must be absent too.
        case 0:
            path += L"\\absent" + std::to_wstring(random.Below(3));
            break;
        // Here the parent itself is missing, so there is no folder to list and the answer has to
        // come from that failure.
        case 1:
            path += L"\\absent\\" + std::wstring(random.Pick(names));
            break;
        case 2:
            // Each letter is changed on its own, the drive letter included, so a comparison of
            // stored names that respects case would fail here while the platform still finds the
            // path.
            std::transform(path.begin(), path.end(), path.begin(), [&](wchar_t c) {
                return random.OneIn(2) ? static_cast<wchar_t>(std::towupper(c)) : static_cast<wchar_t>(std::towlower(c));
            });
            break;
        case 3: {
            wchar_t shortPath[MAX_PATH] = {};
            // A volume may hold no short names, and the call may then give back the long path. A
            // failed call leaves the path as it was, so the case turns into a plain existing path
            // and stays valid.
            if (GetShortPathNameW(path.c_str(), shortPath, MAX_PATH) > 0) {
                path = shortPath;
            }
            break;
        }
        case 4:
            // The last name is replaced by a star and one digit, so a path ending in \App2 may
            // become one ending in \*3. It then matches whatever in the same parent ends in that
            // digit, be it a file or a folder.
            path = path.substr(0, path.rfind(L'\\') + 1) + L"*" + std::to_wstring(random.Below(4));
            break;
        default:
            break;
        }
        asked.push_back(path);
    }
    std::wstring text;
    // Each entry carries its index in its name. This keeps the names apart even when the same path
    // is asked twice, since a repeated entry name is skipped whole and the count check below would
    // fail. It also makes entry i the answer to question i.
    for (std::size_t i = 0; i < asked.size(); ++i) {
        text += L"[Detect " + std::to_wstring(i) + L" *]\r\nDetectFile=" + asked[i] + L"\r\n";
    }
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    ASSERT_EQ(set->entries.size(), asked.size());
    // The model: a plain path exists as the platform says; a wildcard
    // matches a long name the parent lists (8.3 names are not matched).
    const auto matches = [](const wchar_t* name, const wchar_t* mask, const auto& self) -> bool {
        // When the mask is used up the name must be too, or else *1 would accept App12 after
        // matching the 1.
        if (*mask == L'\0') {
            return *name == L'\0';
        }
        // A star either stands for nothing, and the mask moves on, or takes one character of the
        // name and stays. For App2 and *2 the star takes A, p and p, then gives way and 2 meets 2.
        // The lambda gets itself as an argument because it cannot name itself.
        if (*mask == L'*') {
            return self(name, mask + 1, self) || (*name != L'\0' && self(name + 1, mask, self));
        }
        // A question mark gets no special treatment here, which is enough because the generated
        // masks hold stars alone. Adding ? to the generator means adding it here as well.
        return *name != L'\0' && std::towupper(*name) == std::towupper(*mask) && self(name + 1, mask + 1, self);
    };
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::wstring& path = asked[i];
        bool exists = false;
        if (path.find(L'*') == std::wstring::npos) {
            // Whatever has attributes exists, so a DetectFile is satisfied by a file as well as by
            // a folder.
            exists = Attributes(path) != INVALID_FILE_ATTRIBUTES;
        } else {
            const std::wstring parent = path.substr(0, path.rfind(L'\\'));
            // The mask is the part after the parent and its separator, hence the size plus one.
            // One matching name settles it, and an empty listing leaves the answer at absent.
            for (const std::wstring& name : FolderEntries(parent)) {
                exists = exists || matches(name.c_str(), path.substr(parent.size() + 1).c_str(), matches);
            }
        }
        EXPECT_EQ(set->entries[i].detected, exists) << Narrow(path);
    }
    DeleteTree(root);
}

TEST(SafetyRules, WhereAFileKeyMayAct)
{
    using Depth = FileKeyRule::Depth;
    // The mixed list pairs a specific mask with ?*, which takes every name. One such mask must be
    // enough to make the whole list count as unlimited.
    const std::vector<std::wstring> every = {L"*.*"}, specific = {L"*.log", L"setup*.txt"}, mixed = {L"*.log", L"?*"};
    struct Case {
        FolderVerdict verdict;
        Depth depth;
        // A pointer to one of the three lists above, so the table can share them; they have to
        // outlive the table, which they do as locals declared before it.
        const std::vector<std::wstring>* masks;
        bool refused;
    };
    // Refusal depends on three things at once. A protected folder may lose files of specific
    // masks, but not by recursion or with its own removal. A folder that only holds a protected
    // one may even be emptied of its files, since without recursion the folder below is not
    // reached. Another account's folder is refused even in the mildest form.
    const Case cases[] = {
        {FolderVerdict::Allowed, Depth::RemoveSelf, &every, false},
        {FolderVerdict::Protected, Depth::Folder, &specific, false},
        {FolderVerdict::Protected, Depth::Folder, &every, true},
        {FolderVerdict::Protected, Depth::Folder, &mixed, true},
        {FolderVerdict::Protected, Depth::Recurse, &specific, true},
        {FolderVerdict::Protected, Depth::RemoveSelf, &specific, true},
        {FolderVerdict::VolumeRoot, Depth::Folder, &specific, false},
        {FolderVerdict::VolumeRoot, Depth::Folder, &every, true},
        {FolderVerdict::VolumeRoot, Depth::Recurse, &specific, true},
        {FolderVerdict::HoldsProtected, Depth::Folder, &every, false},
        {FolderVerdict::HoldsProtected, Depth::Recurse, &specific, true},
        {FolderVerdict::HoldsProtected, Depth::RemoveSelf, &specific, true},
        {FolderVerdict::OtherAccount, Depth::Folder, &specific, true},
    };
    for (const Case& c : cases) {
        // The function answers with a text for a refusal and with a null pointer for consent, so
        // the comparison with nullptr turns it into the yes or no of the table. The printed
        // numbers identify the failing row.
        EXPECT_EQ(FileKeyRefusal(c.verdict, c.depth, *c.masks) != nullptr, c.refused)
            << static_cast<int>(c.verdict) << " " << static_cast<int>(c.depth) << " " << c.masks->size();
    }
}

// The protected keys by containment, on the key's identity in either view:
// a RegKey is refused when it is one or holds one; a |VALUE delete when its
// key is one, or lies below HKLM\SYSTEM, Winlogon or ProfileList.
TEST(SafetyRules, RegistryKeysNoRuleDeletesWhole)
{
    constexpr KeyVerdict A = KeyVerdict::Allowed, P = KeyVerdict::Protected, H = KeyVerdict::HoldsProtected;
    // The two answers are kept apart because they can differ either way: a key may be too
    // important to delete whole and still lose one value, and a key may be deletable whole by its
    // verdict while its values are out of bounds.
    struct Case {
        const wchar_t* key;
        KeyVerdict verdict;
        bool valuesMayGo;
    };
    // Explorer shows the first difference: it holds User Shell Folders, so it cannot go whole, yet
    // a value of it may. Winlogon\Notify shows the other: its verdict is Allowed but no value may
    // go. The list of classes is protected as CLSID, a single class below it is not. Long root
    // names, lower case, a trailing backslash and WOW6432Node must not change any verdict.
    const Case cases[] = {
        {L"HKCU", P, false},
        {L"HKCU\\Software", P, false},
        {L"HKEY_CURRENT_USER\\Software\\", P, false},
        {L"HKLM\\Software\\Microsoft", P, false},
        {L"HKCU\\Software\\Microsoft\\Windows", P, false},
        {L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion", P, false},
        {L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", P, false},
        {L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer", H, true},
        {L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", P, false},
        {L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs", A, true},
        {L"HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion", P, false},
        {L"HKLM\\SOFTWARE\\Microsoft\\Windows NT", P, false},
        {L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", P, false},
        {L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify", A, false},
        {L"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-18", A, false},
        {L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", A, true},
        {L"HKCU\\Software\\Microsoft\\Cryptography", P, false},
        {L"HKCU\\Software\\Classes", P, false},
        {L"HKLM\\SOFTWARE\\Classes\\CLSID", P, false},
        {L"HKLM\\SOFTWARE\\Classes\\CLSID\\{0A0B0C0D-0000-0000-0000-000000000000}", A, true},
        {L"HKLM\\SOFTWARE\\Classes\\Wow6432Node\\CLSID", P, false},
        {L"HKCR\\.txt", P, false},
        {L"HKCR\\CLSID", P, false},
        {L"HKCR\\Applications\\game.exe", A, true},
        {L"HKU\\S-1-5-21-1-2-3-1001_Classes\\CLSID", P, false},
        {L"HKCU\\Software\\Policies", P, false},
        {L"HKLM\\Software\\WOW6432Node", P, false},
        {L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\X", P, false},
        {L"hklm\\system\\Setup", P, false},
        {L"HKLM\\SAM\\Domains", P, false},
        {L"HKCC\\Software\\Fonts", P, false},
        {L"HKU\\S-1-5-21-1", P, false},
        {L"HKU\\S-1-5-21-1\\Software", P, false},
        {L"HKU\\S-1-5-21-1\\Software\\Microsoft\\Windows NT", P, false},
        {L"HKCU\\Software\\Valve\\Steam\\Cache", A, true},
        {L"HKLM\\Software\\Game\\Logs", A, true},
        {L"HKU\\S-1-5-21-1\\Software\\App\\MRU", A, true},
        {L"HKCU\\Software\\Microsoft\\Paint\\Recent", A, true},
    };
    for (const Case& c : cases) {
        // The keys go through the same parser as those of a rule file, so the table also checks
        // that each spelling is brought to one identity before it is judged.
        const std::optional<RegistryPath> path = ParseRegistryPath(c.key);
        ASSERT_TRUE(path.has_value()) << Narrow(c.key);
        EXPECT_EQ(JudgeRegistryKey(*path), c.verdict) << Narrow(c.key);
        EXPECT_EQ(ValuesMayBeDeleted(*path), c.valuesMayGo) << Narrow(c.key);
    }
    // The kernel's names of keys, as a walk meets them below a key.
    const std::pair<const wchar_t*, KeyVerdict> names[] = {
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", P},
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft", P},
        {L"\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000\\Software\\Classes\\CLSID", P},
        {L"\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000_Classes\\CLSID", P},
        {L"\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000", P},
        {L"\\REGISTRY\\MACHINE\\SYSTEM\\Anything", P},
        {L"\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000\\Software\\App\\Cache", A},
    };
    // The kernel knows no HKCU: a user's keys lie under \REGISTRY\USER and the account's SID, and
    // the user's classes have a second root whose name ends in _Classes. Both roads to CLSID have
    // to be recognised, or a walk could delete below a key what the rule's own spelling would have
    // been refused.
    for (const auto& [name, verdict] : names) {
        EXPECT_EQ(JudgeKeyName(name), verdict) << Narrow(name);
    }
    // An unknown root and a path with no root give no value. Such a line cannot be judged, so it
    // must not become a key under some default root.
    EXPECT_FALSE(ParseRegistryPath(L"HKXX\\Software\\App").has_value());
    EXPECT_FALSE(ParseRegistryPath(L"Software\\App").has_value());
}

// Keys a rule names that protect nothing of the machine's are refused when
// the set loads, as written (with "..", variables and every protected folder).
TEST(SafetyRules, HostileFileKeysAreSkippedWhenTheSetLoads)
{
    const std::wstring text = L"[Hostile *]\n"
                              L"FileKey1=%WinDir%|*.*\n"
                              L"FileKey2=%WinDir%\\System32|*|RECURSE\n"
                              L"FileKey3=%SystemDrive%\\|*.log|RECURSE\n"
                              L"FileKey4=%SystemDrive%|?*\n"
                              L"FileKey5=%ProgramFiles%|*.*|REMOVESELF\n"
                              L"FileKey6=%ProgramData%|*.*\n"
                              L"FileKey7=%UserProfile%|*.*\n"
                              L"FileKey8=%LocalAppData%\\..\\..|*.*\n"
                              L"FileKey9=%LocalAppData%\\..|*.tmp|RECURSE\n"
                              L"FileKey10=%Documents%|*.*\n"
                              L"FileKey11=%UserProfile%\\..|*.log|RECURSE\n"
                              L"FileKey12=%WinDir%\\System32\\..\\..|*.*\n"
                              L"FileKey13=C:/Windows/|*\n"
                              L"FileKey14=%LocalLowAppData%|*.*\n"
                              L"FileKey15=%AppData%|*.*|RECURSE\n"
                              L"FileKey16=%Pictures%|*.*\n"
                              L"FileKey17=relative\\folder|*.tmp\n"
                              L"FileKey20=%WinDir%|*.log\n"
                              L"FileKey21=%UserProfile%|*.log\n"
                              L"FileKey22=%WinDir%\\Temp|*.*|RECURSE\n"
                              L"RegKey1=HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\n"
                              L"RegKey2=HKCU\\Software\\Microsoft\\Windows\\CurrentVersion|SomeValue\n"
                              L"RegKey3=HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer|SomeValue\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    ASSERT_EQ(set->entries.size(), 1u);
    std::vector<unsigned> skipped;
    for (const SkippedLine& line : set->skipped) {
        skipped.push_back(line.line);
        EXPECT_FALSE(line.text.empty());
        EXPECT_EQ(line.reason.rfind(line.line == 18 ? L"not an absolute" : L"refused as unsafe", 0), 0u)
            << line.line << testing::PrintToString(line.reason);
    }
    EXPECT_EQ(skipped, (std::vector<unsigned>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 22, 23}));
    EXPECT_EQ(set->entries[0].fileKeys.size(), 3u) << "specific masks in protected folders stay";
    EXPECT_EQ(set->entries[0].regKeys.size(), 1u) << "a single value of a key above a protected one may be named";
}

// An empty name creates the key alone, which the fixture uses for keys that only need to exist.
// Missing parents are made as well. A failed ASSERT in a helper like this one returns from the
// helper, not from the test that called it.
void SetValue(REGSAM view, const std::wstring& key, const std::wstring& name)
{
    UniqueHkey handle;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              handle.put(), nullptr),
              ERROR_SUCCESS);
    if (!name.empty()) {
        // All values made here hold the number 1. The test with a NUL in a value name depends on
        // that to tell this value from its own, which holds 2.
        const DWORD data = 1;
        ASSERT_EQ(RegSetValueExW(handle.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                 sizeof data),
                  ERROR_SUCCESS);
    }
}

// The view decides on which side of a 64-bit Windows the key is made. The same path in the other
// view is another key, so a caller that wants both has to call twice.
void CreateMachineKey(REGSAM view, const std::wstring& key)
{
    UniqueHkey handle;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              handle.put(), nullptr),
              ERROR_SUCCESS);
}

// Every file below a folder with its attributes and times; every registry
// value below a key. What a scan must leave exactly as it was.
struct Snapshot {
    // The tuple holds attributes, last write time, creation time and size, in that order. The time
    // of last access is not among them. Being a map, it is sorted by path, and the test of the
    // clean compares its keys with a list written in that same order.
    std::map<std::wstring, std::tuple<DWORD, ULONGLONG, ULONGLONG, ULONGLONG>> files;
    // A key is stored as its path and a value as the path, a bar and the name. The data of values
    // is not kept, so a change of data alone would not show in a comparison.
    std::vector<std::wstring> registry;
    bool operator==(const Snapshot&) const = default;
};

// The function adds to what the snapshot already holds and calls itself for each subfolder, so one
// object collects the whole tree. The folder passed in is not recorded itself, only what lies
// below it.
void SnapshotFolder(const std::wstring& folder, Snapshot& snapshot)
{
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    // A folder that does not exist adds nothing, so a snapshot of a missing tree is empty and no
    // error.
    if (!search) {
        return;
    }
    do {
        const std::wstring name = entry.cFileName;
        // The listing gives the folder itself and its parent as entries. Following them would make
        // the recursion run without end.
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::wstring path = folder + L"\\" + name;
        // The platform gives times and sizes in two halves of 32 bits. They are joined into one
        // number so that a comparison sees all of it, and the upper half is widened before the
        // shift or its bits would be lost.
        auto time = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        snapshot.files[path] = {entry.dwFileAttributes, time(entry.ftLastWriteTime), time(entry.ftCreationTime),
                                (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow};
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            SnapshotFolder(path, snapshot);
        }
    } while (FindNextFileW(search.get(), &entry));
}

// The order in which things are added is part of the result: first the key, then its values, then
// each subkey with all that belongs to it. The expected lists in the tests are written in this
// order, so changing it here breaks them.
void SnapshotKey(const std::wstring& key, Snapshot& snapshot)
{
    UniqueHkey handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put()) != ERROR_SUCCESS) {
        return;
    }
    snapshot.registry.push_back(key);
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites the length with that of the name it found, so it has to be set anew
        // in each round. Otherwise a short name would leave too little room for a longer one after
        // it.
        DWORD length = 256;
        if (RegEnumValueW(handle.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        snapshot.registry.push_back(key + L"|" + name);
    }
    // Each call of the function has its own name buffer, so the recursion does not disturb this
    // loop. The index stays valid because nothing is deleted during the enumeration.
    for (DWORD i = 0; RegEnumKeyW(handle.get(), i, name, 256) == ERROR_SUCCESS; ++i) {
        SnapshotKey(key + L"\\" + name, snapshot);
    }
}

const std::wstring kTestKey = L"Software\\KorvaneRulesTest";

class RuleEngine : public ::testing::Test {
protected:
    // The folder lies in the user's local data, and the rules name it through %LocalAppData%, so
    // it must be the same place that this variable leads to. An entry below it is allowed to be
    // cleaned, while the local data folder itself is protected.
    const std::wstring root_ = KnownFolder(FOLDERID_LocalAppData) + L"\\KorvaneRulesTest";

    void SetUp() override
    {
        // A test that crashed has not cleaned up, and its leftovers would change the exact sums
        // checked below. The call is virtual, so for a derived fixture it removes that fixture's
        // keys too.
        TearDown();
        // One FileKey reaches the folder through this variable in place of %LocalAppData%. It
        // therefore checks that a rule may use any variable of the environment and not just the
        // known folders.
        SetEnvironmentVariableW(L"KORVANE_RULES_TEST", root_.c_str());
        // The sizes let a wrong sum point to its cause. Those of Beta double from 1000 up to
        // 16000, so each total stands for one set of files: 3000 can only be a.txt and b.txt. A
        // file added here changes the totals in several tests.
        for (const auto& [path, size] : std::initializer_list<std::pair<const wchar_t*, unsigned>>{
                 {L"Alpha\\Cache\\f_1", 100}, {L"Alpha\\Cache\\f_2.bin", 200}, {L"Alpha\\Cache\\index.db", 50},
                 {L"Alpha\\Cache\\sub\\deep", 400}, {L"Alpha\\app.log", 10}, {L"Alpha\\LOG", 20},
                 {L"Alpha\\LOG.old", 40}, {L"Alpha\\notes.txt", 80},
                 {L"Beta\\Logs\\a.txt", 1000}, {L"Beta\\Logs\\x\\b.txt", 2000}, {L"Beta\\Logs\\keep\\c.txt", 4000},
                 {L"Beta\\Logs\\keep\\deeper\\d.txt", 8000}, {L"Beta\\Logs\\x\\e.bin", 16000},
                 {L"Gamma\\v1\\Shaders\\s1", 3}, {L"Gamma\\v1\\Shaders\\nested\\s2", 5},
                 {L"Gamma\\v2\\Other\\o", 7}, {L"Missing\\m", 9}}) {
            const std::wstring file = root_ + L"\\" + path;
            // The call makes all missing folders on the way, where CreateDirectoryW would want
            // each parent to exist. That a folder is there already, as for the second file in it,
            // is an error it returns and which does not matter.
            SHCreateDirectoryExW(nullptr, file.substr(0, file.rfind(L'\\')).c_str(), nullptr);
            CreateFileOfSize(file, size);
        }
        // A folder tree without any file. Removing it frees no bytes, so it appears in no figure,
        // and only the comparison of what is left after the clean shows whether REMOVESELF dealt
        // with it.
        SHCreateDirectoryExW(nullptr, (root_ + L"\\Gamma\\v2\\Shaders\\empty").c_str(), nullptr);
        // Windows refuses to delete a file that is read-only, so the clean gets Beta's first 1000
        // bytes only if it can deal with the attribute.
        SetFileAttributesW((root_ + L"\\Beta\\Logs\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        // The second name leads to the same data as f_1 and matches *.log in a folder that Alpha
        // also cleans. Its 100 bytes must be counted once, for deleting one name of two would free
        // nothing by itself.
        ASSERT_TRUE(CreateHardLinkW((root_ + L"\\Alpha\\hard.log").c_str(), (root_ + L"\\Alpha\\Cache\\f_1").c_str(), nullptr))
            << GetLastError();

        SetValue(0, kTestKey + L"\\Alpha", L"");
        // Delta has two values of its own and two subkeys with one value each. One of the subkeys
        // is excluded by the rule, so the key can be emptied in part but not removed.
        SetValue(0, kTestKey + L"\\Delta", L"v1");
        SetValue(0, kTestKey + L"\\Delta", L"v2");
        SetValue(0, kTestKey + L"\\Delta\\Sub", L"s");
        SetValue(0, kTestKey + L"\\Delta\\Keep", L"k");
        SetValue(0, kTestKey + L"\\Values", L"Recent");
        SetValue(0, kTestKey + L"\\Values", L"Other");
        // Each of these keys exists in one view alone. An entry that detects one of them is found
        // only if both views are searched.
        CreateMachineKey(KEY_WOW64_64KEY, L"Software\\KorvaneRulesTest64");
        CreateMachineKey(KEY_WOW64_32KEY, L"Software\\KorvaneRulesTest32");
    }

    // This also runs before each test, when most of what it names is absent, so the registry calls
    // may fail and their results are dropped. The folder of restore files goes as well, since
    // tests check that it is empty.
    void TearDown() override
    {
        DeleteTree(root_);
        DeleteTree(KnownFolder(FOLDERID_LocalAppData) + L"\\Korvane\\Registry backups");
        (void)RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey.c_str());
        // The call takes the view as an argument, so each key is deleted on the side where it was
        // made. It deletes a key with its values but not one that has subkeys.
        for (const auto& [view, key] : {std::pair{KEY_WOW64_64KEY, L"Software\\KorvaneRulesTest64"},
                                        std::pair{KEY_WOW64_32KEY, L"Software\\KorvaneRulesTest32"}}) {
            (void)RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, view, 0);
        }
    }

    // The test's rule file: every key and flag, entries in this order.
    static std::unique_ptr<RuleSet> Load()
    {
        // The entries have the order of the enum Entry further down, and tests address them by it.
        // Alpha and Overlap name the same folder on purpose, and Missing and Old Windows share
        // another whose file must survive, because neither of them applies. The wildcards in Be?a
        // and in Gamma\*\Shaders stand in the middle of paths, where they have to be resolved
        // against existing folders.
        static const std::wstring text =
            L"[Alpha *]\n"
            L"LangSecRef=3021\n"
            L"Detect=HKCU\\Software\\KorvaneRulesTest\\Alpha\n"
            L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Alpha\\Cache|*.*\n"
            L"FileKey2=%KORVANE_RULES_TEST%\\Alpha|*.log;LOG\n"
            L"ExcludeKey1=FILE|%LocalAppData%\\KorvaneRulesTest\\Alpha\\Cache\\|index.db\n"
            L"[Beta *]\n"
            L"Section=Games\n"
            L"DetectFile=%LocalAppData%\\KorvaneRulesTest\\Be?a\n"
            L"Warning=Beta's logs help its support.\n"
            L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Beta\\Logs|*.txt|RECURSE\n"
            L"ExcludeKey1=PATH|%LocalAppData%\\KorvaneRulesTest\\Beta\\Logs\\keep\\|*.txt\n"
            L"[Gamma *]\n"
            L"DetectFile=%LocalAppData%\\KorvaneRulesTest\\*\\v1\\Shaders\n"
            L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Gamma\\*\\Shaders|*|REMOVESELF\n"
            L"[Delta *]\n"
            L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\Delta\n"
            L"RegKey2=HKCU\\Software\\KorvaneRulesTest\\Values|Recent\n"
            L"ExcludeKey1=REG|HKCU\\Software\\KorvaneRulesTest\\Delta\\Keep\n"
            L"[Overlap *]\n"
            L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Alpha\\Cache|f_?;*.bin;index.db\n"
            L"[Missing *]\n"
            L"DetectFile=%LocalAppData%\\KorvaneRulesTest\\NotInstalled\n"
            L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Missing|*\n"
            L"[Old Windows *]\n"
            L"DetectOS=|5.1\n"
            L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Missing|*\n"
            L"[Machine 64 *]\n"
            L"Detect=HKLM\\Software\\KorvaneRulesTest64\n"
            L"[Machine 32 *]\n"
            L"Detect=HKLM\\Software\\KorvaneRulesTest32\n";
        return LoadRuleSet({nullptr, &text});
    }

    // The figures come back in the order of the indices given, not in that of the rule file. A
    // call with kOverlap first has Overlap's figures at position 0. The sum over all entries is
    // returned separately, and only to a caller that passes a place for it.
    static std::vector<RuleFigures> Run(const RuleSet& set, std::vector<unsigned> indices, RuleMode mode,
                                        std::uint64_t* total = nullptr)
    {
        WalkProgress progress(0, WalkProgress::Counting::Measured, nullptr, nullptr);
        std::vector<RuleFigures> figures;
        const std::uint64_t bytes = RunRules(set, indices, mode, progress, figures);
        if (total != nullptr) {
            *total = bytes;
        }
        return figures;
    }

    // Files and registry go into one object, so a single comparison covers both halves of what a
    // scan could have changed.
    Snapshot Take() const
    {
        Snapshot snapshot;
        SnapshotFolder(root_, snapshot);
        SnapshotKey(kTestKey, snapshot);
        return snapshot;
    }
};

// The names are the positions of the entries in the text that Load holds. A new entry belongs at
// the end of both, since one put in between would shift all names after it.
enum Entry : unsigned { kAlpha, kBeta, kGamma, kDelta, kOverlap, kMissing, kOldWindows, kMachine64, kMachine32 };

TEST_F(RuleEngine, DetectionByFileRegistryInBothViewsAndWindowsVersion)
{
    const std::unique_ptr<RuleSet> set = Load();
    ASSERT_EQ(set->entries.size(), 9u);
    EXPECT_TRUE(set->skipped.empty());
    // Delta and Overlap have no detect line, which counts as detected. Missing names a folder that
    // is not there, and Old Windows allows nothing newer than 5.1. The last two are true although
    // each key exists in one view only.
    const bool expected[] = {true, true, true, true, true, false, false, true, true};
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(set->entries[i].detected, expected[i]) << testing::PrintToString(set->entries[i].name);
    }
    EXPECT_EQ(set->entries[kAlpha].group, L"Applications");
    EXPECT_EQ(set->entries[kBeta].group, L"Games");
    EXPECT_EQ(set->entries[kBeta].warning, L"Beta's logs help its support.");
}

TEST_F(RuleEngine, ScanGivesExactFiguresAndChangesNothing)
{
    const std::unique_ptr<RuleSet> set = Load();
    // The state is taken after the rules were loaded, so what is compared is the effect of the
    // scan alone and not that of the loading.
    const Snapshot before = Take();
    std::uint64_t total = 0;
    const std::vector<RuleFigures> figures =
        Run(*set, {kAlpha, kBeta, kGamma, kDelta, kOverlap, kMissing, kOldWindows}, RuleMode::Scan, &total);
    // Alpha: f_1 and f_2.bin (index.db excluded, sub not recursed), app.log
    // and LOG (whole names: not LOG.old), hard.log being f_1 again.
    EXPECT_EQ(figures[0].bytes, 100u + 200u + 10u + 20u);
    // The count agrees with the four sizes added above. With hard.log counted it would be five,
    // although the bytes could still be right.
    EXPECT_EQ(figures[0].files, 4u);
    // Beta: a.txt and x\b.txt; keep\ and all below it excluded.
    EXPECT_EQ(figures[1].bytes, 1000u + 2000u);
    EXPECT_EQ(figures[1].files, 2u);
    // The files s1 and nested\s2 below v1. The Shaders folder of v2 matches as well but holds only
    // an empty folder, so it adds nothing here.
    EXPECT_EQ(figures[2].bytes, 3u + 5u);
    // Delta: v1, v2, Sub and its value (Delta itself stays, holding Keep), and Values|Recent.
    EXPECT_EQ(figures[3].registryItems, 5u);
    EXPECT_EQ(figures[3].bytes, 0u);
    EXPECT_EQ(figures[4].bytes, 0u) << "Alpha came first; index.db is excluded for every entry of the call";
    EXPECT_EQ(figures[5].bytes, 0u) << "not detected";
    EXPECT_EQ(figures[6].bytes, 0u) << "not for this Windows";
    // The parts are Alpha's 330, Beta's 3000 and Gamma's 8. The other four entries add no bytes,
    // so a file that two entries reach is in the total once.
    EXPECT_EQ(total, 330u + 3000u + 8u);
    for (const RuleFigures& entry : figures) {
        EXPECT_EQ(entry.left, 0u);
    }
    // Read-only attributes count here too: a scan that cleared one in order to look closer at a
    // file would fail this comparison.
    EXPECT_EQ(Take(), before);

    // With the order turned round, Overlap gets f_1 and f_2.bin, 300 bytes, and Alpha is left with
    // app.log and LOG, 30 bytes. The name hard.log still adds nothing, since its data was counted
    // as f_1. Alpha's exclusion keeps index.db out of Overlap's sum even though Overlap comes
    // first.
    const std::vector<RuleFigures> reversed = Run(*set, {kOverlap, kAlpha}, RuleMode::Scan);
    EXPECT_EQ(reversed[0].bytes, 300u) << "the first entry given takes the files both reach";
    EXPECT_EQ(reversed[1].bytes, 30u);
}

TEST_F(RuleEngine, CleanDeletesWhatTheScanFoundAndKeepsTheRest)
{
    const std::unique_ptr<RuleSet> set = Load();
    const std::vector<unsigned> all = {kAlpha, kBeta, kGamma, kDelta, kOverlap, kMissing, kOldWindows};
    // The scan comes first and its figures are the expectation for the clean. This is the promise
    // made to a user who is shown a scan and then agrees to the clean.
    const std::vector<RuleFigures> scanned = Run(*set, all, RuleMode::Scan);
    std::uint64_t total = 0;
    const std::vector<RuleFigures> cleaned = Run(*set, all, RuleMode::Clean, &total);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(cleaned[i].bytes, scanned[i].bytes) << i;
        EXPECT_EQ(cleaned[i].files, scanned[i].files) << i;
        EXPECT_EQ(cleaned[i].registryItems, scanned[i].registryItems) << i;
        EXPECT_EQ(cleaned[i].left, 0u) << i;
    }
    // This is the same 3338 as the scan's total: 330, 3000 and 8.
    EXPECT_EQ(total, 3338u);

    std::vector<std::wstring> left;
    Snapshot after = Take();
    for (const auto& [path, details] : after.files) {
        // The root and its separator are cut off, so the list below does not depend on the user's
        // name. The map has already sorted the paths.
        left.push_back(path.substr(root_.size() + 1));
    }
    // Some entries stay for a reason worth knowing. Alpha\Cache\sub is there because that key does
    // not recurse. Beta\Logs\x is there because RECURSE deletes files and not folders, and because
    // e.bin does not match *.txt.
    EXPECT_EQ(left, (std::vector<std::wstring>{
                        L"Alpha", L"Alpha\\Cache", L"Alpha\\Cache\\index.db", L"Alpha\\Cache\\sub",
                        L"Alpha\\Cache\\sub\\deep", L"Alpha\\LOG.old", L"Alpha\\notes.txt", L"Beta", L"Beta\\Logs",
                        L"Beta\\Logs\\keep", L"Beta\\Logs\\keep\\c.txt", L"Beta\\Logs\\keep\\deeper",
                        L"Beta\\Logs\\keep\\deeper\\d.txt", L"Beta\\Logs\\x", L"Beta\\Logs\\x\\e.bin", L"Gamma",
                        L"Gamma\\v1", L"Gamma\\v2", L"Gamma\\v2\\Other", L"Gamma\\v2\\Other\\o", L"Missing",
                        L"Missing\\m"}))
        << "REMOVESELF removed the emptied Shaders folders, nothing above them";
    // Delta stays without its own two values because it still holds the excluded Keep. The key
    // Values stays since the rule names one value of it, and its other value is untouched.
    EXPECT_EQ(after.registry, (std::vector<std::wstring>{kTestKey, kTestKey + L"\\Alpha", kTestKey + L"\\Delta",
                                                         kTestKey + L"\\Delta\\Keep", kTestKey + L"\\Delta\\Keep|k",
                                                         kTestKey + L"\\Values", kTestKey + L"\\Values|Other"}));
}

TEST_F(RuleEngine, AFileHeldOpenIsLeftAndCounted)
{
    const std::unique_ptr<RuleSet> set = Load();
    // The handle shares reading but not deletion, so Windows refuses to delete the file for as
    // long as it is open. The variable keeps it open to the end of the test, past the clean and
    // the checks.
    UniqueFile held(CreateFileW((root_ + L"\\Beta\\Logs\\x\\b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const std::vector<RuleFigures> cleaned = Run(*set, {kBeta}, RuleMode::Clean);
    // The 1000 bytes are a.txt alone. The 2000 of the held file must not be counted as freed
    // although they matched, and the failure is recorded once.
    EXPECT_EQ(cleaned[0].bytes, 1000u);
    EXPECT_EQ(cleaned[0].left, 1u);
    EXPECT_TRUE(PathExists(root_ + L"\\Beta\\Logs\\x\\b.txt"));
}

// The registry items of the restore file's test, each as the API reads it.
struct RegistryItemData {
    // Zero means the current user's tree, and any other value means the machine's tree in that
    // view. The field thus selects both the root and the view, and the helpers below have to read
    // it in the same way.
    REGSAM view;
    std::wstring key;  // below HKCU (view 0) or HKLM
    std::wstring name;
    DWORD type;
    // The bytes as they are stored, with a terminator only where one was put in. This allows
    // values that are cut short or of an odd length, which a string type could not hold.
    std::vector<BYTE> data;
};

// The terminator after the text is included. For a list of strings this gives the double ending by
// itself: the text of eight characters with a NUL after each part gets one more, so nine units or
// 18 bytes.
std::vector<BYTE> Bytes(const std::wstring& text)
{
    const auto* begin = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

void PutValue(const RegistryItemData& item)
{
    UniqueHkey key;
    ASSERT_EQ(RegCreateKeyExW(item.view == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, item.key.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | item.view, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // Followed by something other than a terminator: Wine adds one to a
    // string followed by one.
    std::vector<BYTE> data = item.data;
    // The two bytes lie behind the data and outside the length given to the call, so they are not
    // part of the value. They also mean that the buffer is never empty, even for a value without
    // data.
    data.insert(data.end(), {0x58, 0x58});
    ASSERT_EQ(RegSetValueExW(key.get(), item.name.c_str(), 0, item.type, data.data(),
                             static_cast<DWORD>(item.data.size())),
              ERROR_SUCCESS);
}

// The value as it is now; none when it does not exist.
std::optional<std::pair<DWORD, std::vector<BYTE>>> ReadValue(const RegistryItemData& item)
{
    UniqueHkey key;
    if (RegOpenKeyExW(item.view == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, item.key.c_str(), 0,
                      KEY_QUERY_VALUE | item.view, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0, size = 0;
    // The first call asks for the type and the size alone. Failure here means that the value does
    // not exist, which the tests read as deleted.
    if (RegQueryValueExW(key.get(), item.name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size);
    (void)RegQueryValueExW(key.get(), item.name.c_str(), nullptr, &type, data.data(), &size);
    // The size is cut to what the second call reports, so the comparison with the seeded bytes is
    // exact in length too.
    data.resize(size);
    return std::pair{type, data};
}

// Platform calls that fail, for the seams.
BOOL WINAPI DiskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    // A file call reports failure through its return value and keeps the reason in the last error.
    // The replacement has to set both to look like a real full disk.
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// Registry calls return their error directly and leave the last error alone, unlike the file call
// above. The signature must stay that of RegDeleteValueW, since it is put in its place.
LSTATUS WINAPI ValueDeleteDenied(HKEY, LPCWSTR)
{
    return ERROR_ACCESS_DENIED;
}

LSTATUS WINAPI KeyDeleteDenied(HKEY, LPCWSTR, REGSAM, DWORD)
{
    return ERROR_ACCESS_DENIED;
}

// The files and keys of the engine's fixture are there as well, so a clean can be checked for
// files and registry together. Seed has to be called by each test, and before the rules run, for
// it puts in what they delete.
class RegistryRestore : public RuleEngine {
protected:
    const std::wstring restoreKey_ = kTestKey + L"\\Restore";
    // The key is made in the 32-bit view under this plain name, while the rule calls it by its
    // WOW6432Node path. Both have to lead to the same key.
    const std::wstring machineKey_ = L"Software\\KorvaneRestore32";
    // The machine key lies outside the tree that the base removes and needs a delete of its own.
    // The base's SetUp calls this function, so the key is also cleared before each test.
    void TearDown() override
    {
        (void)RegDeleteKeyExW(HKEY_LOCAL_MACHINE, machineKey_.c_str(), KEY_WOW64_32KEY, 0);
        RuleEngine::TearDown();
    }
    std::unique_ptr<RuleSet> LoadRestoreRules() const
    {
        // Three RegKeys show three cases: a whole tree, one value, and a key of the machine's
        // 32-bit view. The FileKey shows that files are cleaned whatever happens to the registry
        // part. The tests count on the three when they check how many items were left.
        static const std::wstring text = L"[Restore *]\n"
                                         L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\Restore\n"
                                         L"RegKey2=HKCU\\Software\\KorvaneRulesTest\\Values|Recent\n"
                                         L"RegKey3=HKLM\\Software\\WOW6432Node\\KorvaneRestore32\n"
                                         L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Alpha|notes.txt\n";
        return LoadRuleSet({nullptr, &text});
    }
    std::vector<RegistryItemData> Seed() const
    {
        const std::vector<BYTE> unterminated = {0x6e, 0x00, 0x6f, 0x00, 0x20, 0x00, 0x65, 0x00, 0x6e, 0x00, 0x64, 0x00};
        const std::vector<BYTE> odd = {0x41, 0x00, 0x42};  // a string of odd length
        // Each registry type that the restore file writes in its own form has a value here, along
        // with names that need escaping, the unnamed default value, and one value with no data.
        // Recent was a number when the fixture made it and becomes a string, because writing a
        // value replaces its type too.
        const std::vector<RegistryItemData> items = {
            {0, restoreKey_, L"plain", REG_SZ, Bytes(L"text with \"quotes\" and \\back\\slashes\\")},
            {0, restoreKey_, L"", REG_SZ, Bytes(L"")},
            {0, restoreKey_, L"name \"quoted\" \\ and \u00e9\u4e2d", REG_SZ, Bytes(L"\u00fcnicode \u4e2d\u6587")},
            {0, restoreKey_, L"unterminated", REG_SZ, unterminated},
            {0, restoreKey_, L"odd", REG_SZ, odd},
            {0, restoreKey_, L"expand", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\x")},
            {0, restoreKey_, L"multi", REG_MULTI_SZ, Bytes(std::wstring(L"one\0two\0", 8))},
            {0, restoreKey_, L"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
            {0, restoreKey_, L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
            {0, restoreKey_, L"binary", REG_BINARY, {0, 0xff, 0x10}},
            {0, restoreKey_, L"none", REG_NONE, {}},
            {0, restoreKey_ + L"\\Sub\\Deeper", L"deep", REG_DWORD, {1, 0, 0, 0}},
            {0, kTestKey + L"\\Values", L"Recent", REG_SZ, Bytes(L"recent")},
            {KEY_WOW64_32KEY, machineKey_, L"thirtytwo", REG_SZ, Bytes(L"32-bit view")},
        };
        for (const RegistryItemData& item : items) {
            PutValue(item);
        }
        return items;
    }
};

// Before a clean deletes anything in the registry it writes a restore file
// that "reg import" reads: importing it puts every key and value back, type
// and bytes, in the view it was in.
TEST_F(RegistryRestore, ACleanWritesWhatItDeletesAndRegImportPutsItBack)
{
    const std::vector<RegistryItemData> items = Seed();
    const std::unique_ptr<RuleSet> set = LoadRestoreRules();
    // The message reads the first skipped line, which exists when the check fails; it is not
    // evaluated otherwise.
    ASSERT_TRUE(set->skipped.empty()) << Narrow(set->skipped[0].reason);
    WalkProgress progress(0, WalkProgress::Counting::Freed, nullptr, nullptr);
    std::vector<RuleFigures> figures;
    std::wstring backup;
    (void)RunRules(*set, std::vector<unsigned>{0}, RuleMode::Clean, progress, figures, &backup);
    // Fourteen values and four keys make 18. The key Values is not among the keys, because only
    // its one value was named by the rule.
    EXPECT_EQ(figures[0].registryItems, items.size() + 4) << "values, and the keys Restore, Sub, Deeper, KorvaneRestore32";
    EXPECT_EQ(figures[0].left, 0u);
    // That the values are gone has to be shown before the import, or else finding them later would
    // prove nothing about the restore file.
    for (const RegistryItemData& item : items) {
        EXPECT_FALSE(ReadValue(item).has_value()) << Narrow(item.name);
    }
    ASSERT_FALSE(backup.empty());
    const std::wstring folder = KnownFolder(FOLDERID_LocalAppData) + L"\\Korvane\\Registry backups\\";
    EXPECT_EQ(backup.rfind(folder, 0), 0u) << Narrow(backup);
    const std::string bytes = ReadFileBytes(backup);
    EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe") << "UTF-16 LE with its mark";
    // The first two bytes are the mark and are left out, and the rest is read as units of two
    // bytes. This fits because wchar_t has that size on Windows.
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
    EXPECT_EQ(text.rfind(L"Windows Registry Editor Version 5.00\r\n", 0), 0u);
    // Key names are compared in capitals, so the test does not depend on the letter case in which
    // the file gives them. Value names and data are searched in the untouched text further down,
    // where case matters.
    const std::wstring upper = Upper(text);
    // The line breaks on both sides make sure that the bracketed name is a line by itself. A
    // section that only begins with this path would not match.
    EXPECT_NE(upper.find(L"\r\n[HKEY_CURRENT_USER\\SOFTWARE\\KORVANERULESTEST\\RESTORE\\SUB\\DEEPER]\r\n"), std::wstring::npos);
    EXPECT_NE(upper.find(L"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NODE\\KORVANERESTORE32]\r\n"), std::wstring::npos)
        << "under its real place: " << Narrow(text);
    // Strings the quoted form would not give back byte for byte.
    EXPECT_NE(text.find(L"\r\n\"unterminated\"=hex(1):6e,00,6f,00,20,00,65,00,6e,00,64,00\r\n"), std::wstring::npos)
        << Narrow(text);
    // A quoted string would be read back with a terminator and a whole number of characters, so a
    // value of three bytes could not return as it was. As hex with the type in brackets, it can.
    EXPECT_NE(text.find(L"\r\n\"odd\"=hex(1):41,00,42\r\n"), std::wstring::npos);
    // Within quotes each quote and each backslash is preceded by a backslash. The last backslash
    // of the text needs it most: left single, it would escape the closing quote.
    EXPECT_NE(text.find(L"\r\n\"plain\"=\"text with \\\"quotes\\\" and \\\\back\\\\slashes\\\\\"\r\n"), std::wstring::npos);

    const ProgramRun imported = RegImport(backup);
    EXPECT_EQ(imported.exitCode, 0u) << imported.output;
    // Wine's "reg import" gives a string without its terminator one, and
    // turns an odd-length one into another string: Windows' gives their bytes.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    for (const RegistryItemData& item : items) {
        // Only the two values whose bytes that import is known to change are passed over, and only
        // there. Their form in the file was checked above in any case.
        if (wine && (item.name == L"unterminated" || item.name == L"odd")) {
            continue;
        }
        const auto value = ReadValue(item);
        ASSERT_TRUE(value.has_value()) << Narrow(item.name);
        // The type is compared as well as the bytes, since an expandable string brought back as a
        // plain one would look right but no longer be expanded.
        EXPECT_EQ(value->first, item.type) << Narrow(item.name);
        EXPECT_EQ(value->second, item.data) << Narrow(item.name);
    }
    DeleteFileW(backup.c_str());
}

// A restore file that cannot be written whole: nothing in the registry is
// deleted, each RegKey counts once in left, files are still cleaned, and no
// part of a file is left behind.
TEST_F(RegistryRestore, WithoutItsRestoreFileACleanDeletesNothingInTheRegistry)
{
    const std::vector<RegistryItemData> items = Seed();
    const std::unique_ptr<RuleSet> set = LoadRestoreRules();
    // The table of calls is global and shared with the tests that follow. It is put back directly
    // after the run and before the first check, so that a failing assertion cannot leave the
    // broken call in place.
    const RegistryBackupApi real = g_registryBackupApi;
    g_registryBackupApi.writeFile = &DiskFull;
    WalkProgress progress(0, WalkProgress::Counting::Freed, nullptr, nullptr);
    std::vector<RuleFigures> figures;
    // The text is there to be overwritten. If the run did not touch the variable, the check that
    // it is empty would fail.
    std::wstring backup = L"unset";
    std::vector<LeftItem> left;
    const std::uint64_t freed =
        RunRules(*set, std::vector<unsigned>{0}, RuleMode::Clean, progress, figures, &backup, &left);
    g_registryBackupApi = real;
    // The 80 bytes are the FileKey's one file. Failure of the restore file holds back the registry
    // and nothing else.
    EXPECT_EQ(freed, 80u) << "notes.txt";
    EXPECT_EQ(figures[0].registryItems, 0u);
    // Fourteen values stay, yet the count is three. Here a whole RegKey is refused before any of
    // its parts is tried, so the RegKey is the unit.
    EXPECT_EQ(figures[0].left, 3u) << "one for each RegKey";
    ASSERT_EQ(left.size(), 3u);
    for (const LeftItem& item : left) {
        EXPECT_EQ(item.reason, L"cannot be restored exactly: the restore file could not be written");
    }
    EXPECT_TRUE(backup.empty());
    for (const RegistryItemData& item : items) {
        EXPECT_TRUE(ReadValue(item).has_value()) << Narrow(item.name);
    }
    EXPECT_TRUE(FolderEntries(KnownFolder(FOLDERID_LocalAppData) + L"\\Korvane\\Registry backups").empty());
}

// A key or value that exists but cannot be deleted stays and counts in left;
// a clean that deleted nothing in the registry leaves no restore file.
TEST_F(RegistryRestore, WhatCannotBeDeletedCountsInLeft)
{
    const std::vector<RegistryItemData> items = Seed();
    const std::unique_ptr<RuleSet> set = LoadRestoreRules();
    const RegistryDeleteApi real = g_registryDeleteApi;
    // Both calls are replaced. With only the value call failing, a key could still be deleted
    // together with the values in it, and they would be gone all the same.
    g_registryDeleteApi.deleteValue = &ValueDeleteDenied;
    g_registryDeleteApi.deleteKey = &KeyDeleteDenied;
    WalkProgress progress(0, WalkProgress::Counting::Freed, nullptr, nullptr);
    std::vector<RuleFigures> figures;
    std::wstring backup = L"unset";
    std::vector<LeftItem> left;
    (void)RunRules(*set, std::vector<unsigned>{0}, RuleMode::Clean, progress, figures, &backup, &left);
    g_registryDeleteApi = real;
    EXPECT_EQ(figures[0].registryItems, 0u);
    // In contrast to a missing restore file, each value was tried by itself and counts by itself,
    // fourteen in all. A key that stays because its values do is a result of their failure and is
    // not counted again.
    EXPECT_EQ(figures[0].left, items.size()) << "each value; the keys holding them stay with them";
    ASSERT_EQ(left.size(), items.size());
    for (const LeftItem& item : left) {
        EXPECT_EQ(item.reason, L"access denied") << Narrow(item.location);
    }
    // A restore file was needed before the first delete was tried. As nothing was deleted it has
    // nothing to give back, so neither its path is returned nor the file kept.
    EXPECT_TRUE(backup.empty());
    EXPECT_TRUE(FolderEntries(KnownFolder(FOLDERID_LocalAppData) + L"\\Korvane\\Registry backups").empty());
}

// A REG exclusion keeps its key and all below it: a RegKey below it deletes
// nothing, one above it deletes the rest. A registry link below a RegKey
// stops it whole.
TEST_F(RuleEngine, RegistryExclusionsAndLinksKeepWhatTheyCover)
{
    // Three groups of keys, one for each question: App for exclusions seen from below and from
    // above, Linked for a key with a link beside an ordinary subkey, and LinkTarget for the place
    // the link leads to, which no rule names.
    SetValue(0, kTestKey + L"\\App\\Keep\\Sub", L"s");
    SetValue(0, kTestKey + L"\\App\\Other", L"o");
    SetValue(0, kTestKey + L"\\Linked\\Plain", L"p");
    SetValue(0, kTestKey + L"\\LinkTarget", L"t");
    {
        UniqueHkey link;
        // A link is a key created with this option, and its target is then stored in a value with
        // a fixed name and type. The inner braces close the handles before the rules run.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kTestKey + L"\\Linked\\Link").c_str(), 0, nullptr,
                                  REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr, link.put(), nullptr),
                  ERROR_SUCCESS);
        UniqueHkey target;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kTestKey + L"\\LinkTarget").c_str(), 0, KEY_READ, target.put()),
                  ERROR_SUCCESS);
        // The target has to be given as the kernel names it, since HKCU means nothing there. The
        // length passed below leaves out the terminator, which would otherwise become part of the
        // target's name.
        const std::wstring name = KeyName(target.get());
        ASSERT_EQ(RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(name.c_str()),
                                 static_cast<DWORD>(name.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // The exclusion is written in the first entry but also limits the second, because the
    // exclusions of all entries in a call hold together. That is how the key App can be deleted
    // around its subkey Keep.
    const std::wstring text = L"[Below *]\n"
                              L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\App\\Keep\\Sub\n"
                              L"ExcludeKey1=REG|HKCU\\Software\\KorvaneRulesTest\\App\\Keep\n"
                              L"[Above *]\n"
                              L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\App\n"
                              L"[Linked *]\n"
                              L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\Linked\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    // ReadValue looks only at the view, the key and the name, so type and data can be left empty
    // here.
    const auto exists = [](const std::wstring& key, const wchar_t* value) {
        return ReadValue({0, key, value, 0, {}}).has_value();
    };
    const std::vector<RuleFigures> scanned = Run(*set, {0, 1, 2}, RuleMode::Scan);
    // A scan that counted the values beside the link would promise something that the clean then
    // refuses to do.
    EXPECT_EQ(scanned[2].registryItems, 0u) << "the scan judges as the clean does";
    const std::vector<RuleFigures> cleaned = Run(*set, {0, 1, 2}, RuleMode::Clean);
    EXPECT_EQ(cleaned[0].registryItems, 0u);
    EXPECT_TRUE(exists(kTestKey + L"\\App\\Keep\\Sub", L"s"));
    EXPECT_FALSE(exists(kTestKey + L"\\App\\Other", L"o")) << "the rest of the key above is deleted";
    EXPECT_EQ(cleaned[2].registryItems, 0u);
    // The count is one for the whole RegKey. The ordinary subkey Plain would have been deletable
    // alone but stays as well, since the key is judged complete before anything in it is touched.
    EXPECT_EQ(cleaned[2].left, 1u);
    EXPECT_TRUE(exists(kTestKey + L"\\Linked\\Plain", L"p"));
    EXPECT_TRUE(exists(kTestKey + L"\\LinkTarget", L"t"));
    UniqueHkey link;
    // The option opens the link itself. Without it the handle would be that of LinkTarget, and the
    // delete below, which with an empty name removes the opened key, would hit the wrong one.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (kTestKey + L"\\Linked\\Link").c_str(), REG_OPTION_OPEN_LINK, DELETE,
                      link.put()) == ERROR_SUCCESS) {
        (void)RegDeleteKeyW(link.get(), L"");
    }
}

// A registry link made for a test, removed (the link alone) when it ends.
class TestLink {
public:
    // The target must be a kernel name, such as KernelNameOf gives. A constructor cannot use the
    // ASSERT macros, as they return a value's worth of nothing from the function, so failures are
    // recorded with EXPECT and the test goes on.
    TestLink(HKEY root, std::wstring key, REGSAM view, const std::wstring& target)
        : root_(root), key_(std::move(key)), view_(view)
    {
        UniqueHkey link;
        EXPECT_EQ(RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | view_,
                                  nullptr, link.put(), nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                                 reinterpret_cast<const BYTE*>(target.c_str()),
                                 static_cast<DWORD>(target.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // Two copies would both try to remove the same link at their end, so copying is ruled out.
    TestLink(const TestLink&) = delete;
    TestLink& operator=(const TestLink&) = delete;
    ~TestLink()
    {
        UniqueHkey link;
        // The link is opened as itself and not followed, so its target survives. When it was
        // removed before this point the open fails and nothing is done.
        if (RegOpenKeyExW(root_, key_.c_str(), REG_OPTION_OPEN_LINK, DELETE | view_, link.put()) == ERROR_SUCCESS) {
            (void)RegDeleteKeyW(link.get(), L"");
        }
    }

private:
    // One of the predefined roots, which need no closing. Together with the path and the view it
    // is all the destructor needs to find the link again, since no handle is held in between.
    HKEY root_;
    std::wstring key_;
    REGSAM view_;
};

// The open follows links, so for a link this gives the name of its target. If the key cannot be
// opened the failure is recorded, but the name is still asked for.
std::wstring KernelNameOf(HKEY root, const std::wstring& key, REGSAM view = 0)
{
    UniqueHkey opened;
    EXPECT_EQ(RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, opened.put()), ERROR_SUCCESS);
    return KeyName(opened.get());
}

// A link counts as existing even when its target is gone, because it is opened and not followed.
// The view has to be given for machine keys, or the answer is about the side this process sees by
// default.
bool KeyExists(HKEY root, const std::wstring& key, REGSAM view = 0)
{
    UniqueHkey opened;
    return RegOpenKeyExW(root, key.c_str(), REG_OPTION_OPEN_LINK, KEY_READ | view, opened.put()) == ERROR_SUCCESS;
}

// A run hands back its results in three separate places. Holding them together lets a test write
// down its rule text and check all of them after one call.
struct CleanResult {
    std::vector<RuleFigures> figures;
    std::wstring backup;
    std::vector<LeftItem> left;
};

// Rule text in which a line is skipped is recorded as a failure here, so this helper suits only
// rules that load complete. Tests about skipped lines have to load the set themselves.
CleanResult Clean(const std::wstring& rules, std::vector<unsigned> indices = {0})
{
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &rules});
    EXPECT_TRUE(set->skipped.empty()) << Narrow(set->skipped.empty() ? L"" : set->skipped[0].reason);
    WalkProgress progress(0, WalkProgress::Counting::Freed, nullptr, nullptr);
    CleanResult result;
    (void)RunRules(*set, indices, RuleMode::Clean, progress, result.figures, &result.backup, &result.left);
    return result;
}

// This is for the messages of failed checks, where a bare count of items left would not say which
// ones or why.
std::wstring Reasons(const std::vector<LeftItem>& left)
{
    std::wstring reasons;
    for (const LeftItem& item : left) {
        reasons += item.location + L": " + item.reason + L"; ";
    }
    return reasons;
}

// A |VALUE delete is judged on the key the kernel opened, as a whole-key one
// is: a value named through a registry link stays, and the clean says why.
TEST_F(RuleEngine, AValueBehindARegistryLinkStays)
{
    // The value exists at the target and the rule names it through the link. A query by the rule's
    // path would find it, so only a look at the opened key can tell that it lies elsewhere.
    SetValue(0, kTestKey + L"\\LinkTarget", L"V");
    const TestLink link(HKEY_CURRENT_USER, kTestKey + L"\\ValueLink", 0,
                        KernelNameOf(HKEY_CURRENT_USER, kTestKey + L"\\LinkTarget"));
    const CleanResult result = Clean(L"[Linked value *]\nRegKey1=HKCU\\Software\\KorvaneRulesTest\\ValueLink|V\n");
    EXPECT_TRUE(ReadValue({0, kTestKey + L"\\LinkTarget", L"V", 0, {}}).has_value());
    EXPECT_EQ(result.figures[0].registryItems, 0u);
    EXPECT_EQ(result.figures[0].left, 1u);
    ASSERT_EQ(result.left.size(), 1u);
    EXPECT_EQ(result.left[0].reason, L"a registry link");
    // The location is given as the rule wrote it, with the bar and the value name, and not as the
    // place the link leads to. The user can thus find it in the rule file.
    EXPECT_EQ(result.left[0].location, L"HKCU\\Software\\KorvaneRulesTest\\ValueLink|V");
}

// A REG exclusion keeps the values of its key and of every key below it.
TEST_F(RuleEngine, ARegExclusionKeepsValuesBelowIt)
{
    // The exclusion names the key Keep, while the rule names values one and two levels below it.
    // The third value, outside Keep, is there to show that the entry does act.
    SetValue(0, kTestKey + L"\\App\\Keep\\Sub", L"Val");
    SetValue(0, kTestKey + L"\\App\\Keep\\Sub\\Deeper", L"Deep");
    SetValue(0, kTestKey + L"\\App\\Other", L"Val");
    const CleanResult result = Clean(L"[Kept *]\n"
                                     L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\App\\Keep\\Sub|Val\n"
                                     L"RegKey2=HKCU\\Software\\KorvaneRulesTest\\App\\Keep\\Sub\\Deeper|Deep\n"
                                     L"RegKey3=HKCU\\Software\\KorvaneRulesTest\\App\\Other|Val\n"
                                     L"ExcludeKey1=REG|HKCU\\Software\\KorvaneRulesTest\\App\\Keep\n");
    EXPECT_TRUE(ReadValue({0, kTestKey + L"\\App\\Keep\\Sub", L"Val", 0, {}}).has_value());
    EXPECT_TRUE(ReadValue({0, kTestKey + L"\\App\\Keep\\Sub\\Deeper", L"Deep", 0, {}}).has_value());
    EXPECT_FALSE(ReadValue({0, kTestKey + L"\\App\\Other", L"Val", 0, {}}).has_value()) << "not excluded";
    // One value and no key: with a bar in the RegKey, the key stays even when its last value is
    // gone.
    EXPECT_EQ(result.figures[0].registryItems, 1u);
    // What an exclusion keeps was meant to be kept. Items are counted in left only when the clean
    // wanted them gone and failed.
    EXPECT_EQ(result.figures[0].left, 0u) << "kept by the rule's author, not left";
}

// Names the restore file cannot carry (a line break ends a line wherever it
// stands) stop their RegKey whole: nothing of it is deleted, it counts once in
// left, and says why. The RegKeys beside it are cleaned and come back exactly.
TEST_F(RuleEngine, WhatTheRestoreFileCannotGiveBackIsNotDeleted)
{
    // Four items lie below three RegKeys. The second key below Parent has a harmless name but
    // shares its RegKey with one that has a line break, so it has to stay too. A closing bracket
    // in a name looks dangerous for a section line but is not, as the next item shows.
    const std::vector<RegistryItemData> stopped = {
        {0, kTestKey + L"\\App\\LineValue", L"Line\nBreak", REG_SZ, Bytes(L"in a value")},
        {0, kTestKey + L"\\App\\CarriageValue", L"Carriage\rReturn", REG_SZ, Bytes(L"in a value")},
        {0, kTestKey + L"\\App\\Parent\\nl\nkey", L"V", REG_SZ, Bytes(L"in nl")},
        {0, kTestKey + L"\\App\\Parent\\a]b", L"V", REG_SZ, Bytes(L"in a]b")},
    };
    for (const RegistryItemData& item : stopped) {
        PutValue(item);
    }
    const RegistryItemData fine = {0, kTestKey + L"\\App\\Fine\\a]b", L"V", REG_SZ, Bytes(L"in a]b")};
    PutValue(fine);
    const CleanResult result = Clean(L"[Odd names *]\n"
                                     L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\App\\LineValue\n"
                                     L"RegKey2=HKCU\\Software\\KorvaneRulesTest\\App\\CarriageValue\n"
                                     L"RegKey3=HKCU\\Software\\KorvaneRulesTest\\App\\Parent\n"
                                     L"RegKey4=HKCU\\Software\\KorvaneRulesTest\\App\\Fine\n");
    for (const RegistryItemData& item : stopped) {
        EXPECT_TRUE(ReadValue(item).has_value()) << Narrow(item.key + L"|" + item.name);
    }
    EXPECT_FALSE(ReadValue(fine).has_value());
    // Three items deleted and three RegKeys left happen to be the same number. The first is made
    // of the keys Fine and a]b and one value, the second is one each for LineValue, CarriageValue
    // and Parent.
    EXPECT_EQ(result.figures[0].registryItems, 3u) << "Fine, a]b and its value";
    EXPECT_EQ(result.figures[0].left, 3u) << Narrow(Reasons(result.left));
    ASSERT_EQ(result.left.size(), 3u);
    for (const LeftItem& item : result.left) {
        // Only the start of the reason is compared, because the word after it differs between a
        // break in a value name and one in a key name.
        EXPECT_EQ(item.reason.rfind(L"cannot be restored exactly: a line break in a ", 0), 0u) << Narrow(item.reason);
    }
    ASSERT_FALSE(result.backup.empty());
    // The import shows that the file is still well formed beside the RegKeys that were held back,
    // and that the bracket in the key name is read as part of it.
    const ProgramRun imported = RegImport(result.backup);
    EXPECT_EQ(imported.exitCode, 0u) << imported.output;
    const auto restored = ReadValue(fine);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->second, fine.data);
}

// A value name holding a NUL, made through the native call (the Win32 ones
// end a name at its first NUL): to those it names another value, so no
// restore file carries it and its RegKey stays whole.
TEST_F(RuleEngine, AValueNameHoldingANulStopsItsRegKey)
{
    // An ordinary value named A stands beside the odd one. It is the value that a Win32 call would
    // hit if it were given the longer name.
    SetValue(0, kTestKey + L"\\Nul", L"A");
    {
        UniqueHkey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kTestKey + L"\\Nul").c_str(), 0, KEY_SET_VALUE, key.put()),
                  ERROR_SUCCESS);
        using SetValueKey = LONG(NTAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, PVOID, ULONG);
        const auto setValueKey = reinterpret_cast<SetValueKey>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
        // Three characters and no terminator: the name's length is counted, so the NUL in the
        // middle is a character like the others. The structure takes its lengths in bytes, which
        // sizeof gives as 6.
        wchar_t name[] = {L'A', L'\0', L'B'};
        UNICODE_STRING counted = {sizeof name, sizeof name, name};
        DWORD data = 2;
        // The native call returns a status in which zero is success, not a Win32 error code.
        ASSERT_EQ(setValueKey(key.get(), &counted, 0, REG_DWORD, &data, sizeof data), 0);
    }
    const CleanResult result = Clean(L"[Nul *]\nRegKey1=HKCU\\Software\\KorvaneRulesTest\\Nul\n");
    const auto a = ReadValue({0, kTestKey + L"\\Nul", L"A", 0, {}});
    ASSERT_TRUE(a.has_value());
    // The data is the 1 that SetValue wrote. Had the name been cut at its NUL anywhere, this value
    // would have been deleted or would now hold the 2 of the other.
    EXPECT_EQ(a->second, (std::vector<BYTE>{1, 0, 0, 0})) << "the value named A, untouched";
    EXPECT_EQ(result.figures[0].registryItems, 0u);
    EXPECT_EQ(result.figures[0].left, 1u);
    ASSERT_EQ(result.left.size(), 1u);
    EXPECT_EQ(result.left[0].reason, L"cannot be restored exactly: a NUL in a value's name");
}

// A RegKey present in both views is one target: a registry link in one twin
// keeps both, counted once.
TEST_F(RuleEngine, BothViewsOfARegKeyAreJudgedBeforeEitherIsTouched)
{
    // The same path is filled in both views, and only the 32-bit side gets a link. The 64-bit side
    // is clean by itself, so it stays only if the two are judged as one.
    const std::wstring app = L"Software\\KorvaneTwin";
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        CreateMachineKey(view, app + L"\\Settings");
    }
    CreateMachineKey(KEY_WOW64_64KEY, L"Software\\KorvaneTwinTarget");
    {
        // The link lives in its own block so that it is gone before the cleanup at the end deletes
        // the trees around it. Its target lies in the other view, which the kernel name makes
        // possible.
        const TestLink link(HKEY_LOCAL_MACHINE, app + L"\\Shared", KEY_WOW64_32KEY,
                            KernelNameOf(HKEY_LOCAL_MACHINE, L"Software\\KorvaneTwinTarget", KEY_WOW64_64KEY));
        const CleanResult result = Clean(L"[Twins *]\nRegKey1=HKLM\\SOFTWARE\\KorvaneTwin\n");
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, app + L"\\Settings", KEY_WOW64_64KEY));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, app + L"\\Settings", KEY_WOW64_32KEY));
        EXPECT_EQ(result.figures[0].registryItems, 0u);
        // One and not two, although two keys were held back: the rule file has one RegKey line,
        // and that is what is reported.
        EXPECT_EQ(result.figures[0].left, 1u);
        ASSERT_EQ(result.left.size(), 1u);
        EXPECT_EQ(result.left[0].reason, L"a registry link");
    }
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, (app + L"\\Settings").c_str());
        UniqueHkey root;
        // RegDeleteTreeW takes no view, so the view is chosen by the handle of the parent that it
        // works from.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, root.put()) == ERROR_SUCCESS) {
            (void)RegDeleteTreeW(root.get(), L"KorvaneTwin");
        }
    }
    (void)RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KorvaneTwinTarget", KEY_WOW64_64KEY, 0);
}

// A key whose kernel name is longer than any fixed buffer is named whole in
// the restore file, and comes back from it.
TEST_F(RuleEngine, KeysOfLongNamesComeBackFromTheRestoreFile)
{
    std::wstring deep = kTestKey + L"\\Long";
    // A single key name may have at most 255 characters, so length has to come from depth. Ten
    // levels of 250 characters and their separators make 2510, each level with a letter of its
    // own.
    for (int level = 0; level < 10; ++level) {
        deep += L'\\' + std::wstring(250, static_cast<wchar_t>(L'a' + level));
    }
    const RegistryItemData item = {0, deep, L"deep", REG_SZ, Bytes(L"far down")};
    PutValue(item);
    // This guards the test itself: were the names shorter than intended, the rest would pass
    // without having tried a long one.
    ASSERT_GT(KernelNameOf(HKEY_CURRENT_USER, deep).size(), 2500u);
    const CleanResult result = Clean(L"[Long *]\nRegKey1=HKCU\\Software\\KorvaneRulesTest\\Long\n");
    // The key Long, ten levels below it and one value make twelve.
    EXPECT_EQ(result.figures[0].registryItems, 12u) << Narrow(Reasons(result.left));
    ASSERT_FALSE(result.backup.empty());
    const ProgramRun imported = RegImport(result.backup);
    EXPECT_EQ(imported.exitCode, 0u) << imported.output;
    const auto restored = ReadValue(item);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->second, item.data);
}

// Rule files that must mean what they say: what each keeps stays, and the
// rest of the folder is still cleaned where the entry may act.
TEST_F(RuleEngine, ExclusionsFailClosedAndKeepWhatTheyName)
{
    // The two lists are both needed. Checking only what is kept would also pass if the entry did
    // nothing at all, which is right for the first two rows and wrong for the last two.
    struct Case {
        const wchar_t* rules;
        std::vector<const wchar_t*> kept;     // below App
        std::vector<const wchar_t*> deleted;  // below App
        bool actsOnNothing;
    };
    const std::wstring app = root_ + L"\\App";
    // In the first row the exclusion names a variable that is not set, and in the second it has no
    // path. What they were to protect is unknown, so the whole entry is stopped. In the third,
    // Keep\k.txt stays because the key does not recurse and history.db because of the exclusion.
    // In the last, the folder itself is excluded and must outlive REMOVESELF.
    const Case cases[] = {
        {L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\App|*|RECURSE\n"
         L"ExcludeKey1=PATH|%KorvaneUnsetVariable%\\Keep\\|*\n",
         {L"a.tmp", L"history.db", L"Keep\\k.txt", L"Sub\\s.tmp"}, {}, true},
        {L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\App|*|RECURSE\n"
         L"ExcludeKey1=PATH\n",
         {L"a.tmp", L"history.db", L"Keep\\k.txt", L"Sub\\s.tmp"}, {}, true},
        {L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\App|*\n"
         L"ExcludeKey1=FILE|%LocalAppData%\\KorvaneRulesTest\\App\\|*.db\n",
         {L"history.db", L"Keep\\k.txt"}, {L"a.tmp"}, false},
        {L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\App|*|REMOVESELF\n"
         L"ExcludeKey1=PATH|%LocalAppData%\\KorvaneRulesTest\\App\\Keep\\|*\n",
         {L"Keep"}, {L"a.tmp", L"history.db", L"Sub"}, false},
    };
    for (const Case& c : cases) {
        // The rows share one folder and some of them delete from it, so it is made anew for each.
        DeleteTree(app);
        for (const wchar_t* file : {L"a.tmp", L"history.db", L"Keep\\k.txt", L"Sub\\s.tmp"}) {
            SHCreateDirectoryExW(nullptr, (app + L"\\" + file).substr(0, (app + L"\\" + file).rfind(L'\\')).c_str(),
                                 nullptr);
            CreateFileOfSize(app + L"\\" + file, 10);
        }
        // With a file in it the folder Keep would stay simply because it is not empty. Emptied, it
        // can stay only through the exclusion.
        if (std::wstring(c.rules).find(L"REMOVESELF") != std::wstring::npos) {
            DeleteFileW((app + L"\\Keep\\k.txt").c_str());  // an empty excluded folder
        }
        const std::wstring text = std::wstring(L"[App *]\n") + c.rules;
        const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
        ASSERT_EQ(set->entries.size(), 1u) << Narrow(c.rules);
        EXPECT_EQ(set->entries[0].actsOnNothing, c.actsOnNothing) << Narrow(c.rules);
        if (c.actsOnNothing) {
            ASSERT_EQ(set->skipped.size(), 1u);
            EXPECT_NE(set->skipped[0].reason.find(L"the entry acts on nothing"), std::wstring::npos)
                << Narrow(set->skipped[0].reason);
            // The scan must agree that such an entry does nothing, or the user would be shown
            // bytes that a clean does not free.
            EXPECT_EQ(Run(*set, {0}, RuleMode::Scan)[0].bytes, 0u) << Narrow(c.rules);
        }
        (void)Run(*set, {0}, RuleMode::Clean);
        for (const wchar_t* kept : c.kept) {
            EXPECT_TRUE(PathExists(app + L"\\" + kept)) << Narrow(kept) << " after " << Narrow(c.rules);
        }
        for (const wchar_t* deleted : c.deleted) {
            EXPECT_FALSE(PathExists(app + L"\\" + deleted)) << Narrow(deleted) << " after " << Narrow(c.rules);
        }
    }
}

// A line holding a control character is skipped and reported with its
// number; a [name] line that starts no entry takes the keys after it along.
TEST_F(RuleEngine, ControlCharactersAndBrokenNamesAreReportedNeverLost)
{
    static constexpr wchar_t kText[] = L"[Kept *]\n"
                                       L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Alpha|app.log\n"
                                       L"FileKey2=%LocalAppData%\\KorvaneRulesTest\\Al\0pha|*\n"
                                       L"[Bro\x01ken *]\n"
                                       L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Beta\\Logs|*|RECURSE\n"
                                       L"[Also broken *\n"
                                       L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\Beta\\Logs|*|RECURSE\n";
    const std::wstring text(kText, std::size(kText) - 1);  // the whole text, its NUL included
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    ASSERT_EQ(set->entries.size(), 1u);
    EXPECT_EQ(set->entries[0].name, L"Kept *");
    EXPECT_EQ(set->entries[0].fileKeys.size(), 1u) << "the broken line is not the entry's";
    std::vector<unsigned> lines;
    for (const SkippedLine& line : set->skipped) {
        lines.push_back(line.line);
    }
    EXPECT_EQ(lines, (std::vector<unsigned>{3, 4, 5, 6, 7}));
    EXPECT_EQ(set->skipped[0].reason, L"a control character in the line");
    (void)Run(*set, {0}, RuleMode::Clean);
    EXPECT_FALSE(PathExists(root_ + L"\\Alpha\\app.log"));
    EXPECT_TRUE(PathExists(root_ + L"\\Beta\\Logs\\x\\b.txt")) << "no key of a broken entry joined another";
}

// An entry acts only when every line of it was understood: a skipped line of
// any kind but a FileKey or RegKey makes it act on nothing (listed, with the
// reason; a scan counts 0; a clean deletes nothing of it), whatever skipped
// it: the parser, or resolving a path. An entry none of whose detect lines
// could be read is not detected.
TEST_F(RuleEngine, AnEntryActsOnlyWhenEveryLineOfItWasUnderstood)
{
    struct Case {
        const wchar_t* rules;  // after FileKey1 (every file of App)
        bool actsOnNothing;
        bool detected;
    };
    // Rows that spoil a detect line leave the entry undetected, since no detect line of it is
    // readable. The rows that spoil an exclusion, a warning or an unknown key have no detect line
    // and stay detected, but act on nothing. Both ways lead to zero bytes, and the two flags tell
    // which it was.
    const Case cases[] = {
        {L"ExcludeKey1=FILE|%LocalAppData%\\KorvaneRulesTest\\App\\|keep.db\f\n", true, true},
        {L"Detect=HKCU\\Software\\NotInstalledApp*\n", true, false},
        {L"SpecialDetect=DET_NOT_A_PROGRAM\n", true, false},
        {L"DetectFile=%KorvaneUnsetVariable%\\App\n", true, false},
        {L"DetectOS=6.x|\n", true, false},
        {L"Warning=Keeps\x01 its logs.\n", true, true},
        {L"Colour=blue\n", true, true},
        {L"ExcludeKey1=PATH|%LocalAppData%\\KorvaneRulesTest\\App\\Keep\\|*\x7F\n", true, true},
        // Only FileKeys and RegKeys drop alone: without them it deletes less.
        {L"FileKey2=%KorvaneUnsetVariable%\\App|*\nRegKey1=HKXX\\Software\\App\nFileKey3=nopipe\n"
         L"FileKey4=%LocalAppData%\\KorvaneRulesTest\\App|*\x01\nRegKey2=HKCU\\Software\\Microsoft\n", false, true},
    };
    const std::wstring app = root_ + L"\\App";
    for (const Case& c : cases) {
        DeleteTree(app);
        for (const wchar_t* file : {L"a.tmp", L"keep.db"}) {
            CreateFolder(app);
            CreateFileOfSize(app + L"\\" + file, 10);
        }
        // The damaged lines are followed by an entry of their own, which shows that the stop ends
        // with the entry it belongs to. FileKey1 is sound in all rows, so files are at risk
        // whenever the stop fails.
        const std::wstring text =
            std::wstring(L"[App *]\nFileKey1=%LocalAppData%\\KorvaneRulesTest\\App|*\n") + c.rules + L"[Next *]\n";
        const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
        ASSERT_EQ(set->entries.size(), 2u) << Narrow(c.rules);
        EXPECT_EQ(set->entries[0].actsOnNothing, c.actsOnNothing) << Narrow(c.rules);
        EXPECT_EQ(set->entries[0].detected, c.detected) << Narrow(c.rules);
        EXPECT_FALSE(set->entries[1].actsOnNothing) << "the next entry is not touched: " << Narrow(c.rules);
        ASSERT_FALSE(set->skipped.empty()) << Narrow(c.rules);
        for (const SkippedLine& line : set->skipped) {
            EXPECT_EQ(line.entry, 0u) << Narrow(c.rules);
            // The text must appear exactly when the flag is set: a user who reads it has to be
            // able to rely on it, and one whose entry does nothing has to be told.
            EXPECT_EQ(line.reason.find(L"the entry acts on nothing") != std::wstring::npos, c.actsOnNothing)
                << Narrow(line.reason);
        }
        const std::uint64_t found = Run(*set, {0}, RuleMode::Scan)[0].bytes;
        // The files keep.db and a.tmp have 10 bytes each, so an entry that acts finds 20. In the
        // last row five lines drop out and the sum is still 20, because FileKey1 is enough to
        // reach both.
        EXPECT_EQ(found, c.actsOnNothing || !c.detected ? 0u : 20u) << Narrow(c.rules);
        (void)Run(*set, {0}, RuleMode::Clean);
        // What the scan found decides what must be gone: nothing found means that both files are
        // still there after the clean.
        EXPECT_EQ(PathExists(app + L"\\keep.db"), found == 0) << Narrow(c.rules);
        EXPECT_EQ(PathExists(app + L"\\a.tmp"), found == 0) << Narrow(c.rules);
    }
}

// A line that, with blanks and control characters set aside, starts with
// "[" is an entry boundary however damaged: a damaged one starts a skipped
// entry whose keys are skipped and reported with it; nothing of it joins the
// entry before. A line break inside a line (a lone CR, a form feed) ahead of
// an entry name leaves the entry before acting on nothing: its line was not
// all read.
TEST_F(RuleEngine, EntryBoundariesAreNeverLost)
{
    struct Case {
        const wchar_t* boundary;
        bool aActsOnNothing;
    };
    // The first seven rows damage the boundary itself, and entry A is complete and works. In the
    // last two the line begins as a key of A and has a break that is no proper line end before the
    // name of B. A's own line is then in doubt and A is stopped, even where it is a FileKey, which
    // otherwise drops alone.
    const Case cases[] = {
        {L"\f[Entry B]", false},
        {L" \x01 [Entry B]", false},
        {L"\uFEFF[Entry B]", false},
        {L"\u00A0[Entry B]", false},
        {L"[Entry\x1B B]", false},
        {L"[Entry B", false},
        {L"[App A]", false},  // a duplicate
        {L"FileKey9=%LocalAppData%\\KorvaneRulesTest\\A|*.log\r[Entry B]", true},
        {L"ExcludeKey1=FILE|%LocalAppData%\\KorvaneRulesTest\\A\\|keep.tmp\u2028[Entry B]", true},
    };
    for (const Case& c : cases) {
        // The files are put back in each round, since A's are deleted in the rows where A acts.
        for (const wchar_t* file : {L"A\\a.tmp", L"A\\keep.tmp", L"B\\deep\\b.dat"}) {
            const std::wstring path = root_ + L"\\" + file;
            SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
            CreateFileOfSize(path, 10);
        }
        const std::wstring text = std::wstring(L"[App A]\n"
                                               L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\A|*.tmp\n") +
                                  c.boundary +
                                  L"\n"
                                  L"Warning=Deletes all of B.\n"
                                  L"FileKey1=%LocalAppData%\\KorvaneRulesTest\\B|*|RECURSE\n";
        const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
        ASSERT_EQ(set->entries.size(), 1u) << Narrow(c.boundary);
        EXPECT_EQ(set->entries[0].name, L"App A");
        // A warning from B shown for A would be harmless in itself, but it would prove that lines
        // had crossed the boundary.
        EXPECT_FALSE(set->entries[0].warning.has_value()) << Narrow(c.boundary);
        EXPECT_EQ(set->entries[0].fileKeys.size(), 1u) << Narrow(c.boundary);
        EXPECT_EQ(set->entries[0].actsOnNothing, c.aActsOnNothing) << Narrow(c.boundary);
        std::vector<unsigned> lines;
        for (const SkippedLine& line : set->skipped) {
            lines.push_back(line.line);
            EXPECT_EQ(line.entry, line.line == 3 && c.aActsOnNothing ? 0u : SkippedLine::kNoEntry) << line.line;
        }
        EXPECT_EQ(lines, (std::vector<unsigned>{3, 4, 5})) << "the boundary and B's keys: " << Narrow(c.boundary);
        (void)Run(*set, {0}, RuleMode::Clean);
        EXPECT_TRUE(PathExists(root_ + L"\\B\\deep\\b.dat")) << Narrow(c.boundary);
        // A's file stays exactly when A acts on nothing, while B's file, checked above, stays in
        // all rows.
        EXPECT_EQ(PathExists(root_ + L"\\A\\a.tmp"), c.aActsOnNothing) << Narrow(c.boundary);
    }
}

// Rule and list files in every encoding the guide names load alike: UTF-8
// with or without its mark, UTF-16 LE or BE with or without it. Bytes that
// are not text make their line a skipped one, never a line with other text.
TEST(RuleFileParsing, EveryEncodingLoadsAlikeAndBytesThatAreNotTextAreSkipped)
{
    // The name has a letter that takes two bytes in UTF-8 and a sign outside the first 65536
    // characters. The latter is two units in UTF-16 and four bytes in UTF-8, so a decoder that
    // treats units one at a time would fail on it.
    const std::wstring text = L"[One *]\r\nFileKey1=C:\\x|*.log\r\n[Caf\u00e9 \U0001F600 *]\r\nDetect=HKCU\\Software\\X\r\n"
                              L"[Three *]\r\nRegKey1=HKCU\\Software\\Y\r\n";
    std::string utf8, le, be;
    for (const wchar_t c : text) {
        le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    }
    // The first call measures and the second fills. As the length of the text is passed, no
    // terminator is counted, so none ends up in the bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size));
    (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    // The last two forms have no mark and have to be told by their bytes alone. For mostly plain
    // text the zero bytes fall on one side of each pair, and that side differs between the two
    // byte orders.
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, "\xFF\xFE" + le, "\xFE\xFF" + be, le, be}) {
        EXPECT_EQ(DecodeRuleText(bytes), text) << testing::PrintToString(bytes.substr(0, 6));
        EXPECT_EQ(ParseRuleFile(DecodeRuleText(bytes)).entries.size(), 3u);
    }
    // Short texts the generated files' test found misread: UTF-16 with a
    // wide blank, whose zero byte lies on the other side ...
    for (const std::wstring& short16 : {std::wstring(L"\u3000[E"), std::wstring(L"[En\u3000t")}) {
        std::string le, be;
        for (const wchar_t c : short16) {
            le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
            be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
        }
        EXPECT_EQ(DecodeRuleText(le), short16);
        EXPECT_EQ(DecodeRuleText(be), short16);
    }
    // ... and UTF-8 with a zero byte (a broken line), not UTF-16.
    for (const std::string& bytes : {std::string("[\0E", 3), std::string("[\0]\n", 4), std::string("[A]\n\0x\n", 7)}) {
        // These bytes are all plain ASCII or zero, so the right decoding is each byte widened by
        // itself. Read as UTF-16 the text would be half as long.
        EXPECT_EQ(DecodeRuleText(bytes), std::wstring(bytes.begin(), bytes.end())) << testing::PrintToString(bytes);
    }
    struct Broken {
        std::string bytes;
        std::vector<unsigned> skipped;
        bool actsOnNothing;
    };
    // The bytes added in each row do not form valid UTF-8. In the first four they spoil an
    // exclusion, a warning or a section, which stops the entry. In the fifth they are in a
    // FileKey, which drops alone. In the last they are in the name, so its key is skipped too, and
    // no entry is left that could be stopped.
    const Broken cases[] = {
        {"[A]\nFileKey1=C:\\x|*.log\nExcludeKey1=FILE|C:\\x\\|keep\xFF.log\n", {3}, true},
        {"[A]\nFileKey1=C:\\x|*.log\nExcludeKey1=FILE|C:\\x\\|keep\xC0\xAF.log\n", {3}, true},
        {"[A]\nFileKey1=C:\\x|*.log\nWarning=\xED\xA0\x80\n", {3}, true},
        {"[A]\nFileKey1=C:\\x|*.log\nSection=Caf\xC3\n", {3}, true},
        {"[A]\nFileKey1=C:\\x\xF5\x80\x80\x80|*.log\nFileKey2=C:\\y|*.log\n", {2}, false},
        {"[A\x80]\nFileKey1=C:\\x|*.log\n", {1, 2}, false},
    };
    for (const Broken& c : cases) {
        RuleFile file = ParseRuleFile(DecodeRuleText(c.bytes));
        std::vector<unsigned> lines;
        for (const SkippedLine& line : file.skipped) {
            lines.push_back(line.line);
        }
        EXPECT_EQ(lines, c.skipped) << testing::PrintToString(c.bytes);
        // SettleSkippedLines returns something only if a skipped line stops an entry, so an empty
        // result means that no entry was held back. This is checked on the parser's output
        // directly, without loading a set.
        EXPECT_EQ(!SettleSkippedLines(file.skipped, file.kinds).empty(), c.actsOnNothing) << testing::PrintToString(c.bytes);
    }
}

// A rule or list file is read whole or not at all: one larger than the
// limit, or one that grows while it is read, is refused, never cut.
TEST_F(RuleEngine, FilesAreReadWholeOrRefused)
{
    const std::wstring file = root_ + L"\\whole.txt";
    WriteFileBytes(file, std::string(11, 'x'));
    unsigned long failure = 0;
    // The limit is inclusive: eleven bytes pass a limit of eleven. With ten the file is refused,
    // and no first ten bytes are returned.
    EXPECT_EQ(ReadRuleText(file, 11, failure), std::wstring(11, L'x'));
    EXPECT_FALSE(ReadRuleText(file, 10, failure).has_value());
    EXPECT_EQ(failure, static_cast<unsigned long>(ERROR_FILE_TOO_LARGE));
    // The failure code of the earlier call is still in the variable, so this check also shows that
    // it is overwritten by the next failure.
    EXPECT_FALSE(ReadRuleText(root_ + L"\\none.txt", 10, failure).has_value());
    EXPECT_EQ(failure, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
}

// A file is decoded where its bytes were read, in the text's own room: what
// it gives must be exactly the decoding of those bytes, whatever they hold
// (every form with and without its mark, sequences cut or too long, lone
// surrogates, zero bytes, odd lengths), so no unit is ever written over a
// byte not read yet.
TEST_F(RuleEngine, AFileReadWhereItLiesIsTheDecodingOfItsBytes)
{
    using namespace std::string_view_literals;
    // The suffix makes each literal keep its length, which matters for the pieces that contain a
    // zero byte. Whole and broken sequences are put side by side, so random joins can complete,
    // split or contradict one another.
    static constexpr std::string_view kPieces[] = {
        "a"sv, "[Entry]"sv, "\r\n"sv, "\n"sv, "\0"sv, "\xFF\xFE"sv, "\xFE\xFF"sv, "\xEF\xBB\xBF"sv, "\xC3\xA9"sv,
        "\xE2\x80\xA8"sv, "\xF0\x9F\x98\x80"sv, "\xC0\x80"sv, "\xED\xA0\x80"sv, "\xF4\x90\x80\x80"sv, "\x80"sv,
        "\xE2\x80"sv, "\xF0\x9F"sv, "\x00\xD8"sv, "\xD8\x00"sv, "\x00\xDC"sv, "\x30\x00"sv, "\x0A\x00"sv,
    };
    // No mark is listed twice, so it is picked in two of five cases on average. Without a mark the
    // encoding has to be guessed, which is the harder road.
    static constexpr std::string_view kMarks[] = {""sv, ""sv, "\xFF\xFE"sv, "\xFE\xFF"sv, "\xEF\xBB\xBF"sv};
    GeneratedRandom random(1381);
    const std::wstring file = root_ + L"\\in-place.txt";
    for (int round = 0; round < 300; ++round) {
        std::string bytes(random.Pick(kMarks));
        const bool wide = random.OneIn(3);  // ASCII in UTF-16, told by its zero bytes alone
        for (std::size_t piece = random.Below(40); piece > 0; --piece) {
            if (wide) {
                const char ascii = static_cast<char>(0x20 + random.Below(0x5F));
                // The side of the zero byte is chosen for each character anew, so the text may be
                // consistent, mixed or nearly balanced. The guess may go either way, but both
                // functions have to make the same one.
                bytes += random.OneIn(2) ? std::string{ascii, '\0'} : std::string{'\0', ascii};
            } else {
                bytes += random.Pick(kPieces);
            }
        }
        // The extra byte often makes the length odd, so the last unit of a UTF-16 text is
        // incomplete.
        if (random.OneIn(4)) {
            bytes += static_cast<char>(random.Below(256));  // a cut unit, or a lone byte
        }
        WriteFileBytes(file, bytes);
        unsigned long failure = 0;
        const std::optional<std::wstring> read = ReadRuleText(file, kMaxRuleFileBytes, failure);
        ASSERT_TRUE(read.has_value()) << failure;
        // DecodeRuleText is the model here, as it takes the bytes from a string of their own. It
        // is compared with the reading that decodes in place, where a mistake in the order of
        // reading and writing would spoil later characters.
        ASSERT_EQ(*read, DecodeRuleText(bytes)) << "round " << round << ": " << testing::PrintToString(bytes);
    }
}

// A list file larger than 1 MiB whose folder lies across that mark is read
// whole: the folder it names is cleaned, never the one its first MiB names.
TEST_F(RuleEngine, AListFileIsNeverCut)
{
    // The shorter name is the beginning of the longer one, so a list that ends in the middle of
    // the value still names a folder that exists. Both have a file to lose.
    const std::wstring library = root_ + L"\\ProbeLibrary\\Games";
    const std::wstring cut = root_ + L"\\ProbeLib";
    for (const std::wstring& folder : {library, cut}) {
        SHCreateDirectoryExW(nullptr, (folder + L"\\cache").c_str(), nullptr);
        CreateFileOfSize(folder + L"\\cache\\important.dat", 10);
    }
    // In this list format a backslash in a quoted value is written twice. The lengths below have
    // to be those of the escaped text, since the file holds that.
    const auto escape = [](const std::wstring& folder) {
        std::string escaped;
        for (const char c : Narrow(folder)) {
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        return escaped;
    };
    std::string vdf = "\"libraryfolders\"\n{\n  \"comment\"  \"";
    const std::string before = "\"\n  \"path\"  \"";
    const std::size_t mark = 1 << 20;
    const std::size_t cutAt = escape(cut).size();  // the value's first bytes name the cut folder
    ASSERT_EQ(escape(library).rfind(escape(cut), 0), 0u);
    // The filler takes what remains of 1 MiB after the opening, the text before the value and the
    // escaped short name. The mark therefore falls right behind ProbeLib, in the middle of
    // ProbeLibrary.
    vdf += std::string(mark - vdf.size() - before.size() - cutAt, 'x') + before + escape(library) + "\"\n}\n";
    ASSERT_GT(vdf.size(), mark);
    // The character before the value has to be its opening quote. If the sums above were wrong by
    // one, the first part of the file would name some other folder and the test would lose its
    // point.
    ASSERT_EQ(vdf.substr(mark - cutAt - 1, 1), "\"") << "the value starts just before the mark";
    WriteFileBytes(root_ + L"\\libraryfolders.vdf", vdf);
    const std::wstring text = L"[Listed *]\n"
                              L"ListedFileKey1=%LocalAppData%\\KorvaneRulesTest\\libraryfolders.vdf|path|cache|*\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    EXPECT_TRUE(set->skipped.empty());
    // The ten bytes are one file. Both folders together would give twenty, so the figure alone
    // already rules that out.
    EXPECT_EQ(Run(*set, {0}, RuleMode::Clean)[0].bytes, 10u);
    EXPECT_FALSE(PathExists(library + L"\\cache\\important.dat"));
    EXPECT_TRUE(PathExists(cut + L"\\cache\\important.dat")) << "no folder of a cut list";
}

// The product's own data is out of every rule's reach: a FileKey on the
// restore files is refused, and the restore file of the same clean stays.
TEST_F(RuleEngine, TheProductsOwnFoldersAreOutOfReach)
{
    // The RegKey is there to make the clean write a restore file, which then lies in the very
    // folder that the two FileKeys try to reach.
    SetValue(0, kTestKey + L"\\App", L"v");
    const std::wstring text = L"[Restore files *]\n"
                              L"FileKey1=%LocalAppData%\\Korvane\\Registry backups\\|*.reg\n"
                              L"FileKey2=%LocalAppData%\\Korvane|*.reg|RECURSE\n"
                              L"RegKey1=HKCU\\Software\\KorvaneRulesTest\\App\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    // The first key names the folder of restore files, the second the folder above with recursion.
    // Naming a parent must not be a way round the refusal.
    ASSERT_EQ(set->skipped.size(), 2u);
    for (const SkippedLine& line : set->skipped) {
        EXPECT_NE(line.reason.find(L"the product's own folder"), std::wstring::npos) << Narrow(line.reason);
    }
    EXPECT_FALSE(set->entries[0].actsOnNothing);
    WalkProgress progress(0, WalkProgress::Counting::Freed, nullptr, nullptr);
    std::vector<RuleFigures> figures;
    std::wstring backup;
    (void)RunRules(*set, std::vector<unsigned>{0}, RuleMode::Clean, progress, figures, &backup);
    // The key App and its one value. They show that the entry still acts after its FileKeys were
    // refused.
    EXPECT_EQ(figures[0].registryItems, 2u);
    ASSERT_FALSE(backup.empty());
    EXPECT_TRUE(PathExists(backup)) << "the restore file stays";
    DeleteFileW(backup.c_str());
}

// A Default profile wherever ProfileList's own value places it is another
// account's: no rule reaches it.
TEST_F(RuleEngine, TheDefaultProfileIsAnotherAccountWhereverItLies)
{
    constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    // The place is stored with a variable in it, so it has to be expanded before it can be
    // compared with the folder that a rule names.
    const std::wstring written = L"%SystemDrive%\\Profiles\\Default";
    const std::wstring temp = L"C:\\Profiles\\Default\\AppData\\Local\\Temp";
    SHCreateDirectoryExW(nullptr, temp.c_str(), nullptr);
    CreateFileOfSize(temp + L"\\setup.tmp", 10);
    UniqueHkey list;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                            list.put()),
              ERROR_SUCCESS);
    // The test is about to write this value and delete it again, which must not happen to one that
    // was there before. It stops here if it finds one.
    ASSERT_NE(RegQueryValueExW(list.get(), L"Default", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
        << "the sandbox's ProfileList has no Default of its own";
    ASSERT_EQ(RegSetValueExW(list.get(), L"Default", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(written.c_str()),
                             static_cast<DWORD>((written.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const std::wstring text = L"[Default profile *]\n"
                              L"FileKey1=%SystemDrive%\\Profiles\\Default\\AppData\\Local\\Temp\\|*.tmp\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    const std::vector<RuleFigures> cleaned = Run(*set, {0}, RuleMode::Clean);
    // The value is removed straight after the clean and before the checks that can end the test,
    // so a failure cannot leave the machine's profile list changed. It had to be there while the
    // rules were loaded, since that is when the folder is refused.
    EXPECT_EQ(RegDeleteValueW(list.get(), L"Default"), ERROR_SUCCESS);
    ASSERT_EQ(set->skipped.size(), 1u);
    EXPECT_NE(set->skipped[0].reason.find(L"another account"), std::wstring::npos) << Narrow(set->skipped[0].reason);
    EXPECT_EQ(cleaned[0].bytes, 0u);
    EXPECT_TRUE(PathExists(temp + L"\\setup.tmp"));
    DeleteTree(L"C:\\Profiles");
}

// A list file (which the user may write) names folders for a ListedFileKey:
// only absolute ones on a local drive letter without ".." are used, each
// once, at most 256 a list; every other one is reported with the list, and
// the junk in the folder it would reach stays. A relative folder is named
// from the list's own folder, the current one during the test, so that it
// reaches the same place however it would be resolved; the network share
// cannot be planted here.
TEST_F(RuleEngine, ListFilesNameOnlyLocalFolders)
{
    const std::wstring list = root_ + L"\\libraryfolders.vdf";
    const std::wstring local = root_ + L"\\Library";
    SHCreateDirectoryExW(nullptr, (local + L"\\cache").c_str(), nullptr);
    CreateFileOfSize(local + L"\\cache\\c.tmp", 10);
    std::string vdf = "\"libraryfolders\"\n{\n";
    const auto add = [&](const std::wstring& folder) {
        std::string escaped;
        for (const char c : Narrow(folder)) {
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        vdf += "  \"path\"  \"" + escaped + "\"\n";
    };
    const std::wstring extended = L"\\\\?\\" + root_ + L"\\Extended";
    // Five of the seven are refused: the share, the two with .., the one with the extended prefix
    // and the relative one. The other two are the same folder with and without a separator at its
    // end, so together they count as one.
    for (const std::wstring& folder : {std::wstring(L"\\\\host\\share"), std::wstring(L"..\\KorvaneRulesTest\\Elsewhere"),
                                       local + L"\\..\\Alpha", extended, local, local + L"\\",
                                       std::wstring(L"relative\\folder")}) {
        add(folder);
    }
    // With the local folder these make 301 different ones. The limit of 256 leaves room for f0 to
    // f254, so f255 is the first that is cut off and 45 are over.
    for (int extra = 0; extra < 300; ++extra) {
        add(root_ + L"\\Many\\f" + std::to_wstring(extra));
    }
    WriteFileBytes(list, vdf + "}\n");
    // Where each refused folder, and the first and last beyond 256, would lead.
    const std::vector<std::wstring> unreached = {
        root_ + L"\\Elsewhere\\cache\\x.tmp", root_ + L"\\Alpha\\cache\\x.tmp", root_ + L"\\Extended\\cache\\x.tmp",
        root_ + L"\\relative\\folder\\cache\\x.tmp", root_ + L"\\Many\\f255\\cache\\x.tmp",
        root_ + L"\\Many\\f299\\cache\\x.tmp"};
    for (const std::wstring& file : unreached) {
        SHCreateDirectoryExW(nullptr, file.substr(0, file.rfind(L'\\')).c_str(), nullptr);
        // The files that must stay are a hundred times larger than the one that may go, so a sum
        // other than 10 would be plain to see.
        CreateFileOfSize(file, 1000);
    }
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
    const std::wstring text = L"[Listed *]\n"
                              L"ListedFileKey1=%LocalAppData%\\KorvaneRulesTest\\libraryfolders.vdf|path|cache|*.tmp\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    ASSERT_EQ(set->entries.size(), 1u);
    EXPECT_EQ(set->entries[0].fileKeys.size(), 256u) << "the local folder once, then 255 more";
    std::vector<std::wstring> reasons;
    // One line of the rule file leads to all of these reports, so they share its number. The name
    // of the list and the folder in the text are what tells them apart.
    for (const SkippedLine& line : set->skipped) {
        EXPECT_EQ(line.line, 2u);
        EXPECT_NE(line.reason.find(L"libraryfolders.vdf"), std::wstring::npos) << Narrow(line.reason);
        reasons.push_back(line.reason);
    }
    // The folders beyond the limit get one report together. With one for each there would be 45
    // more and the five that matter would be hard to find.
    EXPECT_EQ(reasons.size(), 6u) << "five refused folders and one report of those beyond 256: "
                                  << Narrow(std::accumulate(reasons.begin(), reasons.end(), std::wstring()));
    for (const std::wstring& named : {std::wstring(L"\\\\host\\share"), std::wstring(L"..\\KorvaneRulesTest\\Elsewhere"),
                                      std::wstring(L"\\..\\Alpha"), extended, std::wstring(L"relative\\folder")}) {
        EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                                [&](const std::wstring& reason) { return reason.find(named) != std::wstring::npos; }))
            << Narrow(named);
    }
    EXPECT_TRUE(!reasons.empty() && reasons.back().find(L"45 more folders") != std::wstring::npos)
        << Narrow(reasons.empty() ? L"" : reasons.back());
    EXPECT_EQ(Run(*set, {0}, RuleMode::Clean)[0].bytes, 10u);
    // The folder is left before the fixture removes its tree, because Windows does not delete a
    // folder that is the current one of a process.
    SetCurrentDirectoryW(previous);
    EXPECT_FALSE(PathExists(local + L"\\cache\\c.tmp")) << "the local list folder is cleaned";
    for (const std::wstring& file : unreached) {
        EXPECT_TRUE(PathExists(file)) << "not reached: " << Narrow(file);
    }
}

// A launcher records in the registry where it was installed; a rule names
// that folder with %Reg:KEY\VALUE% at the start of a path. The folder of
// "Path" (the current user's, so one value in both views) and of
// "InstallPath" (the machine's, planted in the 32-bit view only) is planted
// below the test's root.
class RegistryNamedFolders : public RuleEngine {
protected:
    static constexpr wchar_t kText[] =
        L"[Detected by Path *]\n"
        L"DetectFile=%Reg:HKCU\\Software\\KorvaneRulesTest\\Launcher\\Path%\\launcher.exe\n"
        L"[Launcher *]\n"
        L"DetectFile=%Reg:HKLM\\Software\\KorvaneRulesTest32\\InstallPath%\\launcher.exe\n"
        L"FileKey1=%Reg:HKCU\\Software\\KorvaneRulesTest\\Launcher\\Path%\\logs|*.txt\n"
        L"FileKey2=%reg:HKLM\\Software\\KorvaneRulesTest32\\InstallPath%\\logs|*.txt\n"
        L"FileKey3=%Reg:HKCU\\Software\\KorvaneRulesTest\\Launcher\\Absent%\\logs|*.txt\n"
        L"ListedFileKey1=%Reg:HKCU\\Software\\KorvaneRulesTest\\Launcher\\Path%\\steamapps\\libraryfolders.vdf"
        L"|path|steamapps\\temp|*|RECURSE\n"
        L"ExcludeKey1=FILE|%Reg:HKCU\\Software\\KorvaneRulesTest\\Launcher\\Absent%\\logs\\|*.txt\n";

    // Only the machine's value is set here. Path is left out so that each test can choose its
    // content, or look at what happens without it.
    void SetUp() override
    {
        RuleEngine::SetUp();
        // The variable is stored unexpanded, so the folder is found only if the reader expands
        // values of this type.
        const std::wstring machine = L"%LOCALAPPDATA%\\KorvaneRulesTest\\Machine";
        SetText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Software\\KorvaneRulesTest32", L"InstallPath", REG_EXPAND_SZ,
                machine);
        for (const auto& [file, size] : std::initializer_list<std::pair<const wchar_t*, unsigned>>{
                 {L"Machine\\launcher.exe", 1}, {L"Machine\\logs\\b.txt", 200}}) {
            Plant(root_ + L"\\" + file, size);
        }
    }

    static void Plant(const std::wstring& file, unsigned size)
    {
        SHCreateDirectoryExW(nullptr, file.substr(0, file.rfind(L'\\')).c_str(), nullptr);
        CreateFileOfSize(file, size);
    }

    // The terminator is counted in the length, as is usual for text values. The type is left to
    // the caller, which also allows a type that does not suit the text.
    static void SetText(HKEY root, REGSAM view, const std::wstring& key, const wchar_t* name, DWORD type,
                        const std::wstring& text)
    {
        UniqueHkey handle;
        ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, handle.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(handle.get(), name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    // The value is replaced by each call, so a test can run through many values without cleaning
    // up between them.
    static void SetPath(DWORD type, const std::wstring& text)
    {
        SetText(HKEY_CURRENT_USER, 0, kTestKey + L"\\Launcher", L"Path", type, text);
    }

    static std::unique_ptr<RuleSet> LoadLauncher()
    {
        static const std::wstring text = kText;
        return LoadRuleSet({nullptr, &text});
    }

    // Within this fixture the name stands for this function and hides the one for items left by a
    // clean. The line numbers are added because reports here differ mainly in the line that read
    // the value.
    static std::wstring Reasons(const RuleSet& set)
    {
        std::wstring reasons;
        for (const SkippedLine& line : set.skipped) {
            reasons += std::to_wstring(line.line) + L": " + line.reason + L"\n";
        }
        return reasons;
    }
};

// Found where the registry says: Path written with forward slashes outside
// Program Files, InstallPath in the 32-bit view only and as REG_EXPAND_SZ,
// the libraries Path's list names. A value that is not there names nothing:
// its keys yield nothing, and the entry still acts by its other keys.
TEST_F(RegistryNamedFolders, AreFoundInEveryViewAndAnAbsentValueNamesNothing)
{
    {
        const std::unique_ptr<RuleSet> set = LoadLauncher();
        EXPECT_TRUE(set->skipped.empty()) << Narrow(Reasons(*set));
        EXPECT_FALSE(set->entries[0].detected) << "Path is not there yet";
        EXPECT_TRUE(set->entries[1].detected) << "InstallPath in the 32-bit view";
        // The exclusion on the last line reads a value that does not exist. Such an exclusion
        // covers no folder, which is different from one that cannot be understood, so it does not
        // stop the entry.
        EXPECT_FALSE(set->entries[1].actsOnNothing);
        EXPECT_EQ(Run(*set, {1}, RuleMode::Scan)[0].bytes, 200u);
    }
    std::wstring steam = root_ + L"\\Steam";
    // Launchers may write their folder with forward slashes and with one at the end. The folder
    // must still come out in the usual form, with no doubled separator before the rest of the
    // path.
    std::replace(steam.begin(), steam.end(), L'\\', L'/');
    SetPath(REG_SZ, steam + L"/");
    const std::wstring library = root_ + L"\\Library";
    std::string escaped;
    for (const char c : Narrow(library)) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    Plant(root_ + L"\\Steam\\launcher.exe", 1);
    Plant(root_ + L"\\Steam\\logs\\a.txt", 100);
    Plant(library + L"\\steamapps\\temp\\570\\chunk", 400);
    Plant(library + L"\\steamapps\\common\\Game\\game.exe", 800);
    SHCreateDirectoryExW(nullptr, (root_ + L"\\Steam\\steamapps").c_str(), nullptr);
    WriteFileBytes(root_ + L"\\Steam\\steamapps\\libraryfolders.vdf",
                   "\"libraryfolders\"\n{\n  \"0\"\n  {\n    \"path\"  \"" + escaped + "\"\n  }\n}\n");
    // Detection and folders are worked out when a set is loaded, so the value written since then
    // is seen only by a new one.
    const std::unique_ptr<RuleSet> set = LoadLauncher();
    EXPECT_TRUE(set->skipped.empty()) << Narrow(Reasons(*set));
    EXPECT_TRUE(set->entries[0].detected);
    std::vector<std::wstring> folders;
    for (const ResolvedFileKey& key : set->entries[1].fileKeys) {
        folders.insert(folders.end(), key.folders.begin(), key.folders.end());
    }
    // The order is that of the keys in the rule, with nothing for the key whose value is absent.
    // The library comes last, as it is named by the list that was itself found through the
    // registry.
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"\\\\?\\" + root_ + L"\\Steam\\logs",
                                                  L"\\\\?\\" + root_ + L"\\Machine\\logs",
                                                  L"\\\\?\\" + library + L"\\steamapps\\temp"}))
        << "each folder once, though the current user's value is read in both views";
    // The sum is 100 from the user's folder, 200 from the machine's and 400 from the library.
    EXPECT_EQ(Run(*set, {1}, RuleMode::Clean)[0].bytes, 700u);
    for (const wchar_t* gone : {L"Steam\\logs\\a.txt", L"Machine\\logs\\b.txt", L"Library\\steamapps\\temp\\570\\chunk"}) {
        EXPECT_FALSE(PathExists(root_ + L"\\" + gone)) << Narrow(gone);
    }
    // The game lies in the same library as the cleaned folder, one branch further on. A rule that
    // took the library itself for its folder would delete it.
    for (const wchar_t* kept : {L"Steam\\launcher.exe", L"Machine\\launcher.exe", L"Library\\steamapps\\common\\Game\\game.exe"}) {
        EXPECT_TRUE(PathExists(root_ + L"\\" + kept)) << Narrow(kept);
    }
}

// A value another program (or the user) wrote that is not an absolute local
// folder, or names a folder the safety rules protect, is refused like a
// listed folder: each line reading it is reported with the value, its
// FileKeys drop alone, its DetectFile stops its entry, and nothing is reached
// through it. A relative value is named from the current folder, the test's
// root, where the junk it would reach is planted.
TEST_F(RegistryNamedFolders, ThatAreNotLocalOrAreProtectedAreRefusedAndReported)
{
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    // The parent of the profile holds the profiles of all accounts. It is taken from the real
    // profile path, so the test does not assume where that is.
    const std::wstring users = profile.substr(0, profile.rfind(L'\\'));
    const std::wstring local = L"not an absolute path on a drive letter", guarded = L"the safety rules protect";
    // The rows form two groups with two reasons. The first values do not have the form of a local
    // folder, the later ones have it but lead to Windows, a drive root, profiles or the product's
    // own data. The last row has a good path in a value of the wrong type.
    const struct {
        DWORD type;
        std::wstring value;
        std::wstring why;
        std::wstring reached;  // the junk the value would reach, planted when below the root
    } cases[] = {
        {REG_SZ, L"relative\\Steam", local, root_ + L"\\relative\\Steam"},
        {REG_SZ, L"\\\\server\\share\\Steam", local, L""},
        {REG_SZ, L"\\\\?\\" + root_ + L"\\Extended", local, root_ + L"\\Extended"},
        {REG_SZ, L"\\\\.\\" + root_ + L"\\Device", local, root_ + L"\\Device"},
        {REG_SZ, root_ + L"\\Steam\\..\\Climbed", L"\"..\"", root_ + L"\\Climbed"},
        {REG_SZ, root_ + L"\\St*m", L"wildcard", root_ + L"\\Steam"},
        {REG_SZ, L"C:", local, L""},
        {REG_SZ, KnownFolder(FOLDERID_Windows), guarded, L""},
        {REG_SZ, L"C:\\", guarded, L""},
        {REG_SZ, L"C:/", guarded, L""},
        {REG_SZ, users, guarded, L""},
        {REG_SZ, users + L"\\KorvaneOther", guarded, L""},
        {REG_SZ, profile, guarded, L""},
        {REG_SZ, KnownFolder(FOLDERID_LocalAppData) + L"\\Korvane", guarded, L""},
        {REG_EXPAND_SZ, L"%WINDIR%", guarded, L""},
        {REG_MULTI_SZ, root_ + L"\\Steam", L"not a text value", root_ + L"\\Steam"},
    };
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
    for (const auto& [type, value, why, reached] : cases) {
        SCOPED_TRACE(Narrow(value));
        SetPath(type, value);
        if (!reached.empty()) {
            Plant(reached + L"\\launcher.exe", 1);
            Plant(reached + L"\\logs\\x.txt", 1000);
        }
        // The clean of the round before has deleted this file, and its 200 bytes are what the
        // entry is still expected to free.
        Plant(root_ + L"\\Machine\\logs\\b.txt", 200);
        const std::unique_ptr<RuleSet> set = LoadLauncher();
        std::vector<unsigned> lines;
        for (const SkippedLine& line : set->skipped) {
            lines.push_back(line.line);
            // A report has to name the source as well as the fault, because the rule line itself
            // is sound and the user has to look in the registry.
            EXPECT_NE(line.reason.find(L"registry value"), std::wstring::npos) << Narrow(line.reason);
            EXPECT_NE(line.reason.find(L"\\Path"), std::wstring::npos) << Narrow(line.reason);
            EXPECT_NE(line.reason.find(why), std::wstring::npos) << Narrow(line.reason);
        }
        EXPECT_EQ(lines, (std::vector<unsigned>{2, 5, 8})) << Narrow(Reasons(*set));
        // Whether the program is there cannot be known if its place is refused, so the entry that
        // depends on it is stopped. The second entry is detected through the machine's value and
        // loses only the folders from Path.
        EXPECT_TRUE(set->entries[0].actsOnNothing) << "a DetectFile refused stops its entry";
        EXPECT_FALSE(set->entries[1].actsOnNothing) << "a FileKey refused drops alone";
        std::vector<std::wstring> folders;
        for (const ResolvedFileKey& key : set->entries[1].fileKeys) {
            folders.insert(folders.end(), key.folders.begin(), key.folders.end());
        }
        EXPECT_EQ(folders, (std::vector<std::wstring>{L"\\\\?\\" + root_ + L"\\Machine\\logs"}));
        // A clean runs only for rows whose folder lies below the test's root. For those that name
        // Windows or a profile, the checks of the loaded set have to do, and no clean is started
        // with such a value present.
        if (!reached.empty()) {
            EXPECT_EQ(Run(*set, {0, 1}, RuleMode::Clean)[1].bytes, 200u);
            EXPECT_TRUE(PathExists(reached + L"\\logs\\x.txt"));
        }
    }
    SetCurrentDirectoryW(previous);
}

// A registry value is read only at the start of a path: anywhere else it is
// a skipped line, closed or not (an unclosed one is not a folder named
// "%Reg:..."), while a "%" that starts no registry value is a name's own.
TEST_F(RuleEngine, ARegistryValueAnywhereButTheStartIsASkippedLineClosedOrNot)
{
    // The second row has no closing percent sign. Taken as it stands it would be a valid folder
    // name, and the line would silently name a folder that nobody meant. The last two rows show
    // how far this goes: a lone percent sign and %Registry without the colon are ordinary names.
    const struct {
        std::wstring line;
        bool skipped;
    } cases[] = {
        {L"FileKey1=" + root_ + L"\\%Reg:HKCU\\Software\\KorvaneRulesTest\\Path%\\logs|*.txt", true},
        {L"FileKey1=" + root_ + L"\\%Reg:HKCU\\Software\\KorvaneRulesTest\\Path\\logs|*.txt", true},
        {L"FileKey1=%Temp%\\%reg:HKCU\\Software\\KorvaneRulesTest\\|*.txt", true},
        {L"DetectFile=" + root_ + L"\\KorvaneGen\\%Reg:HKCU\\Software\\KorvaneGen\\", true},
        {L"FileKey1=" + root_ + L"\\100%\\logs|*.txt", false},
        {L"FileKey1=" + root_ + L"\\%Registry\\logs|*.txt", false},
    };
    for (const auto& [line, skipped] : cases) {
        SCOPED_TRACE(Narrow(line));
        const std::wstring text = L"[Entry *]\r\nDetectFile=" + root_ + L"\r\n" + line + L"\r\n";
        const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
        ASSERT_EQ(set->entries.size(), 1u);
        ASSERT_EQ(set->skipped.size(), skipped ? 1u : 0u)
            << (set->skipped.empty() ? std::string() : Narrow(set->skipped[0].reason));
        if (skipped) {
            EXPECT_EQ(set->skipped[0].line, 3u);
            EXPECT_NE(set->skipped[0].reason.find(L"read only at the start of a path"), std::wstring::npos);
        } else {
            ASSERT_EQ(set->entries[0].fileKeys.size(), 1u);
            // Nine is the length of FileKey1=, so what is compared is the path up to the bar. It
            // has to come out unchanged apart from the prefix, with its percent sign.
            EXPECT_EQ(set->entries[0].fileKeys[0].folders[0], L"\\\\?\\" + line.substr(9, line.find(L'|') - 9));
        }
    }
}

// What only a 32-bit process on 64-bit Windows meets: its System32 is
// redirected to SysWOW64 and its %ProgramFiles% is the 32-bit folder. A rule
// sees the machine as a 64-bit program does: the real System32, and both
// Program Files folders (the 64-bit one from ProgramW6432).
TEST_F(RuleEngine, A32BitCallerReachesTheRealSystem32AndBothProgramFiles)
{
    BOOL wow64 = FALSE;
    // In any other process there is no redirection to see, and the test is reported as skipped,
    // not as passed.
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) {
        GTEST_SKIP() << "a 32-bit process on 64-bit Windows only";
    }
    const std::wstring windows = KnownFolder(FOLDERID_Windows);
    wchar_t programFiles64[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramW6432", programFiles64, MAX_PATH), 0u);
    // This process writes through the names its redirection leaves alone.
    const std::wstring real = windows + L"\\Sysnative\\LogFiles\\KorvaneRulesTest";
    const std::wstring redirected = windows + L"\\SysWOW64\\LogFiles\\KorvaneRulesTest";
    const std::vector<std::wstring> folders = {real, redirected, std::wstring(programFiles64) + L"\\KorvaneRulesTest",
                                               KnownFolder(FOLDERID_ProgramFilesX86) + L"\\KorvaneRulesTest"};
    for (const std::wstring& folder : folders) {
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        CreateFileOfSize(folder + L"\\junk.log", 100);
    }
    const std::wstring text = L"[System32 *]\n"
                              L"FileKey1=%WinDir%\\System32\\LogFiles\\KorvaneRulesTest|*.log\n"
                              L"[Program Files *]\n"
                              L"FileKey1=%ProgramFiles%\\KorvaneRulesTest|*.log\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    const std::vector<RuleFigures> cleaned = Run(*set, {0, 1}, RuleMode::Clean);
    EXPECT_EQ(cleaned[0].bytes, 100u);
    // One line with %ProgramFiles% has to yield two folders, of 100 bytes each. The variable as
    // this process sees it would give only the 32-bit one.
    EXPECT_EQ(cleaned[1].bytes, 200u) << "both Program Files folders";
    EXPECT_FALSE(PathExists(real + L"\\junk.log")) << "the real System32";
    EXPECT_TRUE(PathExists(redirected + L"\\junk.log")) << "SysWOW64 is not what %WinDir%\\System32 names";
    EXPECT_FALSE(PathExists(folders[2] + L"\\junk.log"));
    EXPECT_FALSE(PathExists(folders[3] + L"\\junk.log"));
    for (const std::wstring& folder : folders) {
        DeleteTree(folder);
    }
}

// A name swapped between the listing of a key's folder and the opening of
// its entries (see swap_after_listing.h). The canary folder renamed in place
// of a listed subfolder is never entered: it survives, counts in left and
// keeps the key's folder from being removed. Another file renamed in place of
// a listed one is a file the folder holds when the clean reaches it, as it
// could have held it before the listing: it goes, counted as listed. What was
// renamed away, out of the folder, is never reached.
TEST_F(RuleEngine, ASwappedNameLeadsNoCleanOutOfItsFolder)
{
    const std::wstring swapped = root_ + L"\\Swapped";
    const std::wstring text = L"[Swapped *]\nFileKey1=%LocalAppData%\\KorvaneRulesTest\\Swapped|*|REMOVESELF\n";
    // The set is loaded once, before the folder exists in either round. The key's folder is
    // therefore still looked for when the rule runs.
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    struct Case {
        const wchar_t* listed;  // below the key's folder
        const wchar_t* landed;  // what the name leads to after the swap
        bool folder;
        bool landedStays;
        std::uint64_t bytes;
        std::uint64_t left;
    };
    // In the first row the 10 bytes are other.tmp alone and the swapped folder is the one item
    // left. In the second, f.txt was listed with 100 bytes and counts with them, although the file
    // that took its name has 7; with other.tmp this makes 110.
    for (const Case& c : {Case{L"sub", L"sub\\keep.txt", true, true, 10, 1},
                          Case{L"f.txt", L"f.txt", false, false, 110, 0}}) {
        const std::wstring canary = root_ + L"\\canary";
        const std::wstring away = root_ + L"\\away";
        if (c.folder) {
            // In the round with a folder the canary is a folder too, and in the other it is a
            // file, so that the name keeps its kind and only its identity changes.
            SHCreateDirectoryExW(nullptr, (swapped + L"\\sub").c_str(), nullptr);
            CreateFileOfSize(swapped + L"\\sub\\junk.tmp", 100);
            CreateFolder(canary);
            CreateFileOfSize(canary + L"\\keep.txt", 7);
        } else {
            CreateFolder(swapped);
            CreateFileOfSize(swapped + L"\\f.txt", 100);
            CreateFileOfSize(canary, 7);
        }
        CreateFileOfSize(swapped + L"\\other.tmp", 10);
        std::vector<RuleFigures> cleaned;
        {
            // The order of the two renames matters: the listed name has to be moved away before
            // the canary can take it. The block ends the hook before the checks, which list
            // folders themselves.
            const SwappingListings swapping(
                swapped, {{swapped + L"\\" + c.listed, away}, {canary, swapped + L"\\" + c.listed}});
            cleaned = Run(*set, {0}, RuleMode::Clean);
            // Without this check a swap that did not happen would show up only as puzzling figures
            // further down.
            EXPECT_TRUE(SwappingListings::Made());
        }
        EXPECT_EQ(PathExists(swapped + L"\\" + c.landed), c.landedStays) << Narrow(c.landed);
        // In one round the path is a folder whose file is looked for, in the other it is the file
        // itself.
        EXPECT_TRUE(PathExists(c.folder ? away + L"\\junk.tmp" : away)) << "renamed away: never reached";
        EXPECT_EQ(cleaned[0].bytes, c.bytes) << Narrow(c.landed);
        EXPECT_EQ(cleaned[0].left, c.left) << Narrow(c.landed);
        EXPECT_FALSE(PathExists(swapped + L"\\other.tmp"));
        DeleteTree(swapped);
        DeleteTree(away);
        // The path is a folder after the first round and a file after the second, so both kinds of
        // delete are tried, and the next round finds the name free.
        DeleteFileW(away.c_str());
    }
}

// Made on the host by plant_walker_links.sh: a cache folder holding a file
// and, one level down, a link to C:\walker-links\outside-deep.
TEST(PlantedLinks, ARuleNeverFollowsOrRemovesALinkInACacheFolder)
{
    const std::wstring cache = L"C:\\walker-links\\rules-cache";
    // The links cannot be made by the test, so it stops with a hint if they are missing. Both
    // attributes are required: a plain folder at that place would let the test pass without any
    // link to follow.
    ASSERT_EQ(Attributes(cache + L"\\sub\\deep-link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)
        << "fixture missing: run through plant_walker_links.sh";
    const std::wstring text = L"[Cache *]\nFileKey1=C:\\walker-links\\rules-cache|*|REMOVESELF\n";
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &text});
    WalkProgress progress(0, WalkProgress::Counting::Freed, nullptr, nullptr);
    std::vector<RuleFigures> figures;
    EXPECT_EQ(RunRules(*set, std::vector<unsigned>{0}, RuleMode::Scan, progress, figures), 5u);
    // The scan had to come first, as the clean removes the file that both count. The same 5 bytes
    // in both show that nothing behind the link was counted, neither when looking nor when
    // deleting.
    EXPECT_EQ(RunRules(*set, std::vector<unsigned>{0}, RuleMode::Clean, progress, figures), 5u);
    EXPECT_FALSE(PathExists(cache + L"\\junk.tmp"));
    EXPECT_TRUE(PathExists(cache + L"\\sub\\deep-link")) << "the link stays, and the folders holding it";
    // One of the files lies directly in the link's target and one a level deeper, so a walk that
    // entered the link would be noticed at either depth.
    for (const wchar_t* kept : {L"C:\\walker-links\\outside-deep\\kept.txt", L"C:\\walker-links\\outside-deep\\inner\\kept.txt"}) {
        EXPECT_TRUE(PathExists(kept)) << testing::PrintToString(std::wstring(kept));
    }
}

}  // namespace
