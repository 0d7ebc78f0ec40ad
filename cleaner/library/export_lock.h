// Callers may use the library from several threads: each export holds this
// for its whole run, so no call sees another's partial work.
#pragma once

#include <mutex>

extern std::mutex g_exportLock;
