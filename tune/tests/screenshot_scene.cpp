// The screenshot scene: KorvaneTune after a scan and a clean of the junk
// seeded in the sandbox, or after the scan alone, for scripts/screenshot.sh.
//   screenshot_scene FILE [--scan-only]
// Once the clean (or the scan) is done, writes where the window's client area is on the
// screen to FILE ("left top width height"), waits until FILE.done exists (the
// picture is taken), then closes the program.
#include <cstdio>
#include <cwchar>

#include "../control_ids.h"
#include "tune_driver.h"

int wmain(int argc, wchar_t** argv)
{
    const bool scanOnly = argc == 3 && std::wcscmp(argv[2], L"--scan-only") == 0;
    if (argc != 2 && !scanOnly) {
        std::fwprintf(stderr, L"usage: screenshot_scene FILE [--scan-only]\n");
        return 2;
    }
    TuneProcess tune;
    const HWND window = tune.WaitForWindow(kTuneWindowClass);
    if (window == nullptr) {
        std::fwprintf(stderr, L"screenshot_scene: KorvaneTune shows no window\n");
        return 1;
    }
    const auto click = [&](HWND owner, int id) { PostMessageW(GetDlgItem(owner, id), BM_CLICK, 0, 0); };
    const auto doneWith = [&](const wchar_t* status) {
        return WaitFor(
            [&] {
                return IsWindowEnabled(GetDlgItem(window, kScanButton)) &&
                       WindowText(GetDlgItem(window, kStatusLine)).rfind(status, 0) == 0;
            },
            60000);
    };
    click(window, kScanButton);
    bool shown = doneWith(L"Found");
    if (!scanOnly) {
        click(window, kCleanButton);
        const HWND question = tune.WaitForWindow(L"#32770");
        if (question != nullptr) {
            click(question, IDYES);
        }
        shown = shown && question != nullptr && doneWith(L"Freed");
    }
    // The first category selected, as after a user's look at the figures.
    SetFocus(nullptr);
    PostMessageW(GetDlgItem(window, kCategoryList), WM_KEYDOWN, VK_HOME, 0);
    Sleep(500);  // the last repaint

    // The client area: without a window manager on the display, nothing
    // draws the frame around it.
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    const std::wstring file = argv[1];
    if (FILE* out = _wfopen(file.c_str(), L"w")) {
        std::fprintf(out, "%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
        std::fclose(out);
    }
    WaitFor([&] { return GetFileAttributesW((file + L".done").c_str()) != INVALID_FILE_ATTRIBUTES; }, 120000);
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 0;
    (void)tune.Ended(exitCode, 10000);
    return shown ? 0 : 1;
}
