/* A front end of both libraries as a Visual C++ or GNU project links them:
 * through their import libraries, calling every export by name. Written in
 * the common part of C and C++ and without a C runtime, so that clang in MSVC
 * mode builds it with no Microsoft library but a kernel32.lib of our own.
 *
 * Expects the fixture consumer_fixture.sh plants in C:\korvane-consumer and
 * prints one line per check; the exit code is the number of failed checks. */
#include <korvane_sc.h>
#include <kv_meter_res.h>

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *buffer, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
#ifdef __cplusplus
}
#endif

#define STD_OUTPUT ((unsigned long)-11)

static unsigned int g_failures;

static void Write(const char *text)
{
    unsigned long length = 0, written = 0;
    while (text[length] != '\0') {
        ++length;
    }
    WriteFile(GetStdHandle(STD_OUTPUT), text, length, &written, 0);
}

static void WriteWide(const wchar_t *text)
{
    char narrow[2] = {0, 0};
    for (; text != 0 && *text != 0; ++text) {
        narrow[0] = *text < 128 ? (char)*text : '?';
        Write(narrow);
    }
}

/* Decimal without 64-bit division, which would need the C runtime on x86. */
static void WriteNumber(unsigned long long value)
{
    char digits[24];
    int at = (int)sizeof digits - 1;
    digits[at] = '\0';
    do {
        unsigned int chunks[4], remainder = 0;
        int i;
        for (i = 0; i < 4; ++i) {
            chunks[i] = (unsigned int)(value >> 48) & 0xFFFFu;
            value <<= 16;
        }
        for (i = 0; i < 4; ++i) {
            const unsigned int current = (remainder << 16) | chunks[i];
            chunks[i] = current / 10;
            remainder = current % 10;
        }
        for (i = 0; i < 4; ++i) {
            value = (value << 16) | chunks[i];
        }
        digits[--at] = (char)('0' + remainder);
    } while (value != 0);
    Write(digits + at);
}

static void Check(const char *what, unsigned long long actual, unsigned long long expected)
{
    Write(actual == expected ? "ok   " : "FAIL ");
    Write(what);
    Write(" = ");
    WriteNumber(actual);
    if (actual != expected) {
        Write(", expected ");
        WriteNumber(expected);
        ++g_failures;
    }
    Write("\n");
}

typedef struct Reports {
    unsigned int calls;
    unsigned int finished;
} Reports;

static int __cdecl CancelAtOnce(const TesslyProgress *progress, void *context)
{
    Reports *reports = (Reports *)context;
    ++reports->calls;
    reports->finished += progress->finished != 0;
    return 0;
}

static void CheckCategoryExports(void)
{
    Reports reports = {0, 0};
    int cancelled = 0;
    Check("GetBitmapWithPercent(50)", (unsigned int)GetBitmapWithPercent(50), 109);
    Check("GetBitmapWithPercent(101)", (unsigned int)GetBitmapWithPercent(101), 101);
    Check("TesslyScanForFiles(0) before any measurement", TesslyScanForFiles(0), 0);
    Check("TesslyCleanFiles(0)", TesslyCleanFiles(0), 0);
    TesslyScanForFilesEx(JunkTempFiles, TESSLY_PREVIEW, CancelAtOnce, &reports, &cancelled);
    Check("TesslyScanForFilesEx cancelled by its first report", (unsigned int)cancelled, 1);
    Check("  its reports marked finished", reports.finished, 1);
    cancelled = 7;
    Check("TesslyCleanFilesEx with an unknown flag", TesslyCleanFilesEx(JunkTempFiles, 0x80u, 0, 0, &cancelled), 0);
    Check("  its cancelled flag", (unsigned int)cancelled, 0);
}

static void CheckRuleExports(void)
{
    const unsigned int first = 0;
    TesslyRulesError error;
    TesslyRuleInfo info;
    TesslySkippedLine skipped;
    TesslyRuleFigures figures;
    TesslyRules *rules;

    error.size = sizeof error;
    rules = TesslyRulesOpen(L"C:\\korvane-consumer\\rules.ini", 0, &error);
    Check("TesslyRulesOpen gave a set", rules != 0, 1);
    if (rules == 0) {
        Write("  ");
        WriteWide(error.message);
        Write("\n");
        return;
    }
    Check("TesslyRulesCount", TesslyRulesCount(rules), 1);
    info.size = sizeof info;
    Check("TesslyRuleGetInfo(0)", (unsigned int)TesslyRuleGetInfo(rules, 0, &info), 1);
    Write("  name: ");
    WriteWide(info.name);
    Write("\n");
    Check("  detected", (unsigned int)info.detected, 1);
    Check("  line", info.line, 1);
    Check("TesslyRulesSkippedCount", TesslyRulesSkippedCount(rules), 1);
    skipped.size = sizeof skipped;
    Check("TesslyRulesGetSkipped(0)", (unsigned int)TesslyRulesGetSkipped(rules, 0, &skipped), 1);
    Check("  its line", skipped.line, 4);
    Check("TesslyRulesScan", TesslyRulesScan(rules, &first, 1, 0, &figures, 0, 0, 0), 1024);
    Check("  files", figures.files, 2);
    Check("TesslyRulesClean", TesslyRulesClean(rules, &first, 1, 0, &figures, 0, 0, 0), 1024);
    Check("  files", figures.files, 2);
    Check("TesslyRulesScan after the clean", TesslyRulesScan(rules, &first, 1, 0, &figures, 0, 0, 0), 0);
    Check("TesslyRulesLastBackup (no registry item deleted)", TesslyRulesLastBackup(rules) == 0, 1);
    TesslyRulesClose(rules);
}

static unsigned int RunConsumer(void)
{
    CheckCategoryExports();
    CheckRuleExports();
    Write(g_failures == 0 ? "consumer: every check passed\n" : "consumer: checks failed\n");
    return g_failures;
}

/* With a C runtime (the GNU build). */
int main(void)
{
    return (int)RunConsumer();
}

/* Without one (the MSVC-mode build's entry point). */
void __cdecl ConsumerStart(void)
{
    ExitProcess(RunConsumer());
}
