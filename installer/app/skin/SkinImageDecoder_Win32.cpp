// SkinImageDecoder_Win32.cpp - the skin's JPEG decoder on Windows (the system's imaging component)
// and the device-dependent bitmaps the skinned windows draw (the system's picture loader).
#include "app/skin/SkinImageDecoder.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <wincodec.h>

namespace {

// Releases a COM interface when it goes.
template <typename Interface>
class ComPointer {
public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer()
    {
        if (pointer_ != nullptr)
            pointer_->Release();
    }
    Interface** Out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface* Get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

// COM for the calling thread, undone when the decoding ends if this call began it. A thread that
// chose the other apartment model already has COM.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

// The system's decoder shows a cut file with its missing rows filled in: a file without the end
// marker after its first scan is refused before it is decoded. Inside the coded data a 0xFF byte is
// always followed by 0x00 or a restart marker, so the pair found is the end marker itself.
bool HasEndAfterFirstScan(const uint8_t* data, size_t size)
{
    size_t at = 2;
    bool inScan = false;
    while (at + 1 < size) {
        if (data[at] == 0xFF && data[at + 1] == 0xDA)
            inScan = true;
        else if (inScan && data[at] == 0xFF && data[at + 1] == 0xD9)
            return true;
        ++at;
    }
    return false;
}

} // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, SkinBitmap& out)
{
    out = SkinBitmap();
    if (size > 0xFFFFFFFFu || !HasEndAfterFirstScan(data, size))
        return false;
    ComScope com;
    if (!com.Usable())
        return false;
    ComPointer<IWICImagingFactory> factory;
    ComPointer<IWICStream> stream;
    ComPointer<IWICBitmapDecoder> decoder;
    ComPointer<IWICBitmapFrameDecode> frame;
    ComPointer<IWICBitmapSource> converted;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.Out()))) ||
        FAILED(factory->CreateStream(stream.Out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))) ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Out())) ||
        FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(frame->GetSize(&width, &height)) ||
        !IsSkinImageSizeAllowed(width, height) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame.Get(), converted.Out())))
        return false;
    return CopyDecodedPixels(converted.Get(), width, height, out);
}

bool CopyDecodedPixels(IWICBitmapSource* source, uint32_t width, uint32_t height, SkinBitmap& out)
{
    out = SkinBitmap();
    // Another pixel format or size than asked for would not fit the rows made for it.
    WICPixelFormatGUID format{};
    UINT givenWidth = 0;
    UINT givenHeight = 0;
    if (source == nullptr || FAILED(source->GetPixelFormat(&format)) || format != GUID_WICPixelFormat32bppBGR ||
        FAILED(source->GetSize(&givenWidth, &givenHeight)) || givenWidth != width || givenHeight != height ||
        !IsSkinImageSizeAllowed(width, height))
        return false;
    // Rows of 0x00RRGGBB pixels from the top: the layout of 32-bit BGR rows read as little-endian words.
    SkinBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.resize(size_t(width) * height);
    if (FAILED(source->CopyPixels(nullptr, width * 4, static_cast<UINT>(bitmap.pixels.size() * 4),
                                  reinterpret_cast<BYTE*>(bitmap.pixels.data()))))
        return false;
    for (uint32_t& pixel : bitmap.pixels)
        pixel &= 0x00FFFFFFu;
    out = std::move(bitmap);
    return true;
}

bool DecodeNativeSkinImage(const uint8_t* data, size_t size, SkinBitmap& image)
{
    image.native = nullptr;
    if (size == 0 || size >= 0x7FFFFFFFu)
        return false;
    ComScope com;
    if (!com.Usable())
        return false;
    // The loader reads a stream over a movable block, one zero byte longer than the file.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 1);
    if (block == nullptr)
        return false;
    void* bytes = GlobalLock(block);
    if (bytes == nullptr) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(bytes, data, size);
    GlobalUnlock(block);
    ComPointer<IPicture> picture;
    HRESULT loaded = E_FAIL;
    {
        ComPointer<IStream> stream;
        if (SUCCEEDED(CreateStreamOnHGlobal(block, FALSE, stream.Out())))
            loaded = OleLoadPicture(stream.Get(), static_cast<LONG>(size), FALSE, IID_IPicture,
                                    reinterpret_cast<void**>(picture.Out()));
    }
    GlobalFree(block);
    SHORT type = PICTYPE_UNINITIALIZED;
    OLE_HANDLE handle = 0;
    if (FAILED(loaded) || picture.Get() == nullptr || FAILED(picture->get_Type(&type)) || type != PICTYPE_BITMAP ||
        FAILED(picture->get_Handle(&handle)) || handle == 0)
        return false;
    // Always a new bitmap: the picture deletes its own when it is released, so handing that one back
    // (as a copy that may return the original would) leaves a deleted handle.
    image.native = CopyImage(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle)), IMAGE_BITMAP, 0, 0, 0);
    // A bitmap of another size than the decoded image is not the image the windows lay out.
    BITMAP made{};
    if (image.native != nullptr &&
        (GetObjectW(static_cast<HBITMAP>(image.native), sizeof made, &made) != int(sizeof made) ||
         made.bmWidth != LONG(image.width) || made.bmHeight != LONG(image.height))) {
        DeleteObject(static_cast<HGDIOBJ>(image.native));
        image.native = nullptr;
    }
    return image.native != nullptr;
}

void DeleteNativeSkinImage(void* native)
{
    if (native != nullptr)
        DeleteObject(static_cast<HGDIOBJ>(native));
}
