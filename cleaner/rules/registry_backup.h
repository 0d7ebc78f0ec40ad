// The restore file of a clean's registry deletes: every key and value it will
// delete, written before the first of them in the format "reg import" and
// Registry Editor read, so that any of them can be put back.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// The platform's write, for tests to make a restore file fail.
struct RegistryBackupApi {
    BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
};
extern RegistryBackupApi g_registryBackupApi;

class RegistryBackup {
public:
    RegistryBackup();

    // A key the clean enters, by the kernel's name for it (KeyName): its
    // values follow until the next key.
    void Key(const std::wstring& kernelName);
    // A value of the last key, read as it is now.
    void Value(HKEY key, const std::wstring& name);

    [[nodiscard]] bool Empty() const { return keys_.empty(); }
    // Every key and value recorded, by identity ("KEY" and "KEY|VALUE", upper-cased).
    [[nodiscard]] const std::unordered_set<std::wstring>& Identities() const { return identities_; }

    // Writes the file whole into %LocalAppData%\Korvane\Registry backups,
    // named by the local date and time; its path, or none when it could not
    // be written whole (nothing of it is left).
    [[nodiscard]] std::optional<std::wstring> Write() const;

private:
    struct SavedValue {
        std::wstring name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    struct SavedKey {
        std::wstring path;  // HKEY_..., as a 64-bit "reg import" puts it back
        std::vector<SavedValue> values;
    };

    [[nodiscard]] std::wstring RealPath(const std::wstring& kernelName) const;
    [[nodiscard]] std::wstring Text() const;

    std::wstring currentUser_;         // the caller's hive, by its kernel name
    std::wstring currentUserClasses_;  // and the caller's Classes
    std::vector<SavedKey> keys_;
    std::wstring currentIdentity_;  // of the last key
    std::unordered_set<std::wstring> identities_;
};
