/* KorvaneSC.dll: the junk cleaner's interface for the front end.
 *
 * The category functions take a junk category and return a byte figure; the
 * rules functions measure and clean what cleaning rules name. Calls from
 * several threads are serialised by the library; a call made from inside a
 * progress callback does nothing and returns 0. */
#ifndef KORVANE_SC_H
#define KORVANE_SC_H

#ifndef __cplusplus
#include <stddef.h>  /* wchar_t */
#endif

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
    /* With TESSLY_KEEP_RECENT: files of temporary folders kept so far for
     * being from the last 24 hours, and their bytes (a clean tells those its
     * deletion left, not those its measurements met). */
    unsigned long long keptRecentFiles;
    unsigned long long keptRecentBytes;
} TesslyProgress;

/* Called on the caller's thread; return nonzero to go on, 0 to cancel. */
typedef int (__cdecl *TesslyProgressCallback)(const TesslyProgress *progress, void *context);

#define TESSLY_PREVIEW 0x1u     /* measure without changing anything */
/* Keep what a running installer may still need: a file in a temporary folder
 * (category 1's locations; a rule's folder at or below the caller's or the
 * Windows temporary folder) whose later of creation and last-write time lies
 * within the last 24 hours is neither counted, changed nor deleted, and the
 * folders holding it stay. The progress record counts what it kept. */
#define TESSLY_KEEP_RECENT 0x2u

/* As TesslyScanForFiles, with flags (TESSLY_PREVIEW: no attribute is reset;
 * TESSLY_KEEP_RECENT),
 * progress reports and cancel. A cancelled scan returns the figure reached so
 * far. Any unknown flag bit: nothing is done and 0 returned. callback and
 * cancelled may be null; *cancelled is set to 1 when the callback cancelled
 * the call, else 0. Ordinal 3. */
unsigned long long __cdecl TesslyScanForFilesEx(JunkCategory category, unsigned int flags,
        TesslyProgressCallback callback, void *context, int *cancelled);

/* As TesslyCleanFiles, with the same flags, progress and cancel; TESSLY_PREVIEW
 * applies to the measurements before and after (the purge still deletes
 * read-only, hidden and system files). The measurement before is made by the
 * purge's own walk, each file measured as it is listed (category 3's traces
 * are measured first). Cancelled, it stops deleting between entries, measures
 * what is left and returns before minus after; cancelled before its first
 * deletion, it deletes nothing and returns 0. Ordinal 4. */
unsigned long long __cdecl TesslyCleanFilesEx(JunkCategory category, unsigned int flags,
        TesslyProgressCallback callback, void *context, int *cancelled);

/* Cleaning rules in the winapp2.ini format: entries that name an application's
 * caches, logs and traces. A rule set may be used from any thread; its calls
 * are serialised with the library's other calls, and a call from inside a
 * progress callback does nothing and returns 0. */
typedef struct TesslyRules TesslyRules;   /* a loaded rule set; opaque */

typedef struct TesslyRulesError {
    unsigned int size;          /* set by the caller to sizeof(TesslyRulesError) */
    unsigned int line;          /* line of the problem, 0 when it is not about one line */
    wchar_t message[256];       /* one line, NUL-terminated */
} TesslyRulesError;

typedef struct TesslyRuleInfo {
    unsigned int size;          /* set by the caller; fields past it are not written */
    const wchar_t *name;        /* the entry's name as written between the brackets */
    const wchar_t *group;       /* its Section, or the name of its LangSecRef, or "" */
    const wchar_t *warning;     /* its Warning text, or null */
    int detected;               /* nonzero when the entry applies to this machine and user */
    unsigned int line;          /* line of its [name] in the file (0 for built-in rules) */
    unsigned int skippedKeys;   /* its keys that were skipped: malformed, unresolvable or refused as unsafe */
    int builtIn;                /* nonzero for an entry of the library's built-in rules */
} TesslyRuleInfo;

typedef struct TesslyRuleFigures {
    unsigned long long bytes;   /* bytes found (scan) or freed (clean) */
    unsigned long long files;   /* files found or deleted */
    unsigned long long registryItems;  /* registry keys and values found or deleted */
    unsigned long long left;    /* clean: files, keys and values found but left in place (in use, no rights); scan: 0 */
} TesslyRuleFigures;

typedef struct TesslySkippedLine {
    unsigned int size;          /* set by the caller; fields past it are not written */
    unsigned int line;          /* its line in the file */
    unsigned int entry;         /* index of its entry, or 0xFFFFFFFF outside any entry */
    const wchar_t *text;        /* the line as written; lives as long as the rules */
    const wchar_t *reason;      /* why it was skipped, one line; lives as long as the rules */
} TesslySkippedLine;

typedef struct TesslyLeftItem {
    unsigned int size;          /* set by the caller; fields past it are not written */
    unsigned int entry;         /* position in the indices of the clean it belongs to */
    const wchar_t *location;    /* the RegKey, as its rule names it; lives as long as the rules */
    const wchar_t *reason;      /* why it was left: "protected", "a registry link", "unreadable",
                                   "cannot be restored exactly: ...", "in use", "access denied";
                                   lives as long as the rules */
} TesslyLeftItem;

