// SkinBmpDecoder.cpp - the BMP decoder of the skin images, and the choice of decoder by a file's first
// bytes.
#include "app/skin/SkinImageDecoder.h"

#include "system/hash/ByteOrder.h"

namespace {

using Tarnvale::LoadLittleEndian16;
using Tarnvale::LoadLittleEndian32;

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kUncompressed = 0;

// The header forms that begin with the 40-byte layout read here.
bool IsKnownInfoHeaderSize(uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

uint32_t Pack(const uint8_t* blueGreenRed)
{
    return uint32_t(blueGreenRed[2]) << 16 | uint32_t(blueGreenRed[1]) << 8 | blueGreenRed[0];
}

} // namespace

bool DecodeBmp(const uint8_t* data, size_t size, SkinBitmap& out)
{
    out = SkinBitmap();
    if (size < kFileHeaderSize + 40 || data[0] != 'B' || data[1] != 'M')
        return false;
    const uint64_t pixelOffset = LoadLittleEndian32(data + 10);
    const uint8_t* info = data + kFileHeaderSize;
    const uint32_t infoSize = LoadLittleEndian32(info);
    if (!IsKnownInfoHeaderSize(infoSize) || kFileHeaderSize + infoSize > size)
        return false;
    const int64_t width = int32_t(LoadLittleEndian32(info + 4));
    const int64_t storedHeight = int32_t(LoadLittleEndian32(info + 8));
    const uint32_t planes = LoadLittleEndian16(info + 12);
    const uint32_t bits = LoadLittleEndian16(info + 14);
    const uint32_t compression = LoadLittleEndian32(info + 16);
    const uint32_t coloursUsed = LoadLittleEndian32(info + 32);
    const bool topDown = storedHeight < 0;
    const int64_t height = topDown ? -storedHeight : storedHeight;
    if (planes != 1 || (bits != 8 && bits != 24 && bits != 32) || compression != kUncompressed ||
        width <= 0 || !IsSkinImageSizeAllowed(uint64_t(width), uint64_t(height)))
        return false;

    // An 8-bit image's palette follows the header: 4 bytes (blue, green, red, unused) per colour.
    uint32_t palette[256] = {};
    if (bits == 8) {
        const uint64_t colours = coloursUsed == 0 ? 256 : coloursUsed;
        const uint64_t paletteStart = kFileHeaderSize + infoSize;
        if (colours > 256 || paletteStart + 4 * colours > size)
            return false;
        for (uint64_t index = 0; index < colours; ++index)
            palette[index] = Pack(data + paletteStart + 4 * index);
    }

    // Rows are padded to whole 32-bit words.
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    if (pixelOffset > size || stride * uint64_t(height) > size - pixelOffset)
        return false;
    out.width = uint32_t(width);
    out.height = uint32_t(height);
    out.pixels.resize(size_t(out.width) * out.height);
    const uint32_t bytesPerPixel = bits / 8;
    for (uint32_t row = 0; row < out.height; ++row) {
        const uint8_t* source = data + pixelOffset + stride * (topDown ? row : out.height - 1 - row);
        uint32_t* target = out.pixels.data() + size_t(row) * out.width;
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint8_t* pixel = source + size_t(x) * bytesPerPixel;
            // An index past the palette's colours is black, the value of unused palette entries.
            target[x] = bits == 8 ? palette[*pixel] : Pack(pixel);
        }
    }
    return true;
}

bool DecodeSkinImage(const uint8_t* data, size_t size, SkinBitmap& out)
{
    out = SkinBitmap();
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return DecodeJpeg(data, size, out);
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return DecodeBmp(data, size, out);
    return false;
}
