// Renders the gauge's twenty frames as PNG files (what gauge/frames holds),
// or all of them side by side in one picture for people to look at.
//   render_gauge_frames FOLDER                 writes FOLDER\101.png ... 120.png
//   render_gauge_frames --contact-sheet FILE   writes one PNG of all twenty
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>

#include "gauge_art.h"
#include "png_codec.h"

namespace {

constexpr int kFrameCount = kLastFrameId - kFirstFrameId + 1;
constexpr int kGap = 4;

bool WriteContactSheet(const std::wstring& path)
{
    const int width = kFrameCount * kFrameWidth + (kFrameCount - 1) * kGap;
    std::vector<Rgb> sheet(static_cast<std::size_t>(width) * kFrameHeight, Rgb{255, 255, 255});
    for (int id = kFirstFrameId; id <= kLastFrameId; ++id) {
        const std::vector<Rgb> frame = RenderGaugeFrame(id);
        const int left = (id - kFirstFrameId) * (kFrameWidth + kGap);
        for (int row = 0; row < kFrameHeight; ++row) {
            for (int column = 0; column < kFrameWidth; ++column) {
                sheet[row * width + left + column] = frame[row * kFrameWidth + column];
            }
        }
    }
    return WritePng(path, sheet, width, kFrameHeight);
}

bool WriteFrames(const std::wstring& folder)
{
    for (int id = kFirstFrameId; id <= kLastFrameId; ++id) {
        const std::wstring path = folder + L"\\" + std::to_wstring(id) + L".png";
        if (!WritePng(path, RenderGaugeFrame(id), kFrameWidth, kFrameHeight)) {
            std::fwprintf(stderr, L"cannot write %ls\n", path.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 1;
    }
    bool written = false;
    if (argc == 2) {
        written = WriteFrames(argv[1]);
    } else if (argc == 3 && std::wcscmp(argv[1], L"--contact-sheet") == 0) {
        written = WriteContactSheet(argv[2]);
    } else {
        std::fwprintf(stderr, L"usage: render_gauge_frames FOLDER | --contact-sheet FILE\n");
    }
    CoUninitialize();
    return written ? 0 : 1;
}
