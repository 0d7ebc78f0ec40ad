#include "rule_run.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "../../common/unique_handle.h"
#include "../files/entry_handles.h"
#include "../files/folder_tree_walk.h"
#include "../files/name_mask.h"
#include "../files/recent_files.h"
#include "../files/walk_progress.h"
#include "registry_backup.h"

RegistryDeleteApi g_registryDeleteApi = {&RegDeleteValueW, &RegDeleteKeyExW};

namespace {

// A file's identity: hard links of one file share it.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const FileIdentity& identity) const noexcept
    {
        return std::hash<std::uint64_t>()(identity.file * 0x9E3779B97F4A7C15ull ^ identity.volume);
    }
};

// Whether path is folder or lies below it.
bool AtOrBelow(std::wstring_view path, std::wstring_view folder)
{
    return SameText(path.substr(0, folder.size()), folder) && (path.size() == folder.size() || path[folder.size()] == L'\\');
}

bool AnyMaskMatches(const std::vector<std::wstring>& masks, std::wstring_view name)
{
    for (const std::wstring& mask : masks) {
        if (MatchesMask(name, mask)) {
            return true;
        }
    }
    return false;
}

constexpr DWORD kMaxValueName = 16384;

// The two halves of a recycle bin's item share the name after "$I" or "$R".
// The "$I" file's contents are never read: what it says leads nowhere.
enum class BinHalf { None, Info, Data };

BinHalf HalfOf(std::wstring_view name)
{
    if (name.size() < 2 || name[0] != L'$') {
        return BinHalf::None;
    }
    const wchar_t kind = name[1];
    return kind == L'I' || kind == L'i' ? BinHalf::Info : kind == L'R' || kind == L'r' ? BinHalf::Data : BinHalf::None;
}

std::wstring ItemOf(std::wstring_view name)
{
    return Upper(std::wstring(name.substr(2)));
}

class RuleRun {
public:
    RuleRun(const RuleSet& set, RuleMode mode, WalkProgress& progress) : set_(set), mode_(mode), progress_(progress) {}

    // Files recent by keepRecent stay wherever a key's folder is a
    // temporary folder or lies below one.
    void KeepRecent(const RecentFiles* keepRecent)
    {
        keepRecent_ = keepRecent;
        temporaryFolders_ = keepRecent != nullptr ? TemporaryFolders() : std::vector<std::wstring>();
    }

    // The registry part of a clean, measured first: what it will delete is
    // written to the backup, and only that may be deleted when the clean runs.
    void PlanRegistry(std::span<const unsigned> indices, RegistryBackup& backup)
    {
        backup_ = &backup;
        std::vector<RuleFigures> figures;
        Run(indices, figures);
    }

    // The clean deletes only registry items its proven restore file holds; a
    // RegKey kept out of the file counts once in left, with why.
    void AllowRegistryDeletes(const RegistryBackup& proven)
    {
        proven_ = &proven;
        planned_ = &proven.Identities();
    }

    [[nodiscard]] std::vector<LeftItem>& LeftItems() { return leftItems_; }

    std::uint64_t Run(std::span<const unsigned> indices, std::vector<RuleFigures>& figures)
    {
        figures.assign(indices.size(), RuleFigures{});
        for (const unsigned index : indices) {
            if (index < set_.entries.size()) {
                GatherExclusions(set_.entries[index]);
            }
        }
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < indices.size() && !progress_.Stopped(); ++i) {
            if (indices[i] >= set_.entries.size() || !set_.entries[indices[i]].detected ||
                set_.entries[indices[i]].actsOnNothing) {
                continue;
            }
            entry_ = i;
            RunEntry(set_.entries[indices[i]], figures[i]);
            total += figures[i].bytes;
        }
        return total;
    }

