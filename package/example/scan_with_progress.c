/* A minimal front end of KorvaneSC.dll: measures the five junk categories
 * without changing anything, shows the progress on the console and cancels on
 * Ctrl+C, or after the number of progress reports given as its argument.
 * Linked against KorvaneSC.lib; KorvaneSC.dll sits beside the program. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <korvane_sc.h>

static volatile LONG g_cancelRequested;

static BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    InterlockedExchange(&g_cancelRequested, 1);
    return TRUE;
}

typedef struct Reports {
    long left;  /* reports to show before cancelling; negative: no limit */
} Reports;

/* Runs on the scanning thread: short, and never calls the library. */
static int __cdecl ShowProgress(const TesslyProgress *progress, void *context)
{
    Reports *reports = (Reports *)context;
    if (progress->size >= sizeof *progress && !progress->finished) {
        printf("  %llu items, %llu bytes so far\n", progress->items, progress->bytes);
    }
    if (reports->left == 0) {
        InterlockedExchange(&g_cancelRequested, 1);
    } else if (reports->left > 0) {
        --reports->left;
    }
    return g_cancelRequested ? 0 : 1;
}

int main(int argc, char **argv)
{
    static const char *const names[] = {"Temporary files", "System files", "History", "Cookies",
                                        "Browser cache"};
    Reports reports;
    unsigned long long total = 0;
    JunkCategory category;

    reports.left = argc > 1 ? strtol(argv[1], NULL, 10) : -1;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    for (category = JunkTempFiles; category <= JunkBrowserCache && !g_cancelRequested; ++category) {
        int cancelled = 0;
        unsigned long long bytes;
        printf("%s:\n", names[category - 1]);
        bytes = TesslyScanForFilesEx(category, TESSLY_PREVIEW, ShowProgress, &reports, &cancelled);
        printf("  %llu bytes%s\n", bytes, cancelled ? " (cancelled)" : "");
        total += bytes;
    }
    printf("%s: %llu bytes of junk\n", g_cancelRequested ? "Cancelled" : "Found", total);
    return 0;
}
