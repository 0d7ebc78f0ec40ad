/* KorvaneSC.dll: the junk cleaner's interface for the front end.
 *
 * Both functions take a junk category and return a byte figure. They must not
 * be called with other calls of this library still in progress on the same
 * thread; calls from several threads are serialised by the library. */
#ifndef KORVANE_SC_H
#define KORVANE_SC_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int JunkCategory;
enum {
    JunkTempFiles = 1,    /* the user's and the Windows temporary folders */
    JunkSystemFiles = 2,  /* Explorer cache, debug and log folders, error reports */
    JunkHistory = 3,      /* history and most-recently-used traces */
    JunkCookies = 4,      /* the user's cookie folder */
    JunkBrowserCache = 5  /* Chrome and Firefox caches, the Windows caches folder */
};

/* Bytes the category holds now. For any other value: the last figure measured
 * (0 before any). Ordinal 2. */
unsigned long long __cdecl TesslyScanForFiles(JunkCategory category);

/* Cleans the category and returns the bytes measured before minus those
 * measured after, modulo 2^64 (a location that grew meanwhile gives a value
 * that is negative when read as signed). 0 for any other value. Ordinal 1. */
unsigned long long __cdecl TesslyCleanFiles(JunkCategory category);

#ifdef __cplusplus
}
#endif

#endif
