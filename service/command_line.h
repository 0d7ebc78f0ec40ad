// What the first command-line argument asks of the program.
#pragma once

enum class ProgramMode {
    Install,         // "-install" or "/install", any case
    Remove,          // "-remove" or "/remove", any case
    Exit,            // any other switch: do nothing
    ServiceDispatch  // no switch: run as the service
};

[[nodiscard]] ProgramMode RecogniseProgramMode(int argc, const wchar_t* const* argv) noexcept;
