// SkinImageDecoder.h - turns the image files of the skin archive into bitmaps.
//
// Image files are outside input: every decoder checks each size and offset against the bytes it was
// given and refuses what it cannot read whole, so a damaged image is simply not drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A decoded image: `width` x `height` pixels, rows from the top, each pixel 0x00RRGGBB. `native` is
// the platform's bitmap of the same file where the windows draw with one (Windows: an HBITMAP), made
// and deleted by the image manager; null elsewhere.
struct SkinBitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
    void* native = nullptr;

    uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// Images larger than this are refused before their pixels are made (skin images are dialog-sized).
inline constexpr uint32_t kMaxSkinImageSide = 8192;
inline constexpr uint64_t kMaxSkinImagePixels = uint64_t(1) << 24;

// Whether a width and height are within the limits above (and not 0).
inline bool IsSkinImageSizeAllowed(uint64_t width, uint64_t height)
{
    return width != 0 && height != 0 && width <= kMaxSkinImageSide && height <= kMaxSkinImageSide &&
           width * height <= kMaxSkinImagePixels;
}

// Decodes the bytes of an image file: JPEG with the platform's decoder, BMP with the decoder below.
// False, with `out` emptied, for bytes no decoder reads.
bool DecodeSkinImage(const uint8_t* data, size_t size, SkinBitmap& out);

// The platform's JPEG decoder (SkinImageDecoder_<platform>.cpp: POSIX the JPEG library, Windows the
// system's imaging component). False, with `out` emptied, for a file it cannot read whole.
bool DecodeJpeg(const uint8_t* data, size_t size, SkinBitmap& out);

// Windows: the pixels of the imaging component's decoded (and converted) image, which must be rows
// of 32-bit BGR pixels of exactly `width` x `height`, or the decode is refused (false, `out` emptied)
// before a pixel is copied. Defined on Windows only.
struct IWICBitmapSource;
bool CopyDecodedPixels(IWICBitmapSource* source, uint32_t width, uint32_t height, SkinBitmap& out);

// The BMP decoder: uncompressed rows of 8 bits (with a palette), 24 or 32 bits per pixel, stored
// from the bottom (positive height) or from the top (negative height). Everything else (other
// depths, compressed or bit-field rows, the old 12-byte header) is refused.
bool DecodeBmp(const uint8_t* data, size_t size, SkinBitmap& out);

// The platform's own bitmap of an image file that DecodeSkinImage read, into `image.native` (Windows:
// the system's picture loader, copied to a device-dependent bitmap). True with `native` left null on a
// platform that draws without one; false when the platform cannot read the file.
bool DecodeNativeSkinImage(const uint8_t* data, size_t size, SkinBitmap& image);
// Deletes a bitmap made by DecodeNativeSkinImage (null: nothing).
void DeleteNativeSkinImage(void* native);
