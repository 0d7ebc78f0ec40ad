#include "registry_backup.h"

#include <shlobj.h>

#include <cstdio>

#include "../../common/unique_handle.h"
#include "../files/folder_guard.h"
#include "../files/name_mask.h"
#include "rule_registry.h"

RegistryBackupApi g_registryBackupApi = {&WriteFile};

namespace {

bool StartsWithKey(const std::wstring& name, const std::wstring& root)
{
    return !root.empty() && name.size() >= root.size() &&
           CompareStringOrdinal(name.c_str(), static_cast<int>(root.size()), root.c_str(),
                                static_cast<int>(root.size()), TRUE) == CSTR_EQUAL &&
           (name.size() == root.size() || name[root.size()] == L'\\');
}

std::wstring CurrentUserKeyName(const wchar_t* subkey)
{
    UniqueHkey user;
    UniqueHkey key;
    if (RegOpenCurrentUser(KEY_QUERY_VALUE, user.put()) != ERROR_SUCCESS ||
        RegOpenKeyExW(user.get(), subkey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    return KeyName(key.get());
}

// A quoted name or string of the format: backslash and quote escaped.
std::wstring Quoted(const std::wstring& text)
{
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'\\' || c == L'"') {
            quoted += L'\\';
        }
        quoted += c;
    }
    return quoted + L'"';
}

// Whether the data reads back byte for byte from the quoted text form: a
// whole string with its terminator, nothing that ends a line in it.
bool TextForm(const std::vector<BYTE>& data)
{
    if (data.size() < sizeof(wchar_t) || data.size() % sizeof(wchar_t) != 0) {
        return false;
    }
    const std::size_t length = data.size() / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == L'\0' || text[i] == L'\r' || text[i] == L'\n') {
            return false;
        }
    }
    return text[length - 1] == L'\0';
}

std::wstring HexBytes(const std::vector<BYTE>& data)
{
    std::wstring hex;
    wchar_t pair[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::swprintf(pair, 4, i == 0 ? L"%02x" : L",%02x", data[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace

RegistryBackup::RegistryBackup()
    : currentUser_(CurrentUserKeyName(L"")),
      currentUserClasses_(CurrentUserKeyName(L"Software\\Classes"))
{
}

std::wstring RegistryBackup::RealPath(const std::wstring& kernelName) const
{
    static const std::wstring kMachine = L"\\REGISTRY\\MACHINE", kUsers = L"\\REGISTRY\\USER";
    // The longest root first: the caller's Classes may lie below the caller's hive.
    const std::pair<const std::wstring*, const wchar_t*> roots[] = {
        {&currentUserClasses_, L"HKEY_CURRENT_USER\\Software\\Classes"},
        {&currentUser_, L"HKEY_CURRENT_USER"},
        {&kMachine, L"HKEY_LOCAL_MACHINE"},
        {&kUsers, L"HKEY_USERS"},
    };
    for (const auto& [root, name] : roots) {
        if (StartsWithKey(kernelName, *root)) {
            return name + kernelName.substr(root->size());
        }
    }
    return kernelName;
}

void RegistryBackup::Key(const std::wstring& kernelName)
{
    keys_.push_back({RealPath(kernelName), {}});
    currentIdentity_ = Upper(kernelName);
    identities_.insert(currentIdentity_);
}

void RegistryBackup::Value(HKEY key, const std::wstring& name)
{
    SavedValue value{name, REG_NONE, {}};
    DWORD size = 0;
    LSTATUS status = ERROR_MORE_DATA;
    while (status == ERROR_MORE_DATA) {
        value.data.resize(size);
        status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS && size > value.data.size()) {
            status = ERROR_MORE_DATA;  // asked with no buffer: size is what is needed
        }
    }
    value.data.resize(size);
    identities_.insert(currentIdentity_ + L'|' + Upper(name));
    keys_.back().values.push_back(std::move(value));
}

std::wstring RegistryBackup::Text() const
{
    std::wstring text = L"Windows Registry Editor Version 5.00\r\n";
    for (const SavedKey& key : keys_) {
        text += L"\r\n[" + key.path + L"]\r\n";
        for (const SavedValue& value : key.values) {
            text += value.name.empty() ? L"@" : Quoted(value.name);
            text += L'=';
            if (value.type == REG_SZ && TextForm(value.data)) {
                text += Quoted(std::wstring(reinterpret_cast<const wchar_t*>(value.data.data()),
                                            value.data.size() / sizeof(wchar_t) - 1));
            } else if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
                wchar_t number[16];
                std::swprintf(number, 16, L"dword:%08lx", *reinterpret_cast<const DWORD*>(value.data.data()));
                text += number;
            } else if (value.type == REG_BINARY) {
                text += L"hex:" + HexBytes(value.data);
            } else {
                wchar_t type[16];
                std::swprintf(type, 16, L"hex(%lx):", value.type);
                text += type + HexBytes(value.data);
            }
            text += L"\r\n";
        }
    }
    return text;
}

std::optional<std::wstring> RegistryBackup::Write() const
{
    const std::wstring product = KnownFolderPath(FOLDERID_LocalAppData) + L"\\Korvane";
    const std::wstring folder = product + L"\\Registry backups";
    for (const std::wstring& made : {product, folder}) {
        if (!CreateDirectoryW(made.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04u-%02u-%02u %02u-%02u-%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    UniqueFile file;
    std::wstring path;
    for (int copy = 1; copy <= 100 && !file; ++copy) {
        path = folder + L'\\' + stamp + (copy == 1 ? L"" : L" (" + std::to_wstring(copy) + L")") + L".reg";
        file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS) {
            return std::nullopt;
        }
    }
    if (!file) {
        return std::nullopt;
    }
    const std::wstring text = L"\xFEFF" + Text();  // UTF-16 LE with its mark
    const auto size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    const bool whole = g_registryBackupApi.writeFile(file.get(), text.data(), size, &written, nullptr) &&
                       written == size && FlushFileBuffers(file.get());
    file.reset();
    if (!whole) {
        (void)DeleteFileW(path.c_str());  // a part of a restore file would restore a part
        return std::nullopt;
    }
    return path;
}
