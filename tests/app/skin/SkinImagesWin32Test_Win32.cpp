// The skin's images as the skinned windows draw them on Windows: the system's picture loader gives
// each image of the archive a bitmap of its own, which the manager deletes; and the skinned dialogs'
// pictures and caption icon among the program's resources.
#include "SkinArchiveFixture.h"

#include "app/dialogs/DialogIds.h"
#include "app/skin/CSkinResMng.h"
#include "app/skin/SkinImageDecoder.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <wincodec.h>

#include <cstdlib>

namespace {

class SkinImagesWin32 : public SkinTest::SkinArchiveFixture {};

// The colour of a bitmap's pixel as 0x00RRGGBB.
uint32_t PixelOf(HBITMAP bitmap, int x, int y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    const COLORREF colour = GetPixel(dc, x, y);
    SelectObject(dc, previous);
    DeleteDC(dc);
    return GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour);
}

bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 8)
            return false;
    return true;
}

TEST_F(SkinImagesWin32, JpegAndBmpFilesBecomeBitmapsOfTheirOwnThatTheManagerDeletes)
{
    SkinRUZ skin("C:\\none.exe");
    OpenSkin(skin, {{"main_backgnd.jpg", Image("jpeg", 40, 30, 0x2040C0)},
                    {"progressbar.bmp", Image("bmp", 20, 10, 0x10E010, true)},
                    {"damaged.jpg", Image("damaged", 40, 30, 0x2040C0).substr(0, 200)}});
    const struct {
        const char* name;
        LONG width;
        LONG height;
        uint32_t colour;
    } cases[] = {{"main_backgnd.jpg", 40, 30, 0x2040C0}, {"progressbar.bmp", 20, 10, 0x10E010}};
    CSkinResMng images(skin);
    std::vector<HBITMAP> made;
    for (const auto& c : cases) {
        HBITMAP bitmap = static_cast<HBITMAP>(NativeBitmap(images.LoadImage(c.name)));
        ASSERT_NE(bitmap, nullptr) << c.name << ": no picture (the system gave no bitmap for it)";
        // Still there after the loader's own picture was released: a copy.
        BITMAP info{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), int(sizeof info)) << c.name;
        EXPECT_EQ(info.bmWidth, c.width) << c.name;
        EXPECT_EQ(info.bmHeight, c.height) << c.name;
        EXPECT_TRUE(Near(PixelOf(bitmap, 3, 3), c.colour)) << c.name << " " << std::hex << PixelOf(bitmap, 3, 3);
        made.push_back(bitmap);
    }
    EXPECT_EQ(images.LoadImage("damaged.jpg"), nullptr);
    images.ReleaseAll();
    for (HBITMAP bitmap : made)
        EXPECT_EQ(GetObjectType(bitmap), 0u);
}

// A decoded image as the imaging component could hand it over: any pixel format and size, its rows
// all of the one colour; or one whose call `failing` fails, as a component that could not decode
// the file does.
enum class Failing { none, format, size, pixels };
class FakeDecodedImage : public IWICBitmapSource {
public:
    FakeDecodedImage(WICPixelFormatGUID format, UINT width, UINT height, Failing failing = Failing::none)
        : format_(format), width_(width), height_(height), failing_(failing)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override
    {
        if (id != IID_IUnknown && id != IID_IWICBitmapSource)
            return *out = nullptr, E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override
    {
        if (failing_ == Failing::size)
            return WINCODEC_ERR_NOTINITIALIZED;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (failing_ == Failing::format)
            return WINCODEC_ERR_NOTINITIALIZED;
        *format = format_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override
    {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    // Writes its own rows whatever the buffer's size, as a decoder that ignores the sizes asked for
    // would; a buffer that is not there is reported, not written.
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect*, UINT stride, UINT, BYTE* buffer) override
    {
        if (buffer == nullptr) {
            ADD_FAILURE() << "the pixels were asked for without a buffer";
            return E_INVALIDARG;
        }
        if (failing_ == Failing::pixels)
            return WINCODEC_ERR_BADIMAGE;
        for (UINT y = 0; y < height_; ++y)
            for (UINT x = 0; x < width_; ++x)
                reinterpret_cast<uint32_t*>(buffer + size_t(y) * stride)[x] = 0xFF2040C0u;
        return S_OK;
    }

private:
    WICPixelFormatGUID format_;
    UINT width_;
    UINT height_;
    Failing failing_;
};

// Only 32-bit BGR rows of the size the frame announced are copied; another format or size, a
// component that gives no format, size or pixels, or no image at all is refused, the bitmap left
// empty.
TEST(SkinImagesWin32Decode, ADecodeOfAnotherFormatOrSizeOrAFailedOneIsRefused)
{
    const struct {
        WICPixelFormatGUID format;
        UINT width;
        UINT height;
        Failing failing;
        bool copied;
    } cases[] = {
        {GUID_WICPixelFormat32bppBGR, 40, 30, Failing::none, true},
        {GUID_WICPixelFormat24bppBGR, 40, 30, Failing::none, false},
        {GUID_WICPixelFormat8bppIndexed, 40, 30, Failing::none, false},
        {GUID_WICPixelFormat32bppBGR, 400, 30, Failing::none, false},
        {GUID_WICPixelFormat32bppBGR, 40, 300, Failing::none, false},
        {GUID_WICPixelFormat32bppBGR, 20, 30, Failing::none, false},
        {GUID_WICPixelFormat32bppBGR, 40, 30, Failing::format, false},
        {GUID_WICPixelFormat32bppBGR, 40, 30, Failing::size, false},
        {GUID_WICPixelFormat32bppBGR, 40, 30, Failing::pixels, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", failing " << int(c.failing));
        FakeDecodedImage image(c.format, c.width, c.height, c.failing);
        SkinBitmap out;
        out.width = 1;
        EXPECT_EQ(CopyDecodedPixels(&image, 40, 30, out), c.copied);
        EXPECT_EQ(out.width, c.copied ? 40u : 0u);
        EXPECT_EQ(out.pixels.size(), c.copied ? 1200u : 0u);
        if (c.copied) {
            EXPECT_EQ(out.At(39, 29), 0x2040C0u);
        }
    }
    SkinBitmap out;
    out.width = 1;
    EXPECT_FALSE(CopyDecodedPixels(nullptr, 40, 30, out));
    EXPECT_EQ(out.width, 0u);
}

TEST(SkinResourcesWin32, TheSkinnedPicturesAndTheCaptionIconAreThere)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (int id : {IDB_SKIN_LEVEL_MESSAGE, IDB_SKIN_LEVEL_WARNING, IDB_SKIN_LEVEL_ERROR}) {
        HANDLE bitmap = LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0);
        EXPECT_NE(bitmap, nullptr) << id;
        DeleteObject(bitmap);
    }
    HICON icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_SKIN_CAPTION), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP mask{};
    GetObjectW(info.hbmMask, sizeof mask, &mask);
    EXPECT_EQ(mask.bmWidth, 16);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    DestroyIcon(icon);
}

} // namespace
