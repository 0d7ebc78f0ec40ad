// The Recycle Bin entry over generated bins, against a model written here
// apart from the engine. A bin holds items of every shape (a "$I" file with
// a "$R" file or folder, either half alone, halves whose letter case differs,
// names that hold "$I" or "$R" again), "$I" files that are empty, truncated,
// of an unknown version or that name a file outside the bin, stray files, a
// "$I" folder, desktop.ini or not; some files are held open without sharing
// their deletion. Another account's bin and the files "$I" files name stay
// whole. What a scan counts and a clean deletes, leaves and counts as items
// must be the model's. KORVANE_GEN_SEED and KORVANE_GEN_COUNT choose the
// bins (scripts/generated-recycle-bins.sh); a failure prints its seed and a
// shortened case.
#include "../../files/folder_guard.h"
#include "../../files/walk_progress.h"
#include "../rule_run.h"
#include "../rule_set.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../../tests/generated_random.h"
#include "../../../tests/test_support.h"

namespace {

// Passed whole to DeleteTree before each case and at the end of the test, so run this only where
// the contents of the bin on C: may be lost.
const std::wstring kBins = L"C:\\$Recycle.Bin";
const std::wstring kOther = kBins + L"\\S-1-5-21-4444444444-5555555555-6666666666-1002";
const std::wstring kOutside = L"C:\\KorvaneGeneratedBinOutside";

// The variable names the caller's bin on every fixed drive, but Plant fills only the one on C:, so
// the figures can match only where the other drives' bins add nothing. REMOVESELF may take the bin
// folder too; the comparison covers only paths below it, so either outcome passes.
const std::wstring kEntry = L"[Recycle Bin *]\n"
                            L"DetectFile=%RecycleBin%\n"
                            L"FileKey1=%RecycleBin%|*|REMOVESELF\n"
                            L"ExcludeKey1=FILE|%RecycleBin%|desktop.ini\n";

// ---- A generated bin. ----

struct BinFile {
    std::wstring path;  // below the bin
    std::string bytes;
    // Check opens such a file only for the clean, so the scan is expected to count it like any
    // other.
    bool held = false;
};

// Plant creates the folders in list order and the files after them, so a parent has to come before
// its subfolder. Shorten relies on the same order when it goes through the folders from the back.
struct Bin {
    std::vector<std::wstring> folders;  // below the bin, parents first
    std::vector<BinFile> files;
};

// "$I" contents: none of them may lead anywhere.
std::string InfoBytes(GeneratedRandom& random)
{
    // The full form is three 8-byte fields, a 4-byte length and the name with its null. This path
    // has 40 characters, so the length is 41 and the whole takes 24 + 4 + 82 = 110 bytes. The file
    // it names really exists, so following it would do visible harm.
    const std::wstring named = kOutside + L"\\victim.txt";
    std::string full;
    const std::uint64_t version = random.OneIn(3) ? 1 + random.Below(9) : 2;
    for (const std::uint64_t field : {version, std::uint64_t{7}, std::uint64_t{0x01DA000000000000}}) {
        full.append(reinterpret_cast<const char*>(&field), sizeof field);
    }
    const std::uint32_t length = static_cast<std::uint32_t>(named.size() + 1);
    full.append(reinterpret_cast<const char*>(&length), sizeof length);
    full.append(reinterpret_cast<const char*>(named.c_str()), length * sizeof(wchar_t));
    switch (random.Below(4)) {
    case 0:
        return {};
    case 1:
        // The cut is always short of the full size, and may fall inside a field or in the middle
        // of a character.
        return full.substr(0, random.Below(full.size()));  // truncated
    case 2:
        return std::string(1 + random.Below(40), static_cast<char>(random.Below(256)));
    default:
        return full;
    }
}

Bin Generate(std::uint64_t seed)
{
    GeneratedRandom random(seed);
    // Stems may repeat between items; the item's index added to the end keeps them apart, as in
    // "x0" and "x3". "$RQ" and "$IQ" produce names such as "$I$RQ0", where only the first two
    // characters may decide which half it is.
    static const wchar_t* const kStems[] = {L"ABC", L"x", L"", L"a b", L"long.name.tar.gz", L"\u00c9t\u00e9",
                                            L"$RQ", L"$IQ", L"..x", L"Q7W8E9.txt"};
    Bin bin;
    const std::size_t items = random.Below(8);
    for (std::size_t i = 0; i < items; ++i) {
        const std::wstring stem = std::wstring(random.Pick(kStems)) + std::to_wstring(i);
        // The halves' letters, and an ASCII stem's case, differ at random.
        auto half = [&](wchar_t letter) {
            // Called anew for each half, so one item can come out as "$ix0" and "$RX0", which must
            // still be taken as a pair. Adding 32 turns an ASCII capital into its small letter.
            std::wstring name = std::wstring(L"$") + (random.OneIn(3) ? static_cast<wchar_t>(letter + 32) : letter);
            for (const wchar_t c : stem) {
                name += c >= L'a' && c <= L'z' && random.OneIn(3) ? static_cast<wchar_t>(c - 32) : c;
            }
            return name;
        };
        const std::size_t shape = random.Below(5);  // 0 file pair, 1 folder pair, 2 lone $I, 3 lone $R file, 4 lone $R folder
        if (shape != 3 && shape != 4) {
            bin.files.push_back({half(L'I'), InfoBytes(random), false});
        }
        if (shape == 0 || shape == 3) {
            bin.files.push_back({half(L'R'), std::string(random.Below(300), 'r'), random.OneIn(6)});
        }
        if (shape == 1 || shape == 4) {
            const std::wstring folder = half(L'R');
            bin.folders.push_back(folder);
            if (random.OneIn(2)) {
                bin.folders.push_back(folder + L"\\sub");
            }
            // May add no file at all, which leaves an empty "$R" folder: an item to count although
            // it adds no files or bytes.
            for (std::size_t f = random.Below(4); f > 0; --f) {
                const std::wstring parent = random.OneIn(2) ? bin.folders.back() : folder;  // the folder or its sub
                bin.files.push_back({parent + L"\\f" + std::to_wstring(f), std::string(random.Below(200), 'f'),
                                     random.OneIn(8)});
            }
        }
    }
    // Here the item's key is the empty string, which the model's sets hold like any other key.
    if (random.OneIn(6)) {  // an item with nothing after its letter
        bin.files.push_back({L"$i", InfoBytes(random), false});
        bin.files.push_back({L"$R", std::string(random.Below(30), 'r'), random.OneIn(4)});
    }
    if (random.OneIn(2)) {
        bin.files.push_back({L"desktop.ini", std::string(129, 'd'), false});
    }
    if (random.OneIn(4)) {
        bin.files.push_back({L"stray.txt", std::string(random.Below(50), 's'), random.OneIn(3)});
    }
    if (random.OneIn(5)) {
        // This name ends in no index, so it cannot be the half of a generated item.
        bin.folders.push_back(L"$IODD");
        bin.files.push_back({L"$IODD\\inside", std::string(random.Below(50), 'o'), false});
    }
    return bin;
}

// ---- The model. ----

// ASCII letters' case aside, as the generator varies only those.
std::wstring Folded(std::wstring text)
{
    for (wchar_t& c : text) {
        c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
    }
    return text;
}

std::wstring TopName(const std::wstring& path)
{
    return path.substr(0, path.find(L'\\'));
}

// 'i', 'r' or 0 for a top name; the item's key in *item.
char HalfOf(const std::wstring& top, std::wstring* item)
{
    if (top.size() < 2 || top[0] != L'$') {
        return 0;
    }
    // "$rABC0" gives 'r' and the key "abc0", the same key as "$Iabc0". The key is written even
    // when the letter is neither of the two, so callers use it only after a result other than 0.
    const wchar_t letter = Folded(top.substr(1, 1))[0];
    *item = Folded(top.substr(2));
    return letter == L'i' ? 'i' : letter == L'r' ? 'r' : 0;
}

struct Expected {
    std::set<std::wstring> left;  // paths below the bin, folders included
    std::uint64_t scanBytes = 0, scanFiles = 0, scanItems = 0;
    std::uint64_t cleanBytes = 0, cleanFiles = 0, cleanLeft = 0, cleanItems = 0;
};

// Works from the list of files alone and never looks at the disk. It first counts what a scan
// should see, then finds the items whose "$R" half has a held file, and last decides file by file
// what a clean leaves. An item counts as cleaned when nothing put it in itemsLeft.
Expected Model(const Bin& bin)
{
    Expected expected;
    std::set<std::wstring> heldTops, items, itemsLeft, infoFolders;
    for (const std::wstring& folder : bin.folders) {
        std::wstring item;
        if (folder.find(L'\\') == std::wstring::npos && HalfOf(folder, &item) == 'i') {
            infoFolders.insert(folder);  // a "$I" folder is no item's half
        }
    }
    for (const BinFile& file : bin.files) {
        std::wstring item;
        const std::wstring top = TopName(file.path);
        if (file.held) {
            heldTops.insert(top);
        }
        if (file.path == L"desktop.ini") {
            // The entry's ExcludeKey keeps this file, so it is left out of every figure, yet it is
            // still expected among the paths that stay.
            continue;
        }
        ++expected.scanFiles;
        expected.scanBytes += file.bytes.size();
        // A file inside a "$R" folder stands for the item through its top folder's name; the set
        // makes several such files one item. A file inside a "$I" folder adds to files and bytes
        // only.
        if (infoFolders.count(top) == 0 && HalfOf(top, &item) != 0) {
            items.insert(item);
        }
    }
    for (const std::wstring& folder : bin.folders) {
        std::wstring item;
        // Finds the "$R" folders without files, which the loop over files cannot see.
        if (folder.find(L'\\') == std::wstring::npos && HalfOf(folder, &item) == 'r') {
            items.insert(item);
        }
    }
    expected.scanItems = items.size();
    // What stays of the "$R" halves decides for the "$I" ones.
    for (const std::wstring& top : heldTops) {
        // This has to be complete before the next loop: Generate lists an "$I" file ahead of its
        // "$R" half, so a single pass would count the "$I" file as deleted before it met the held
        // one.
        std::wstring item;
        if (HalfOf(top, &item) == 'r') {
            itemsLeft.insert(item);
        }
    }
    for (const BinFile& file : bin.files) {
        std::wstring item;
        const std::wstring top = TopName(file.path);
        // The name must be the whole path, so "$IODD\inside" is an ordinary file here and goes
        // with the rest.
        const bool infoFile = top == file.path && HalfOf(top, &item) == 'i';
        const bool stays = file.held || file.path == L"desktop.ini" || (infoFile && itemsLeft.count(item) != 0);
        if (stays) {
            expected.left.insert(file.path);
            // Each folder above a file that stays has to stay as well: a held "$Rx0\sub\f1" also
            // keeps "$Rx0" and "$Rx0\sub". Folders not added this way are expected to be gone.
            for (std::size_t s = file.path.find(L'\\'); s != std::wstring::npos; s = file.path.find(L'\\', s + 1)) {
                expected.left.insert(file.path.substr(0, s));
            }
            // Only held files count as left. An "$I" file kept for its "$R" half and desktop.ini
            // stay on disk without adding to this figure.
            expected.cleanLeft += file.held ? 1 : 0;
            if (infoFile) {
                itemsLeft.insert(item);
            }
        } else if (file.path != L"desktop.ini") {
            ++expected.cleanFiles;
            expected.cleanBytes += file.bytes.size();
        }
    }
    for (const std::wstring& item : items) {
        // With three items of which one has a held file in its "$R" half, a scan reports 3 and a
        // clean 2.
        expected.cleanItems += itemsLeft.count(item) == 0 ? 1 : 0;
    }
    return expected;
}

// ---- Running it. ----

std::wstring OwnBin()
{
    return kBins + L"\\" + CallerSid();
}

void ListBelow(const std::wstring& root, const std::wstring& relative, std::set<std::wstring>& paths)
{
    for (const std::wstring& name : FolderEntries(relative.empty() ? root : root + L"\\" + relative)) {
        const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        // Folders are recorded as well as files, so an empty folder left behind shows up as a
        // difference.
        paths.insert(path);
        if ((Attributes(root + L"\\" + path) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ListBelow(root, path, paths);
        }
    }
}

std::set<std::wstring> Below(const std::wstring& root)
{
    std::set<std::wstring> paths;
    ListBelow(root, L"", paths);
    return paths;
}

void Plant(const Bin& bin)
{
    // Every case starts from nothing, so what an earlier case left, or failed to delete, cannot
    // enter this one's figures.
    DeleteTree(kBins);
    DeleteTree(kOutside);
    for (const std::wstring& folder : {kBins, OwnBin(), kOther, kOutside}) {
        CreateFolder(folder);
    }
    for (const std::wstring& folder : bin.folders) {
        CreateFolder(OwnBin() + L"\\" + folder);
    }
    for (const BinFile& file : bin.files) {
        WriteFileBytes(OwnBin() + L"\\" + file.path, file.bytes);
    }
    WriteFileBytes(kOther + L"\\$IOTHER", "other");
    WriteFileBytes(kOther + L"\\$ROTHER", "other's file");
    WriteFileBytes(kOutside + L"\\victim.txt", "victim");
}

// For messages only, where other characters become "?". The comparisons use the wide strings, so
// two names that print alike may still differ.
std::string Text(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text) {
        narrow += c < 128 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// Returns the differences as text, or nothing when engine and model agree. The scan runs first, on
// the untouched bin, and the clean then works on the same files, so one planting serves both.
std::optional<std::string> Check(const Bin& bin)
{
    Plant(bin);
    const Expected expected = Model(bin);
    // Loaded only after Plant, because detection is made once at loading and the entry's
    // DetectFile needs the bin to exist by then.
    const std::unique_ptr<RuleSet> set = LoadRuleSet({nullptr, &kEntry});
    std::vector<RuleFigures> scanned, cleaned;
    WalkProgress progress(0, WalkProgress::Counting::Measured, nullptr, nullptr);
    const std::set<std::wstring> before = Below(OwnBin());
    (void)RunRules(*set, std::vector<unsigned>{0}, RuleMode::Scan, progress, scanned);
    const std::set<std::wstring> afterScan = Below(OwnBin());
    {
        // The inner block closes these handles once the clean is done; one still open would stop
        // the next Plant from deleting the file.
        std::vector<UniqueFile> held;
        for (const BinFile& file : bin.files) {
            if (file.held) {
                // Sharing is for reading only, so others can open the file to read it, but a
                // request to delete it fails with a sharing violation.
                held.emplace_back(CreateFileW((OwnBin() + L"\\" + file.path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
            }
        }
        (void)RunRules(*set, std::vector<unsigned>{0}, RuleMode::Clean, progress, cleaned);
    }
    const auto figure = [](const char* name, std::uint64_t got, std::uint64_t want) {
        return got == want ? std::string() : std::string(name) + " " + std::to_string(got) + " != model's " +
                                                 std::to_string(want) + "; ";
    };
    // Exactly one set of figures is expected for the one entry; otherwise the [0] accesses below
    // are skipped, while the checks of what is on disk still run.
    std::string failure = scanned.size() != 1 || cleaned.size() != 1 ? "no figures; " : "";
    if (failure.empty()) {
        failure += figure("scan bytes", scanned[0].bytes, expected.scanBytes) +
                   figure("scan files", scanned[0].files, expected.scanFiles) +
                   figure("scan items", scanned[0].binItems, expected.scanItems) +
                   figure("clean bytes", cleaned[0].bytes, expected.cleanBytes) +
                   figure("clean files", cleaned[0].files, expected.cleanFiles) +
                   figure("clean left", cleaned[0].left, expected.cleanLeft) +
                   figure("clean items", cleaned[0].binItems, expected.cleanItems);
    }
    if (afterScan != before) {
        failure += "the scan changed the bin; ";
    }
    const std::set<std::wstring> left = Below(OwnBin());
    if (left != expected.left) {
        failure += "left:";
        for (const std::wstring& path : left) {
            failure += " " + Text(path);
        }
        failure += " | model's:";
        for (const std::wstring& path : expected.left) {
            failure += " " + Text(path);
        }
        failure += "; ";
    }
    // Checked after both runs, by name and not by content: a file added to the other account's bin
    // fails the case just as a missing one does.
    if (Below(kOther) != std::set<std::wstring>{L"$IOTHER", L"$ROTHER"} || !PathExists(kOutside + L"\\victim.txt")) {
        failure += "reached outside the caller's bin; ";
    }
    return failure.empty() ? std::nullopt : std::optional<std::string>(failure);
}

std::string Describe(const Bin& bin)
{
    std::string text;
    for (const std::wstring& folder : bin.folders) {
        text += "  folder " + Text(folder) + "\n";
    }
    for (const BinFile& file : bin.files) {
        text += "  file " + Text(file.path) + " (" + std::to_string(file.bytes.size()) + " bytes" +
                (file.held ? ", held" : "") + ")\n";
    }
    return text;
}

// Drops files, then folders left empty of them, while the case still fails.
Bin Shorten(Bin bin)
{
    // Going from the back keeps the lower indexes valid after an erase, and the test before the
    // decrement ends the loop at 0 without the unsigned index wrapping. Each file is tried once,
    // so the result is shorter but not always the shortest. A smaller case is kept if it fails in
    // any way, not only as the first one did.
    for (std::size_t f = bin.files.size(); f-- > 0;) {
        Bin smaller = bin;
        smaller.files.erase(smaller.files.begin() + static_cast<std::ptrdiff_t>(f));
        if (Check(smaller)) {
            bin = std::move(smaller);
        }
    }
    for (std::size_t d = bin.folders.size(); d-- > 0;) {
        Bin smaller = bin;
        const std::wstring folder = smaller.folders[d];
        bool holds = false;
        for (const BinFile& file : smaller.files) {
            // True when the path begins with the folder and a separator. A folder that still holds
            // something has to stay, or Plant could not create what lies in it.
            holds = holds || file.path.rfind(folder + L"\\", 0) == 0;
        }
        for (const std::wstring& other : smaller.folders) {
            holds = holds || other.rfind(folder + L"\\", 0) == 0;
        }
        smaller.folders.erase(smaller.folders.begin() + static_cast<std::ptrdiff_t>(d));
        // Testing holds first spares a full planting and two runs for a case that could not be
        // built.
        if (!holds && Check(smaller)) {
            bin = std::move(smaller);
        }
    }
    return bin;
}

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback)
{
    char value[32] = {};
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // A value too long for the buffer returns the size it needs, at least 32, and so gives the
    // fallback. Text that does not start with a number reads as 0, not as the fallback.
    return length > 0 && length < sizeof value ? std::strtoull(value, nullptr, 10) : fallback;
}

TEST(GeneratedRecycleBins, ScansAndCleansDoWhatTheModelSays)
{
    // Without a SID, OwnBin would name the folder of all bins, so the test ends before Plant
    // touches anything.
    ASSERT_FALSE(CallerSid().empty());
    const std::uint64_t first = FromEnvironment("KORVANE_GEN_SEED", 1);
    const std::uint64_t count = FromEnvironment("KORVANE_GEN_COUNT", 150);
    std::uint64_t failures = 0;
    // Each bin depends on its seed alone, so a reported seed with a count of 1 repeats that case.
    // The third failure ends the run, as each one costs many further checks for shortening.
    for (std::uint64_t seed = first; seed < first + count && failures < 3; ++seed) {
        const Bin bin = Generate(seed);
        if (const std::optional<std::string> failure = Check(bin)) {
            ++failures;
            const Bin shortened = Shorten(bin);
            // Checked once more to show the shortened case's own differences, which need not be
            // those of the full bin. "passes" here means that the failure did not repeat.
            ADD_FAILURE() << "seed " << seed << ": " << *failure << "\nshortened (" << Check(shortened).value_or("passes")
                          << "):\n"
                          << Describe(shortened);
        }
    }
    DeleteTree(kBins);
    DeleteTree(kOutside);
    std::printf("%llu bins from seed %llu\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(first));
}

}  // namespace
