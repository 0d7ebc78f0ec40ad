#include "gauge_view.h"

#include <algorithm>
#include <optional>
#include <string>

#include "png_codec.h"
#include "window_class.h"

namespace {
constexpr wchar_t kClassName[] = L"KorvaneGaugeView";
constexpr COLORREF kBackground = RGB(18, 18, 18);  // the frames' own background
}  // namespace

bool GaugeView::Register(HINSTANCE instance)
{
    return RegisterWindowClass(instance, kClassName, &Procedure);
}

HWND GaugeView::Create(HWND parent, int id, const LoadedGauge& gauge)
{
    gauge_ = &gauge;
    window_ = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), this);
    return window_;
}

void GaugeView::ShowPercent(int percent)
{
    const int id = gauge_->frameForPercent(percent);
    if (id == frameId_) {
        return;
    }
    frameId_ = id;
    pixels_.clear();
    const std::string_view png = gauge_->FramePng(id);
    if (const std::optional<DecodedImage> image = DecodePng(png.data(), png.size());
        image && image->width == kFrameWidth && image->height == kFrameHeight) {
        for (const Rgb& pixel : image->pixels) {
            pixels_.push_back(static_cast<std::uint32_t>(pixel.r) << 16 | pixel.g << 8 | pixel.b);
        }
    }
    (void)SetWindowTextW(window_, (L"Gauge frame " + std::to_wstring(id)).c_str());
    (void)InvalidateRect(window_, nullptr, FALSE);
}

void GaugeView::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    RECT client;
    GetClientRect(window_, &client);
    SetDCBrushColor(dc, kBackground);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    if (!pixels_.empty()) {
        const int scale = std::max(2, static_cast<int>(std::min(client.right / kFrameWidth, client.bottom / kFrameHeight)));
        const int width = kFrameWidth * scale;
        const int height = kFrameHeight * scale;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kFrameWidth;
        info.bmiHeader.biHeight = -kFrameHeight;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // Whole-number scaling without blending keeps every pixel square and sharp.
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, (client.right - width) / 2, (client.bottom - height) / 2, width, height, 0, 0, kFrameWidth,
                      kFrameHeight, pixels_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    }
    EndPaint(window_, &paint);
}

LRESULT CALLBACK GaugeView::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    GaugeView* view = WindowOwner<GaugeView>(window, message, lParam);
    if (view != nullptr && message == WM_PAINT) {
        view->Paint();
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        return 1;  // the paint fills every pixel
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