/* Flags of TesslyRulesOpen (a set of their own, not those of the scans). */
#define TESSLY_RULES_WITH_BUILTIN 0x1u  /* the file's entries and the built-in ones, in one set:
                                           built-in entries first, then the file's in file order;
                                           a file entry with a built-in one's name takes its place */

/* Loads a rule file (null path: only the library's built-in rules) and
 * detects which entries apply. Lines it cannot use are skipped and counted,
 * never fatal. Returns null, with *error filled when error is not null, only
 * when the file cannot be read, the set holds no entry, or flags has an
 * unknown bit. Ordinal 5. */
TesslyRules *__cdecl TesslyRulesOpen(const wchar_t *path, unsigned int flags, TesslyRulesError *error);

void __cdecl TesslyRulesClose(TesslyRules *rules);                              /* ordinal 6; null is fine */
unsigned int __cdecl TesslyRulesCount(const TesslyRules *rules);                /* ordinal 7 */

/* Fills *info for entry index (0-based, in the set's order); its strings live
 * as long as the rules. Returns 0 for a null rules or info, an index out of
 * range, or a size that does not cover name. Ordinal 8. */
int __cdecl TesslyRuleGetInfo(const TesslyRules *rules, unsigned int index, TesslyRuleInfo *info);

/* Measures the entries listed in indices, changing nothing at all. Each file is
 * counted once in the call, for the first entry (in the order given) that
 * reaches it. figures, when not null, has count elements. Returns the total
 * bytes. Undetected or out-of-range entries count 0. flags: 0 or
 * TESSLY_KEEP_RECENT (any other bit set: nothing is done, 0 returned). Progress and cancel as for
 * TesslyScanForFilesEx, with category 0 and location the folder or key being
 * worked on; a cancelled scan returns what it counted so far. Null rules, null
 * indices or count 0: nothing is done, 0 returned. Ordinal 9. */
unsigned long long __cdecl TesslyRulesScan(TesslyRules *rules, const unsigned int *indices, unsigned int count,
        unsigned int flags, TesslyRuleFigures *figures,
        TesslyProgressCallback callback, void *context, int *cancelled);

/* Deletes what those entries name, under the safety rules, and returns the
 * bytes of the files it deleted; figures receive what each entry deleted and
 * left. flags as for the scan. A cancel stops between two items,
 * nothing half-handled. Before it deletes anything in the registry it writes
 * a restore file of all it will delete (TesslyRulesLastBackup) and reads it
 * back to prove it gives every item back exactly; a RegKey it would not give
 * back (or all, when the file cannot be written whole) is not touched and
 * counts 1 in left. Every registry item left in place is listed with why
 * (TesslyRulesGetLeft). Ordinal 10. */
unsigned long long __cdecl TesslyRulesClean(TesslyRules *rules, const unsigned int *indices, unsigned int count,
        unsigned int flags, TesslyRuleFigures *figures,
        TesslyProgressCallback callback, void *context, int *cancelled);

/* The lines that were skipped when the set was loaded (malformed, unknown
 * key, unresolvable variable, refused as unsafe), in file order: their count,
 * and the k-th. TesslyRulesGetSkipped returns 0 for k out of range or a size
 * that does not cover reason. Ordinals 11 and 12. */
unsigned int __cdecl TesslyRulesSkippedCount(const TesslyRules *rules);
int __cdecl TesslyRulesGetSkipped(const TesslyRules *rules, unsigned int k, TesslySkippedLine *line);

/* The restore file the last TesslyRulesClean on this set wrote (it lives as
 * long as the rules), or null when that clean deleted nothing in the registry.
 * The file, in %LocalAppData%\Korvane\Registry backups, is what "reg import"
 * reads. Ordinal 13. */
const wchar_t *__cdecl TesslyRulesLastBackup(const TesslyRules *rules);

/* The registry items the last TesslyRulesClean on this set left in place, one
 * for each it counted in left, with why: their count, and the k-th.
 * TesslyRulesGetLeft returns 0 for k out of range or a size that does not
 * cover reason. Ordinals 14 and 15. */
unsigned int __cdecl TesslyRulesLeftCount(const TesslyRules *rules);
int __cdecl TesslyRulesGetLeft(const TesslyRules *rules, unsigned int k, TesslyLeftItem *item);

/* The Recycle Bin's items that the entry at position k of the indices of the
 * last TesslyRulesScan or TesslyRulesClean on this set found or deleted: each
 * item one deleted thing (its "$I" and "$R" files together, or either alone)
 * in the caller's own bin. 0 for k out of range and for an entry that reaches
 * no recycle bin. Ordinal 16. */
unsigned long long __cdecl TesslyRulesLastBinItems(const TesslyRules *rules, unsigned int k);

#ifdef __cplusplus
}
#endif

#endif
