// No file-system redirection for a 32-bit caller on 64-bit Windows, for as
// long as an owner lives: the rules see the machine as a 64-bit program does
// (System32 is the real one). Nothing may be loaded meanwhile, since a 32-bit
// process would be handed 64-bit system libraries.
#pragma once

#include <windows.h>

class FileSystemRedirectionOff {
public:
    FileSystemRedirectionOff() noexcept : off_(Wow64DisableWow64FsRedirection(&previous_) != FALSE) {}
    ~FileSystemRedirectionOff()
    {
        if (off_) {
            (void)Wow64RevertWow64FsRedirection(previous_);
        }
    }
    FileSystemRedirectionOff(const FileSystemRedirectionOff&) = delete;
    FileSystemRedirectionOff& operator=(const FileSystemRedirectionOff&) = delete;

private:
    void* previous_ = nullptr;
    bool off_;
};

