// KorvaneTune.exe: the reference desktop front end. It loads KorvaneSC.dll and
// KVMeterRes.dll as every front end should and shows them working together.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <optional>
#include <string>

#include "applications.h"
#include "libraries.h"
#include "tune_window.h"

namespace {

// COM for the imaging component, for the life of the program.
class ComApartment {
public:
    ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (initialised_) {
            CoUninitialize();
        }
    }

private:
    bool initialised_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    std::wstring error;
    std::optional<LoadedCleaner> cleaner = LoadCleanerLibrary(error);
    std::optional<LoadedGauge> gauge = cleaner ? LoadGaugeLibrary(error) : std::nullopt;
    if (!cleaner || !gauge) {
        MessageBoxW(nullptr, (error + L"\n\nKorvane Tune needs KorvaneSC.dll and KVMeterRes.dll in its own folder.").c_str(),
                    L"Korvane Tune", MB_OK | MB_ICONERROR);
        return 1;
    }
    const ComApartment com;
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    (void)InitCommonControlsEx(&controls);

    // Without usable rules the window shows the categories alone.
    std::wstring rulesError;
    const std::optional<Applications> applications = Applications::Open(*cleaner, RuleFileBesideProgram(), rulesError);
    TuneWindow tune(*cleaner, *gauge, applications ? &*applications : nullptr);
    HWND window = TuneWindow::Register(instance) ? tune.Create(instance, show) : nullptr;
    if (window == nullptr) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, mnemonics, Enter (Scan) and Esc (Cancel), as in a dialog.
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
