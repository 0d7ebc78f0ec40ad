// A child window that shows one of KVMeterRes.dll's gauge frames, decoded
// from its "PNG" resource with the platform's imaging component and drawn at
// the largest whole scale that fits (never below 2), pixel for pixel crisp.
// Its window text names the frame shown ("Gauge frame 109"), for assistive
// tools and for tests.
#pragma once

#include <windows.h>

#include <vector>

#include "kv_meter_res.h"
#include "libraries.h"

class GaugeView {
public:
    static constexpr int kFrameWidth = KV_METER_FRAME_WIDTH;
    static constexpr int kFrameHeight = KV_METER_FRAME_HEIGHT;

    // Registers the window class once; the view is created as a child.
    [[nodiscard]] static bool Register(HINSTANCE instance);
    [[nodiscard]] HWND Create(HWND parent, int id, const LoadedGauge& gauge);

    // Shows the frame the library picks for a percentage.
    void ShowPercent(int percent);
    [[nodiscard]] HWND Window() const { return window_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();

    HWND window_ = nullptr;
    const LoadedGauge* gauge_ = nullptr;
    int frameId_ = 0;
    std::vector<std::uint32_t> pixels_;  // 32-bit BGR, top row first; empty when the frame cannot be decoded
};