private:
    struct FileExclusion {
        ExcludeRule::Kind kind;
        std::wstring folder;  // canonical
        const std::vector<std::wstring>* names;
    };
    struct RegistryExclusion {
        std::wstring key;  // identity
        std::optional<std::wstring> value;  // upper-cased
    };

    void GatherExclusions(const RuleSetEntry& entry)
    {
        for (const ResolvedExclude& exclude : entry.excludes) {
            if (exclude.kind == ExcludeRule::Kind::Reg) {
                for (const REGSAM view : RegistryViews()) {
                    UniqueHkey key;
                    if (RegOpenKeyExW(exclude.key.root, exclude.key.subkey.c_str(), 0, KEY_QUERY_VALUE | view,
                                      key.put()) == ERROR_SUCCESS) {
                        registryExclusions_.push_back(
                            {KeyIdentity(key.get()),
                             exclude.names.empty() ? std::nullopt : std::optional(Upper(exclude.names[0]))});
                    }
                }
                continue;
            }
            for (const std::wstring& pattern : exclude.folders) {
                for (const std::wstring& folder : ExpandWildcards(pattern, true)) {
                    if (std::optional<std::wstring> canonical = CanonicalPath(folder)) {
                        fileExclusions_.push_back({exclude.kind, std::move(*canonical), &exclude.names});
                    }
                }
            }
        }
    }

    bool FileExcluded(std::wstring_view folder, std::wstring_view name) const
    {
        for (const FileExclusion& exclusion : fileExclusions_) {
            if (exclusion.kind == ExcludeRule::Kind::File) {
                if (SameText(folder, exclusion.folder) && AnyMaskMatches(*exclusion.names, name)) {
                    return true;
                }
            } else if (AtOrBelow(folder, exclusion.folder) && AnyMaskMatches(*exclusion.names, name)) {
                return true;
            }
        }
        return false;
    }

    // Whether an exclusion names the folder or a folder below it: REMOVESELF
    // never removes it.
    bool HoldsExclusion(std::wstring_view folder) const
    {
        for (const FileExclusion& exclusion : fileExclusions_) {
            if (AtOrBelow(exclusion.folder, folder)) {
                return true;
            }
        }
        return false;
    }

    void RunEntry(const RuleSetEntry& entry, RuleFigures& figures)
    {
        for (const ResolvedFileKey& key : backup_ != nullptr ? std::span<const ResolvedFileKey>() : entry.fileKeys) {
            for (const std::wstring& pattern : key.folders) {
                for (const std::wstring& folder : ExpandWildcards(pattern, true)) {
                    if (progress_.Stopped()) {
                        return;
                    }
                    progress_.BeginLocation(PlainPath(folder));
                    // A folder is opened once and judged where that handle
                    // really is; a refused one is left alone.
                    UniqueFile top = OpenLocation(folder, kListFolder | TopFolderAccess(key));
                    if (!top && GetLastError() == ERROR_ACCESS_DENIED && mode_ == RuleMode::Clean) {
                        // A folder only an administrator may open (the
                        // Windows folder's dumps): what it holds stays, and
                        // the clean says so.
                        ++figures.left;
                        Visited(0);
                        continue;
                    }
                    const std::optional<std::wstring> canonical =
                        top ? CanonicalPathOf(top.get()) : std::optional<std::wstring>();
                    if (canonical && !FileKeyRefusal(set_.protectedFolders.Judge(*canonical), key.depth, key.masks)) {
                        WalkFolder(std::move(top), *canonical, key, figures);
                    }
                }
            }
        }
        for (const ResolvedRegKey& key : entry.regKeys) {
            if (progress_.Stopped()) {
                return;
            }
            progress_.BeginLocation(RegistryLocation(key));
            ProcessRegKey(key, figures);
        }
    }

    // Counts a file found for the first time in this run; false when an
    // earlier entry or key (or another hard link) already counted it.
    bool FirstReach(std::uint64_t volume, std::uint64_t fileId, const std::wstring& path)
    {
        if (fileId == 0) {  // a file system without file ids
            return seenPaths_.insert(Upper(path)).second;
        }
        return seenFiles_.insert({volume, fileId}).second;
    }

    // The serial number of the volume a canonical path lies on, asked once a
    // drive or share: a walk follows no link or mount point, so it never
    // leaves the volume of the folder it starts in.
    std::uint64_t VolumeOf(const std::wstring& canonical)
    {
        const bool unc = canonical.rfind(L"\\\\?\\UNC\\", 0) == 0;
        std::size_t end = canonical.find(L'\\', unc ? 8 : 4);
        if (unc && end != std::wstring::npos) {
            end = canonical.find(L'\\', end + 1);
        }
        std::wstring root = canonical.substr(0, end) + L'\\';
        CharUpperBuffW(root.data(), static_cast<DWORD>(root.size()));
        const auto known = volumes_.find(root);
        if (known != volumes_.end()) {
            return known->second;
        }
        DWORD serial = 0;
        (void)GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
        volumes_.emplace(root, serial);
        return serial;
    }

    bool RemovesFolders(const ResolvedFileKey& key) const
    {
        return mode_ == RuleMode::Clean && key.depth == FileKeyRule::Depth::RemoveSelf;
    }

    // A key's folder is opened to be removed too when the key may remove it.
    ACCESS_MASK TopFolderAccess(const ResolvedFileKey& key) const
    {
        return RemovesFolders(key) ? DELETE | FILE_WRITE_ATTRIBUTES : 0;
    }

    // The recent files' rule for a key's folder, judged on its canonical path.
    const RecentFiles* RecentRuleFor(const std::wstring& canonical) const
    {
        for (const std::wstring& temporary : temporaryFolders_) {
            if (AtOrBelow(canonical, temporary)) {
                return keepRecent_;
            }
        }
        return nullptr;
    }

    void WalkFolder(UniqueFile top, const std::wstring& canonical, const ResolvedFileKey& key, RuleFigures& figures)
    {
        const RecentFiles* const keepRecent = RecentRuleFor(canonical);
        const bool recurse = key.depth != FileKeyRule::Depth::Folder;
        const bool removeFolders = RemovesFolders(key);
        // The caller's recycle bin: its folder stays, and a clean deletes
        // each "$I" file only after the walk, once its "$R" half is gone.
        const bool bin = set_.protectedFolders.IsOwnRecycleBin(canonical);
        std::unordered_set<std::wstring> binItems;  // reached by this key
        const DWORD topAttributes = AttributesThrough(top.get());
        FolderTreeWalk walk;
        if (!walk.Start(std::move(top), canonical, TopFolderAccess(key))) {
            return;
        }
        const std::uint64_t volume = VolumeOf(canonical);
        // Per open folder: whether anything stays in it, and its attributes.
        struct OpenFolder {
            bool keeps;
            DWORD attributes;
        };
        std::vector<OpenFolder> open = {{false, topAttributes}};
        for (;;) {
            const FolderTreeWalk::Step step = walk.Next();
            if (step == FolderTreeWalk::Step::Done) {
                if (bin) {
                    SettleRecycleBin(walk.FinishedFolder(), walk.ListedWhole(), canonical, volume, key, binItems,
                                     figures);
                } else if (removeFolders && !open.back().keeps && walk.ListedWhole() && !HoldsExclusion(canonical)) {
                    // The key's folder itself, when it was emptied.
                    (void)DeleteThrough(walk.FinishedFolder(), open.back().attributes);
                }
                return;
            }
            if (step == FolderTreeWalk::Step::FolderEnd) {
                const OpenFolder finished = open.back();
                open.pop_back();
                const bool kept = finished.keeps || !walk.ListedWhole() || HoldsExclusion(walk.Path());
                if (!removeFolders || kept || !DeleteThrough(walk.FinishedFolder(), finished.attributes)) {
                    open.back().keeps = true;
                }
                Visited(0);
                continue;
            }
            const FileFinder& entry = walk.Entry();
            if (entry.IsDots()) {
                continue;
            }
            if (progress_.Stopped()) {
                walk.LeaveFolder();
                open.back().keeps = true;
                continue;
            }
            if (entry.IsLink() || (entry.IsDirectory() && !recurse)) {
                open.back().keeps = true;  // a link is never followed nor deleted
                continue;
            }
            const BinHalf half = bin && open.size() == 1 ? HalfOf(entry.Name()) : BinHalf::None;
            if (entry.IsDirectory()) {
                const DWORD attributes = entry.Attributes();
                std::wstring item = half == BinHalf::Data ? ItemOf(entry.Name()) : std::wstring();
                if (walk.Descend()) {  // entry is the entered folder's from here on
                    open.push_back({false, attributes});
                    if (half == BinHalf::Data) {
                        binItems.insert(std::move(item));
                    }
                    continue;
                }
                // No longer the listed folder: left alone, and said so.
                open.back().keeps = true;
                figures.left += mode_ == RuleMode::Clean ? 1 : 0;
                Visited(0);
                continue;
            }
            const std::wstring& path = walk.Path();
            const std::wstring_view folder(path.data(), path.size() - std::wcslen(entry.Name()) - 1);
            if (!AnyMaskMatches(key.masks, entry.Name()) || FileExcluded(folder, entry.Name())) {
                open.back().keeps = true;
                continue;
            }
            if (half != BinHalf::None) {
                binItems.insert(ItemOf(entry.Name()));
            }
            if (half == BinHalf::Info && mode_ == RuleMode::Clean) {
                open.back().keeps = true;  // settled once the walk is done
                continue;
            }
            const bool first = FirstReach(volume, entry.FileId(), path);
            if (keepRecent != nullptr && keepRecent->Keeps(entry.CreationTime(), entry.LastWriteTime())) {
                open.back().keeps = true;
                if (mode_ == RuleMode::Scan) {
                    progress_.KeptMeasuring(first ? entry.Size() : 0);
                } else {
                    progress_.KeptPurging(first ? entry.Size() : 0);
                }
                continue;
            }
            if (mode_ == RuleMode::Scan) {
                Count(first, entry.Size(), figures);
                continue;
            }
            // A file whose own times are recent by now is kept after all.
            const FileDelete result =
                DeleteListedFile(entry.Folder(), entry.Name(), entry.Attributes(), keepRecent, WhenHeld::Restore);
            if (result == FileDelete::Deleted) {
                Count(first, entry.Size(), figures);
                continue;
            }
            open.back().keeps = true;
            if (result == FileDelete::Kept) {
                progress_.KeptPurging(first ? entry.Size() : 0);
                continue;
            }
            figures.left += first ? 1 : 0;
            Visited(0);
        }
    }

    // After the walk of the caller's recycle bin: a scan counts the items it
    // reached. A clean lists the bin again and deletes each "$I" file the key
    // takes whose "$R" half is gone; an item counts once none of its halves
    // is left. A bin not listed whole, first or now, keeps every "$I" file,
    // and one that cannot be listed again counts no item.
    void SettleRecycleBin(HANDLE binFolder, bool listedWhole, const std::wstring& canonical, std::uint64_t volume,
                          const ResolvedFileKey& key, const std::unordered_set<std::wstring>& reached,
                          RuleFigures& figures)
    {
        if (mode_ == RuleMode::Scan) {
            figures.binItems += reached.size();
            return;
        }
        struct InfoFile {
            std::wstring name;
            std::uint64_t id;
            DWORD attributes;
            std::uint64_t size;
        };
        std::vector<InfoFile> infoFiles;
        std::unordered_set<std::wstring> left;  // items with a half still there
        // A handle of its own, so that the listing starts again from the first entry.
        UniqueFile again(ReOpenFile(binFolder, kListFolder, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    FILE_FLAG_BACKUP_SEMANTICS));
        if (!again) {
            return;
        }
        FileFinder listing;
        bool more = listing.Start(std::move(again));
        while (more) {
            more = listing.Advance();
            const BinHalf half = listing.IsDots() ? BinHalf::None : HalfOf(listing.Name());
            if (half == BinHalf::Info && !listing.IsDirectory() && !listing.IsLink()) {
                infoFiles.push_back({listing.Name(), listing.FileId(), listing.Attributes(), listing.Size()});
            } else if (half != BinHalf::None) {
                left.insert(ItemOf(listing.Name()));
            }
        }
        if (listing.Failed()) {
            return;
        }
        for (const InfoFile& info : infoFiles) {
            const std::wstring item = ItemOf(info.name);
            if (!listedWhole || left.count(item) != 0 || !AnyMaskMatches(key.masks, info.name) ||
                FileExcluded(canonical, info.name) || progress_.Stopped()) {
                left.insert(item);  // its deleted thing is still there, or this key does not take it
                continue;
            }
            const std::wstring path = canonical + L'\\' + info.name;
            const bool first = FirstReach(volume, info.id, path);
            if (DeleteListedFile(listing.Folder(), info.name, info.attributes, nullptr, WhenHeld::Restore) ==
                FileDelete::Deleted) {
                Count(first, info.size, figures);
                continue;
            }
            left.insert(item);
            figures.left += first ? 1 : 0;
            Visited(0);
        }
        for (const std::wstring& item : reached) {
            figures.binItems += left.count(item) == 0 ? 1 : 0;
        }
    }

    void Count(bool first, std::uint64_t bytes, RuleFigures& figures)
    {
        if (first) {
            figures.bytes += bytes;
            ++figures.files;
        }
        Visited(first ? bytes : 0);
    }

    void Visited(std::uint64_t bytes)
    {
        if (mode_ == RuleMode::Scan) {
            progress_.Measured(bytes);
        } else {
            progress_.Freed(bytes);
        }
    }

    static std::wstring RegistryLocation(const ResolvedRegKey& key)
    {
        static const std::pair<HKEY, const wchar_t*> kNames[] = {
            {HKEY_CURRENT_USER, L"HKCU"}, {HKEY_LOCAL_MACHINE, L"HKLM"}, {HKEY_USERS, L"HKU"},
            {HKEY_CLASSES_ROOT, L"HKCR"}, {HKEY_CURRENT_CONFIG, L"HKCC"}};
        std::wstring location;
        for (const auto& [root, name] : kNames) {
            if (root == key.key.root) {
                location = name;
            }
        }
        location += L'\\' + key.key.subkey;
        if (key.value) {
            location += L'|' + *key.value;
        }
        return location;
    }

    REGSAM Rights(REGSAM view) const
    {
        return (mode_ == RuleMode::Scan ? KEY_READ : KEY_READ | KEY_SET_VALUE | DELETE) | view;
    }

    // Counts an item deleted (or, in a scan, found).
    void RegistryItem(RuleFigures& figures)
    {
        ++figures.registryItems;
        Visited(0);
    }

    // Counts one item a clean leaves in place, with why; a scan counts none.
    void Left(const ResolvedRegKey& rule, RegistryRefusal refusal, const std::wstring& detail, RuleFigures& figures)
    {
        if (mode_ != RuleMode::Clean) {
            return;
        }
        ++figures.left;
        std::wstring reason = RefusalText(refusal);
        if (!detail.empty()) {
            reason += L": " + detail;
        }
        leftItems_.push_back({entry_, RegistryLocation(rule), std::move(reason)});
        Visited(0);
    }

    // Deletes an item the proven restore file holds, and counts it; false
    // when it stays (counted in left, with why).
    template <typename Delete>
    bool Deleted(const ResolvedRegKey& rule, const std::wstring& identity, Delete platformDelete, RuleFigures& figures)
    {
        if (planned_ == nullptr || planned_->count(identity) == 0) {
            Left(rule, RegistryRefusal::NotRestorable, L"not in the restore file", figures);
            return false;
        }
        const LSTATUS status = platformDelete();
        if (status != ERROR_SUCCESS) {
            Left(rule, status == ERROR_ACCESS_DENIED ? RegistryRefusal::AccessDenied : RegistryRefusal::InUse, {},
                 figures);
            return false;
        }
        RegistryItem(figures);
        return true;
    }

    // A REG exclusion keeps its key, all below it, and the values of them all.
    static bool AtOrBelowKey(const std::wstring& identity, const std::wstring& key)
    {
        return identity.starts_with(key) && (identity.size() == key.size() || identity[key.size()] == L'\\');
    }

    bool KeyExcluded(const std::wstring& identity) const
    {
        for (const RegistryExclusion& exclusion : registryExclusions_) {
            if (!exclusion.value && AtOrBelowKey(identity, exclusion.key)) {
                return true;
            }
        }
        return false;
    }

    bool ValueExcluded(const std::wstring& keyIdentity, const std::wstring& upperName) const
    {
        for (const RegistryExclusion& exclusion : registryExclusions_) {
            if (exclusion.value ? exclusion.key == keyIdentity && *exclusion.value == upperName
                                : AtOrBelowKey(keyIdentity, exclusion.key)) {
                return true;
            }
        }
        return false;
    }

    // One key a RegKey names, in one view: opened without following a link.
    struct Twin {
        REGSAM view = 0;
        UniqueHkey key;
        std::wstring identity;
    };

    // A RegKey is one target in both views: each twin (and, for a whole key,
    // every key below it) is judged before either is touched, and what stops
    // one stops both, counted once.
    void ProcessRegKey(const ResolvedRegKey& rule, RuleFigures& figures)
    {
        const RegistryDelete what = rule.value ? RegistryDelete::Values : RegistryDelete::Key;
        std::vector<Twin> twins;
        RegistryRefusal refusal = RegistryRefusal::None;
        for (const REGSAM view : RegistryViews()) {
            Twin twin{view, UniqueHkey(), {}};
            const LSTATUS opened = RegOpenKeyExW(rule.key.root, rule.key.subkey.c_str(), REG_OPTION_OPEN_LINK,
                                                 Rights(view), twin.key.put());
            if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) {
                continue;
            }
            if (opened != ERROR_SUCCESS) {
                refusal = opened == ERROR_ACCESS_DENIED ? RegistryRefusal::AccessDenied : RegistryRefusal::Unreadable;
                continue;
            }
            twin.identity = KeyIdentity(twin.key.get());
            const bool again = std::any_of(twins.begin(), twins.end(),
                                           [&](const Twin& other) { return other.identity == twin.identity; });
            if (!again) {
                twins.push_back(std::move(twin));
            }
        }
        // A key an earlier RegKey of the run met, or an exclusion keeps, is not this one's.
        // (A loop, not erase_if: clang writes the checkout's path into the PDB's
        // name of a lambda passed on by reference, and the build would not repeat.)
        for (auto twin = twins.begin(); twin != twins.end();) {
            const bool notOurs =
                what == RegistryDelete::Key && (KeyExcluded(twin->identity) || seenRegistry_.count(twin->identity) != 0);
            twin = notOurs ? twins.erase(twin) : twin + 1;
        }
        for (std::size_t i = 0; i < twins.size() && refusal == RegistryRefusal::None; ++i) {
            refusal = JudgeOpenedKey(twins[i].key.get(), what);
            if (refusal == RegistryRefusal::None && what == RegistryDelete::Key) {
                refusal = JudgeTree(twins[i].key.get(), twins[i].view);
            }
        }
        const std::wstring* unrestorable = proven_ != nullptr ? proven_->Refusal(&rule) : nullptr;
        if (refusal == RegistryRefusal::None && unrestorable != nullptr) {
            refusal = RegistryRefusal::NotRestorable;
        }
        if (refusal != RegistryRefusal::None) {
            // A key refused whole counts once in the run, whichever RegKeys name it.
            for (const Twin& twin : twins) {
                if (what == RegistryDelete::Key) {
                    seenRegistry_.insert(twin.identity);
                }
            }
            Left(rule, refusal, unrestorable != nullptr ? *unrestorable : std::wstring(), figures);
            return;
        }
        if (backup_ != nullptr) {
            backup_->Group(&rule);
        }
        for (Twin& twin : twins) {
            if (rule.value) {
                ProcessValue(rule, twin, figures);
            } else {
                ProcessKeyTree(rule, std::move(twin), figures);
            }
        }
    }

    // The first refusal met below a key: a key the one judge refuses (a
    // protected key, a registry link) or one that cannot be opened.
    static RegistryRefusal JudgeTree(HKEY top, REGSAM view)
    {
        std::vector<UniqueHkey> pending;
        UniqueHkey current;
        std::wstring subkey(kMaxValueName, L'\0');
        for (HKEY parent = top;;) {
            for (DWORD index = 0;; ++index) {
                DWORD length = kMaxValueName;
                const LSTATUS listed =
                    RegEnumKeyExW(parent, index, subkey.data(), &length, nullptr, nullptr, nullptr, nullptr);
                if (listed == ERROR_NO_MORE_ITEMS) {
                    break;
                }
                UniqueHkey child;
                const LSTATUS opened = listed != ERROR_SUCCESS ? listed
                                                               : RegOpenKeyExW(parent, subkey.c_str(), REG_OPTION_OPEN_LINK,
                                                                               KEY_READ | view, child.put());
                if (opened != ERROR_SUCCESS) {  // what cannot be judged is not deleted
                    return opened == ERROR_ACCESS_DENIED ? RegistryRefusal::AccessDenied : RegistryRefusal::Unreadable;
                }
                const RegistryRefusal refusal = JudgeOpenedKey(child.get(), RegistryDelete::Key);
                if (refusal != RegistryRefusal::None) {
                    return refusal;
                }
                pending.push_back(std::move(child));
            }
            if (pending.empty()) {
                return RegistryRefusal::None;
            }
            current = std::move(pending.back());
            pending.pop_back();
            parent = current.get();
        }
    }

    void ProcessValue(const ResolvedRegKey& rule, const Twin& twin, RuleFigures& figures)
    {
        if (RegQueryValueExW(twin.key.get(), rule.value->c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return;
        }
        const std::wstring name = Upper(*rule.value);
        const std::wstring identity = twin.identity + L'|' + name;
        if (ValueExcluded(twin.identity, name) || !seenRegistry_.insert(identity).second) {
            return;
        }
        if (backup_ != nullptr) {
            backup_->Key(KeyName(twin.key.get()));
            backup_->Value(twin.key.get(), *rule.value);
        }
        if (mode_ == RuleMode::Scan) {
            RegistryItem(figures);
            return;
        }
        (void)Deleted(rule, identity,
                      [&] { return g_registryDeleteApi.deleteValue(twin.key.get(), rule.value->c_str()); }, figures);
    }

    // One key being walked: its values are handled on entry, its subkeys
    // one by one, and the key itself last, through its own handle.
    struct OpenKey {
        UniqueHkey key;
        std::wstring identity;
        std::vector<std::wstring> subkeys;
        std::size_t next = 0;
        bool keeps = false;  // something stays in it
    };

    // Handles a key's values and lists its subkeys; false when an earlier
    // key of the run already covered it.
    bool EnterKey(const ResolvedRegKey& rule, OpenKey& open, RuleFigures& figures)
    {
        if (!seenRegistry_.insert(open.identity).second) {
            return false;
        }
        if (backup_ != nullptr) {
            backup_->Key(KeyName(open.key.get()));
        }
        std::vector<std::wstring> values;
        std::wstring name(kMaxValueName, L'\0');
        for (DWORD index = 0;; ++index) {
            DWORD length = kMaxValueName;
            if (RegEnumValueW(open.key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            values.emplace_back(name.data(), length);
        }
        for (DWORD index = 0;; ++index) {
            DWORD length = kMaxValueName;
            if (RegEnumKeyExW(open.key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            open.subkeys.emplace_back(name.data(), length);
        }
        for (const std::wstring& value : values) {
            const std::wstring upper = Upper(value);
            const std::wstring identity = open.identity + L'|' + upper;
            if (ValueExcluded(open.identity, upper) || !seenRegistry_.insert(identity).second) {
                open.keeps = true;
                continue;
            }
            if (backup_ != nullptr) {
                backup_->Value(open.key.get(), value);
            }
            if (mode_ == RuleMode::Scan) {
                RegistryItem(figures);
                continue;
            }
            // A name holding a NUL would name another value to the platform:
            // such a name is never in a proven restore file, so never planned.
            if (!Deleted(rule, identity, [&] { return g_registryDeleteApi.deleteValue(open.key.get(), value.c_str()); },
                         figures)) {
                open.keeps = true;
            }
        }
        return true;
    }

    // A key with everything below it, walked with a list of open keys rather
    // than by recursion; each key is opened relative to its parent without
    // following a link, and deleted through its own handle.
    void ProcessKeyTree(const ResolvedRegKey& rule, Twin twin, RuleFigures& figures)
    {
        std::vector<OpenKey> open(1);
        open[0].key = std::move(twin.key);
        open[0].identity = std::move(twin.identity);
        if (!EnterKey(rule, open[0], figures)) {
            return;
        }
        while (!open.empty()) {
            OpenKey& innermost = open.back();
            if (progress_.Stopped()) {
                innermost.keeps = true;
                innermost.next = innermost.subkeys.size();
            }
            if (innermost.next < innermost.subkeys.size()) {
                OpenKey child;
                const std::wstring& name = innermost.subkeys[innermost.next++];
                const LSTATUS childOpened = RegOpenKeyExW(innermost.key.get(), name.c_str(), REG_OPTION_OPEN_LINK,
                                                          Rights(twin.view), child.key.put());
                if (childOpened != ERROR_SUCCESS) {
                    innermost.keeps = true;
                    if (childOpened == ERROR_ACCESS_DENIED) {
                        Left(rule, RegistryRefusal::AccessDenied, {}, figures);
                    }
                    continue;
                }
                child.identity = KeyIdentity(child.key.get());
                // Judged again: what the tree held when it was judged may have changed since.
                const RegistryRefusal refusal = JudgeOpenedKey(child.key.get(), RegistryDelete::Key);
                if (refusal != RegistryRefusal::None) {
                    innermost.keeps = true;
                    Left(rule, refusal, {}, figures);
                    continue;
                }
                if (KeyExcluded(child.identity) || !EnterKey(rule, child, figures)) {
                    innermost.keeps = true;
                    continue;
                }
                open.push_back(std::move(child));
                continue;
            }
            bool gone = false;
            if (!innermost.keeps && mode_ == RuleMode::Scan) {
                RegistryItem(figures);
                gone = true;
            } else if (!innermost.keeps) {
                const HKEY key = innermost.key.get();
                gone = Deleted(rule, innermost.identity,
                               [&] { return g_registryDeleteApi.deleteKey(key, L"", twin.view, 0); }, figures);
            }
            open.pop_back();
            if (!open.empty() && !gone) {
                open.back().keeps = true;
            }
        }
    }

    const RuleSet& set_;
    RuleMode mode_;
    WalkProgress& progress_;
    std::vector<FileExclusion> fileExclusions_;
    std::vector<RegistryExclusion> registryExclusions_;
    std::unordered_set<FileIdentity, IdentityHash> seenFiles_;
    std::unordered_set<std::wstring> seenPaths_;
    std::unordered_set<std::wstring> seenRegistry_;
    std::unordered_map<std::wstring, std::uint64_t> volumes_;  // by root
    const RecentFiles* keepRecent_ = nullptr;
    std::vector<std::wstring> temporaryFolders_;  // canonical; none without keepRecent_
    RegistryBackup* backup_ = nullptr;                          // planning: what a clean will delete
    const RegistryBackup* proven_ = nullptr;                    // cleaning: the restore file written
    const std::unordered_set<std::wstring>* planned_ = nullptr;  // cleaning: what it may delete
    std::vector<LeftItem> leftItems_;
    std::size_t entry_ = 0;  // position of the entry being run
};

}  // namespace

std::uint64_t RunRules(const RuleSet& set, std::span<const unsigned> indices, RuleMode mode, WalkProgress& progress,
                       std::vector<RuleFigures>& figures, std::wstring* backupPath, std::vector<LeftItem>* leftItems,
                       const RecentFiles* keepRecent)
{
    if (mode == RuleMode::Scan) {
        RuleRun scan(set, mode, progress);
        scan.KeepRecent(keepRecent);
        return scan.Run(indices, figures);
    }
    RegistryBackup backup;
    WalkProgress silent(0, WalkProgress::Counting::Measured, nullptr, nullptr);
    RuleRun(set, RuleMode::Scan, silent).PlanRegistry(indices, backup);
    const std::optional<std::wstring> file = backup.Empty() ? std::nullopt : backup.Write();
    RuleRun run(set, mode, progress);
    run.KeepRecent(keepRecent);
    run.AllowRegistryDeletes(backup);
    const std::uint64_t total = run.Run(indices, figures);
    std::uint64_t registryItems = 0;
    for (const RuleFigures& entry : figures) {
        registryItems += entry.registryItems;
    }
    if (file && registryItems == 0) {
        (void)DeleteFileW(file->c_str());  // nothing in the registry to restore
    }
    if (backupPath != nullptr) {
        *backupPath = file && registryItems != 0 ? *file : std::wstring();
    }
    if (leftItems != nullptr) {
        *leftItems = std::move(run.LeftItems());
    }
    return total;
}
