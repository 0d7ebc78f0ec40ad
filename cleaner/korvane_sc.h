/* KorvaneSC.dll: the junk cleaner's interface for the front end.
 *
 * Every function takes a junk category and returns a byte figure. Calls from
 * several threads are serialised by the library; a call made from inside a
 * progress callback does nothing and returns 0. */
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

/* Where a scan or a clean has got, passed to the caller's progress callback. */
typedef struct TesslyProgress {
    unsigned int size;          /* bytes of this record as the library filled it: read later fields only when size covers them */
    JunkCategory category;
    const wchar_t *location;    /* the folder or registry list being worked on; valid during the callback only */
    unsigned long long items;   /* files and folders visited so far in this call */
    unsigned long long bytes;   /* bytes counted so far (scan) or freed so far (clean) */
    int finished;               /* nonzero on the last call, made once at the end (also after a cancel) */
} TesslyProgress;

/* Called on the caller's thread; return nonzero to go on, 0 to cancel. */
typedef int (__cdecl *TesslyProgressCallback)(const TesslyProgress *progress, void *context);

#define TESSLY_PREVIEW 0x1u     /* measure without changing anything */

/* As TesslyScanForFiles, with flags (TESSLY_PREVIEW: no attribute is reset),
 * progress reports and cancel. A cancelled scan returns the figure reached so
 * far. Any unknown flag bit: nothing is done and 0 returned. callback and
 * cancelled may be null; *cancelled is set to 1 when the callback cancelled
 * the call, else 0. Ordinal 3. */
unsigned long long __cdecl TesslyScanForFilesEx(JunkCategory category, unsigned int flags,
        TesslyProgressCallback callback, void *context, int *cancelled);

/* As TesslyCleanFiles, with the same flags, progress and cancel; TESSLY_PREVIEW
 * applies to the measurements before and after (the purge still deletes
 * read-only, hidden and system files). Cancelled while deleting, it stops,
 * measures what is left and returns before minus after; cancelled during the
 * first measurement, it deletes nothing and returns 0. Ordinal 4. */
unsigned long long __cdecl TesslyCleanFilesEx(JunkCategory category, unsigned int flags,
        TesslyProgressCallback callback, void *context, int *cancelled);

#ifdef __cplusplus
}
#endif

#endif
