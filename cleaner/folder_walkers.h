// The two folder walkers every junk location goes through. Neither follows a
// link: a symbolic link or junction below the folder counts 0 bytes, keeps its
// attributes and is never deleted, nor is anything it leads to.
#pragma once

#include <cstdint>
#include <string>

// Bytes of all files below the folder, descending into subfolders; 0 when it
// cannot be listed. Resets the attributes of everything it walks below the
// folder to normal (so that a later purge can delete them).
[[nodiscard]] std::uint64_t MeasureFolder(std::wstring path);

// Deletes everything inside the folder and keeps the folder itself. Sets
// g_scanTotal to 0 first. Refuses an empty or relative path and the root of
// a drive.
void PurgeFolder(std::wstring path);
