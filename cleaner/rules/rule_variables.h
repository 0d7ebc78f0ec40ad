// The %Name% variables of rule paths, resolved for the calling user and
// machine through the platform's known folders. One of our own,
// %RecycleBin%, stands for the caller's recycle bin on every fixed drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../files/folder_guard.h"

// The name of this library's variable for a folder a registry value names,
// %Reg:HKCU\Software\App\Value% (the last separator starts the value's
// name): read by the rule set at the start of a path only, never taken from
// the environment.
[[nodiscard]] bool IsRegistryVariable(std::wstring_view name);

class RuleVariables {
public:
    [[nodiscard]] static RuleVariables ForCaller(KnownFolders& known);

    // Every expansion of text: a variable may stand for several folders
    // (%ProgramFiles% for both Program Files folders on 64-bit Windows). None
    // when a variable cannot be resolved (a registry value's among them);
    // *unresolved then names it. Each expansion has room for `room` more
    // characters, for a prefix the caller puts before it.
    [[nodiscard]] std::optional<std::vector<std::wstring>> Expand(std::wstring_view text, std::wstring* unresolved,
                                                                  std::size_t room = 0) const;

private:
    struct Variable {
        std::wstring name;
        std::vector<std::wstring> values;
        // Worked out at its first use instead: a variable whose value takes
        // many platform calls, that most rule files never name.
        std::vector<std::wstring> (*later)() = nullptr;
    };
    [[nodiscard]] const Variable* Find(std::wstring_view name) const;

    mutable std::vector<Variable> variables_;
};
