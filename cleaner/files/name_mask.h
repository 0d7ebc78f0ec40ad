// File name masks of the rule format: "*" and "?" wildcards, matched
// case-insensitively against the whole name.
#pragma once

#include <string>
#include <string_view>

// "*.*" matches every name, with or without a dot, as "*" does.
[[nodiscard]] bool MatchesMask(std::wstring_view name, std::wstring_view mask);

// Whether a mask is made only of "*", "?" and "." with a "*" in it, so that it
// matches every name ("*", "*.*", "?*").
[[nodiscard]] bool MatchesEveryName(std::wstring_view mask);

[[nodiscard]] bool HasWildcard(std::wstring_view text);

// Whether two names or keys are the same, as the platform compares them
// (ordinal, case-insensitive).
[[nodiscard]] bool SameText(std::wstring_view a, std::wstring_view b);

// The text upper-cased as the platform does it: one spelling of every name
// SameText finds the same, for sets and maps.
[[nodiscard]] std::wstring Upper(std::wstring text);
