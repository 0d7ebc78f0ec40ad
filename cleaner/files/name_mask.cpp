/*
 * Matches names against wildcard masks in one loop without recursion or allocation, and compares
 * or upper-cases whole names by the platform's case rules.
 */
#include "name_mask.h"

#include <windows.h>

namespace {

// The platform's own case mapping, one UTF-16 unit at a time (ASCII directly).
wchar_t Folded(wchar_t c)
{
    if (c < 0x80) {
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    }
    // CharUpperW takes a value with a zero high part as a single character, not a pointer, and
    // returns the result the same way.
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

bool SameLetter(wchar_t a, wchar_t b)
{
    return a == b || Folded(a) == Folded(b);
}

}  // namespace

bool MatchesMask(std::wstring_view name, std::wstring_view mask)
{
    // Only this exact mask is special: in "a*.*" the dot must still be found in the name.
    if (mask == L"*.*") {
        mask = L"*";
    }
    // Greedy matching with one backtrack point: the last "*" seen.
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::wstring_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == L'*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == L'?' || SameLetter(mask[m], name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::wstring_view::npos) {
            // The last star takes one more character and the mask after it is retried. "*b" on
            // "abb" first matches the middle b, has name left over, comes back here and matches
            // the final b.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a"; a leftover "?" still needs a character,
    // so "a?" does not.
    while (m < mask.size() && mask[m] == L'*') {
        ++m;
    }
    return m == mask.size();
}

bool MatchesEveryName(std::wstring_view mask)
{
    bool star = false;
    for (const wchar_t c : mask) {
        if (c == L'*') {
            star = true;
        } else if (c != L'?' && c != L'.') {
            return false;
        }
    }
    return star;
}

bool HasWildcard(std::wstring_view text)
{
    return text.find_first_of(L"*?") != std::wstring_view::npos;
}

bool SameText(std::wstring_view a, std::wstring_view b)
{
    // Ordinal folding maps unit to unit, so texts of different lengths can never be equal.
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
               CSTR_EQUAL;
}

std::wstring Upper(std::wstring text)
{
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}
