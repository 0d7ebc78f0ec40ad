// Junk category 3: the browser's history containers, the most-recently-used
// lists in the registry, the recent-items folder and the downloaded-program
// folder.
#pragma once

#include <cstdint>

#include "../files/folder_walkers.h"

// flag 0 deletes (result 0); any other value measures and deletes nothing:
// the result is then the byte size of the two folders (registry traces never
// count). The options apply to the folders' measurement; their progress is
// told of every registry list and folder, and a cancel skips what is left.
[[nodiscard]] std::uint64_t ProcessHistoryTraces(int flag, const MeasureOptions& options = {});
