/*
 * Maps the first argument to a ProgramMode: without a leading dash or slash it selects the
 * service, otherwise the rest must match a known word in full.
 */
#include "command_line.h"

namespace {

// Case-insensitive over A-Z only, whatever the locale.
bool EqualsIgnoringAsciiCase(const wchar_t* text, const wchar_t* lowerWord) noexcept
{
    for (; *text != L'\0' && *lowerWord != L'\0'; ++text, ++lowerWord) {
        wchar_t c = (*text >= L'A' && *text <= L'Z') ? static_cast<wchar_t>(*text - L'A' + L'a') : *text;
        if (c != *lowerWord) {
            return false;
        }
    }
    // Both must end together, so "installer" does not match "install".
    return *text == L'\0' && *lowerWord == L'\0';
}

}  // namespace

ProgramMode RecogniseProgramMode(int argc, const wchar_t* const* argv) noexcept
{
    if (argc < 2 || (argv[1][0] != L'-' && argv[1][0] != L'/')) {
        return ProgramMode::ServiceDispatch;
    }
    const wchar_t* word = argv[1] + 1;  // only the first argument counts
    if (EqualsIgnoringAsciiCase(word, L"install")) {
        return ProgramMode::Install;
    }
    if (EqualsIgnoringAsciiCase(word, L"remove")) {
        return ProgramMode::Remove;
    }
    // A bare "-" also ends here, as its empty word matches neither.
    return ProgramMode::Exit;
}
