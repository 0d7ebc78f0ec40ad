/*
 * Defines the one mutex that the library's exports take in turn.
 */
#include "export_lock.h"

std::mutex g_exportLock;
