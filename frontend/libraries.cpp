/*
 * Finds the program's folder, loads KorvaneSC.dll and KVMeterRes.dll from it by full path, and
 * fills structs of function pointers from their exports. A loader returns its struct only when
 * every export it asks for was found, so callers need no null checks on the pointers; otherwise
 * the error text says what failed. The module handle sits in the same struct as the pointers
 * because they, and the views FramePng returns, are usable only while the library stays loaded.
 */
#include "libraries.h"

#include <vector>

std::optional<std::wstring> ProgramFolder()
{
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length = 0;
    // A result equal to the buffer size means the path was cut short, so the buffer doubles, from
    // 260 to 520 and on, until the path fits. A failure returns 0, which also ends the loop and is
    // caught below.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    std::wstring folder(path.data(), length);
    const size_t separator = folder.find_last_of(L'\\');
    if (length == 0 || separator == std::wstring::npos) {
        return std::nullopt;
    }
    return folder.substr(0, separator + 1);
}

namespace {

// Never by bare name: without the program's folder there is nothing to load.
UniqueModule LoadBesideProgram(const wchar_t* fileName, std::wstring& path, std::wstring& error)
{
    const std::optional<std::wstring> folder = ProgramFolder();
    if (!folder) {
        error = std::wstring(L"cannot load ") + fileName +
                L": the program's own folder is unknown: " + WindowsErrorText(GetLastError());
        return UniqueModule();
    }
    // The folder already ends in a backslash. path is handed back to the loader so that FindExport
    // can name the file in its own messages.
    path = *folder + fileName;
    UniqueModule module(LoadLibraryW(path.c_str()));
    if (!module) {
        error = L"cannot load " + path + L": " + WindowsErrorText(GetLastError());
    }
    return module;
}

// Function is deduced from the struct field passed in, so the address takes the type that field
// was declared with. The field is null after a failure.
template <typename Function>
bool FindExport(const UniqueModule& module, const std::wstring& path, const char* name, Function& function,
                std::wstring& error)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)));
    if (function == nullptr) {
        error = path + L" lacks " + std::wstring(name, name + strlen(name)) + L": " + WindowsErrorText(GetLastError());
    }
    return function != nullptr;
}

}  // namespace

std::wstring WindowsErrorText(DWORD error)
{
    wchar_t text[512] = {};
    // Inserts are ignored because no arguments are supplied to fill them.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  512, nullptr);
    // System messages usually end in a full stop and a line break, which would split the sentence:
    // "Access is denied." plus its line break becomes "Access is denied (error 5)". A code with no
    // text gives just "error" and its number.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ' ||
                          text[length - 1] == L'.')) {
        --length;
    }
    const std::wstring code = L"error " + std::to_wstring(error);
    return length == 0 ? code : std::wstring(text, length) + L" (" + code + L")";
}

CleanOutcome LoadedCleaner::CleanWithPreview(JunkCategory category, unsigned int flags,
                                             TesslyProgressCallback callback, void* context) const
{
    int cancelled = 0;
    const std::uint64_t freed = cleanEx(category, TESSLY_PREVIEW | flags, callback, context, &cancelled);
    // The clean measured before and after itself and left the after figure as
    // the library's last measurement: read it, do not walk again.
    const std::uint64_t after = scan(0);
    // The figure before is rebuilt by addition: 300 bytes freed with 200 left gives 500. A
    // cancelled run still has figures if it had freed something.
    return {freed + after, after, cancelled == 0 || freed != 0};
}

std::optional<LoadedCleaner> LoadCleanerLibrary(std::wstring& error)
{
    std::wstring path;
    LoadedCleaner library;
    library.module = LoadBesideProgram(L"KorvaneSC.dll", path, error);
    // The chain stops at the first failure, so error describes that one and is not overwritten by
    // later lookups.
    if (!library.module || !FindExport(library.module, path, "TesslyScanForFiles", library.scan, error) ||
        !FindExport(library.module, path, "TesslyCleanFiles", library.clean, error) ||
        !FindExport(library.module, path, "TesslyScanForFilesEx", library.scanEx, error) ||
        !FindExport(library.module, path, "TesslyCleanFilesEx", library.cleanEx, error) ||
        !FindExport(library.module, path, "TesslyRulesOpen", library.rulesOpen, error) ||
        !FindExport(library.module, path, "TesslyRulesClose", library.rulesClose, error) ||
        !FindExport(library.module, path, "TesslyRulesCount", library.rulesCount, error) ||
        !FindExport(library.module, path, "TesslyRuleGetInfo", library.ruleInfo, error) ||
        !FindExport(library.module, path, "TesslyRulesScan", library.rulesScan, error) ||
        !FindExport(library.module, path, "TesslyRulesClean", library.rulesClean, error) ||
        !FindExport(library.module, path, "TesslyRulesSkippedCount", library.rulesSkippedCount, error) ||
        !FindExport(library.module, path, "TesslyRulesGetSkipped", library.rulesGetSkipped, error) ||
        !FindExport(library.module, path, "TesslyRulesLastBackup", library.rulesLastBackup, error) ||
        !FindExport(library.module, path, "TesslyRulesLeftCount", library.rulesLeftCount, error) ||
        !FindExport(library.module, path, "TesslyRulesGetLeft", library.rulesGetLeft, error) ||
        !FindExport(library.module, path, "TesslyRulesLastBinItems", library.rulesLastBinItems, error)) {
        return std::nullopt;
    }
    return library;
}

std::optional<LoadedGauge> LoadGaugeLibrary(std::wstring& error)
{
    std::wstring path;
    LoadedGauge library;
    library.module = LoadBesideProgram(L"KVMeterRes.dll", path, error);
    if (!library.module || !FindExport(library.module, path, "GetBitmapWithPercent", library.frameForPercent, error)) {
        return std::nullopt;
    }
    return library;
}

// The view points straight into the loaded module and copies nothing, so it must not outlive this
// LoadedGauge's module. A failure at any of the three steps ends in null data and an empty view.
std::string_view LoadedGauge::FramePng(int id) const
{
    HRSRC resource = FindResourceW(module.get(), MAKEINTRESOURCEW(id), L"PNG");
    HGLOBAL loaded = resource != nullptr ? LoadResource(module.get(), resource) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return {};
    }
    return std::string_view(static_cast<const char*>(data), SizeofResource(module.get(), resource));
}
