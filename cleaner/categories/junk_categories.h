// The five junk categories. Both set g_scanTotal, the figure every export
// returns: a scan to what it measured, a clean (through the purge) to 0.
#pragma once

#include <cstdint>
#include <optional>

#include "../files/folder_walkers.h"
#include "korvane_sc.h"

// Measures a category into g_scanTotal. options.keepRecent acts in the
// temporary files' category alone: the others hold no temporary folder.
void ScanCategory(JunkCategory number, const MeasureOptions& options);

// Deletes a category's junk. A folder category's purges measure as they list
// (see PurgeFolder): it returns what a preview scan with the same keepRecent
// would have found just before. The history traces are not measured so, and
// a number that names no category cleans nothing: none for both.
std::optional<std::uint64_t> CleanCategory(JunkCategory number, WalkProgress* progress,
                                           const RecentFiles* keepRecent = nullptr);
