/*
 * Converts between Rgb pixels and PNG data through WIC. WritePng packs the pixels into blue,
 * green, red bytes and passes them through an encoder and a single frame to a file. DecodePng runs
 * bytes in memory through a decoder and a format converter, then swaps the channels back. Both
 * start from CreateFactory and hold their COM objects in ComRef, so an early return releases
 * whatever was obtained so far.
 */
#include "png_codec.h"

#include <windows.h>
#include <wincodec.h>

namespace {

// Owns one reference to a COM object.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef()
    {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    // For out parameters: the callee overwrites object_ without a Release, so call this only while
    // the reference is empty.
    T** put() { return &object_; }

private:
    T* object_ = nullptr;
};

bool CreateFactory(ComRef<IWICImagingFactory>& factory)
{
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory.put())));
}

}  // namespace

bool WritePng(const std::wstring& path, const std::vector<Rgb>& pixels, int width, int height)
{
    // WritePixels reads height rows of stride bytes, so the counts must agree: 2 by 3 needs 6
    // pixels, which become 18 bytes.
    if (pixels.size() != static_cast<std::size_t>(width) * height) {
        return false;
    }
    // WIC's truecolour input is blue, green, red.
    std::vector<BYTE> bgr;
    bgr.reserve(pixels.size() * 3);
    for (const Rgb& pixel : pixels) {
        bgr.insert(bgr.end(), {pixel.b, pixel.g, pixel.r});
    }
    const UINT stride = static_cast<UINT>(width) * 3;

    ComRef<IWICImagingFactory> factory;
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapEncoder> encoder;
    ComRef<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The chain stops at the first failure, so no later step uses an unset pointer. SetPixelFormat
    // may replace format with the nearest one the encoder supports, and the bytes would then be
    // misread, hence the comparison. The frame must be committed before its encoder.
    return CreateFactory(factory) && SUCCEEDED(factory->CreateStream(stream.put())) &&
           SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
           SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) &&
           SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(frame.put(), nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
           SUCCEEDED(frame->SetSize(width, height)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
           IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
           SUCCEEDED(frame->WritePixels(height, stride, static_cast<UINT>(bgr.size()), bgr.data())) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

std::optional<DecodedImage> DecodePng(const void* data, std::size_t size)
{
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICFormatConverter> converter;
    WICPixelFormatGUID format = {};
    UINT width = 0, height = 0;
    // The memory stream refers to the caller's bytes without copying them, so data must stay valid
    // until CopyPixels is done.
    if (!CreateFactory(factory) || FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), static_cast<DWORD>(size))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&width, &height)) ||
        FAILED(frame->GetPixelFormat(&format)) || FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    // Rows are packed without padding: a width of 5 gives a stride of 15 bytes.
    std::vector<BYTE> bgr(static_cast<std::size_t>(width) * height * 3);
    if (FAILED(converter->CopyPixels(nullptr, width * 3, static_cast<UINT>(bgr.size()), bgr.data()))) {
        return std::nullopt;
    }
    DecodedImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.hasAlpha = !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        image.pixels.push_back({bgr[i + 2], bgr[i + 1], bgr[i]});
    }
    return image;
}
