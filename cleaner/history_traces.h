// Junk category 3: the browser's history containers, the most-recently-used
// lists in the registry, the recent-items folder and the downloaded-program
// folder.
#pragma once

#include <cstdint>

// flag 0 deletes (result 0); any other value measures and deletes nothing:
// the result is then the byte size of the two folders (registry traces never
// count).
[[nodiscard]] std::uint64_t ProcessHistoryTraces(int flag);
