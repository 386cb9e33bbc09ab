// Fixtures of the skin tests, each written from its format and independently of the code under test:
// Windows program headers with sections, skin trailers, BMP files, and JPEG files from the JPEG
// library's encoder (under Wine its command-line encoder on the build machine, support/HostTools.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "support/HostTools.h"
#include "support/TempFolder.h"

#include "system/time/System.h"

#include <filesystem>
#else
#include <jpeglib.h>
#endif

namespace SkinTest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& bytes, size_t at, uint32_t value)
{
    bytes.at(at) = uint8_t(value);
    bytes.at(at + 1) = uint8_t(value >> 8);
}

inline void Put32(Bytes& bytes, size_t at, uint32_t value)
{
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

inline void Append(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

inline Bytes Filler(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t index = 0; index < size; ++index)
        bytes[index] = uint8_t(seed + index * 7);
    return bytes;
}

// A program image: DOS header, PE signature, file header, an optional header of 224 bytes (32-bit)
// or 240 (64-bit) stating 0x200 bytes of headers, and two sections of 0x200 and 0x400 raw bytes.
// Its image ends at 0x800, which is the size of the bytes returned.
constexpr uint32_t kImageEnd = 0x800;

inline Bytes ProgramImage(bool wide)
{
    Bytes file(0x200, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 60, 0x40);
    const size_t pe = 0x40;
    file[pe] = 'P';
    file[pe + 1] = 'E';
    const uint32_t optionalSize = wide ? 240 : 224;
    Put16(file, pe + 4, wide ? 0x8664 : 0x14C);
    Put16(file, pe + 4 + 2, 2);
    Put16(file, pe + 4 + 16, optionalSize);
    const size_t optional = pe + 24;
    Put16(file, optional, wide ? 0x20B : 0x10B);
    Put32(file, optional + 60, 0x200);
    const size_t sections = optional + optionalSize;
    const char* names[] = {".text", ".data"};
    const uint32_t rawSizes[] = {0x200, 0x400};
    uint32_t rawOffset = 0x200;
    for (size_t index = 0; index < 2; ++index) {
        const size_t entry = sections + 40 * index;
        for (size_t c = 0; names[index][c] != '\0'; ++c)
            file[entry + c] = uint8_t(names[index][c]);
        Put32(file, entry + 16, rawSizes[index]);
        Put32(file, entry + 20, rawOffset);
        rawOffset += rawSizes[index];
    }
    Append(file, Filler(0x600, 0x11));
    return file;
}

inline void Put64(Bytes& bytes, size_t at, uint64_t value)
{
    Put32(bytes, at, uint32_t(value));
    Put32(bytes, at + 4, uint32_t(value >> 32));
}

// A little-endian ELF program, 32- or 64-bit: its header, one segment over [0, 0x300), sections
// .text at [0x100, 0x300) and .bss (no bytes in the file, said to lie at 0x300 with 64 KiB), and the
// section table of the null section and those two at 0x300, which ends the file. Its image ends
// at the size of the bytes returned.
inline Bytes ELFImage(bool wide)
{
    const size_t header = wide ? 64 : 52, segment = wide ? 56 : 32, section = wide ? 64 : 40;
    const auto word = [wide](Bytes& bytes, size_t at, uint64_t value) {
        if (wide)
            Put64(bytes, at, value);
        else
            Put32(bytes, at, uint32_t(value));
    };
    Bytes file = Filler(0x300 + 3 * section, 0x21);
    std::fill(file.begin(), file.begin() + 0x100, 0);
    file[0] = 0x7F;
    file[1] = 'E';
    file[2] = 'L';
    file[3] = 'F';
    file[4] = wide ? 2 : 1;
    file[5] = 1;
    file[6] = 1;
    Put16(file, 16, 2);
    word(file, wide ? 32 : 28, header);
    word(file, wide ? 40 : 32, 0x300);
    const size_t sizes = wide ? 52 : 40;
    Put16(file, sizes, uint32_t(header));
    Put16(file, sizes + 2, uint32_t(segment));
    Put16(file, sizes + 4, 1);
    Put16(file, sizes + 6, uint32_t(section));
    Put16(file, sizes + 8, 3);
    Put32(file, header, 1); // a loaded segment
    word(file, header + (wide ? 8 : 4), 0);
    word(file, header + (wide ? 32 : 16), 0x300);
    const struct {
        uint32_t type;
        uint64_t offset, size;
    } sections[] = {{0, 0, 0}, {1, 0x100, 0x200}, {8, 0x300, 0x10000}};
    for (size_t index = 0; index < 3; ++index) {
        const size_t entry = 0x300 + index * section;
        std::fill(file.begin() + entry, file.begin() + entry + section, 0);
        Put32(file, entry + 4, sections[index].type);
        word(file, entry + (wide ? 24 : 16), sections[index].offset);
        word(file, entry + (wide ? 32 : 20), sections[index].size);
    }
    return file;
}

// The 8-byte skin trailer: "NIKS", then the signed back offset.
inline Bytes Trailer(int32_t backOffset)
{
    Bytes trailer = {'N', 'I', 'K', 'S', 0, 0, 0, 0};
    Put32(trailer, 4, uint32_t(backOffset));
    return trailer;
}

// The archive bytes followed by their trailer.
inline Bytes Appended(const Bytes& archive)
{
    Bytes bytes = archive;
    Append(bytes, Trailer(-int32_t(archive.size())));
    return bytes;
}

// A BMP file: 14-byte file header, an info header of `infoSize` bytes (the 40-byte fields first),
// the palette (4 bytes each: blue, green, red, 0), then `pixels`: the rows in file order, padded. A
// header said to be shorter than 40 bytes still gets the 40-byte fields.
struct Bmp {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    uint16_t planes = 1;
    uint32_t coloursUsed = 0;
    std::vector<uint32_t> palette; // 0x00RRGGBB
    Bytes pixels;
};

inline Bytes BmpFile(const Bmp& bmp)
{
    const uint32_t headerSize = bmp.infoSize < 40 ? 40 : bmp.infoSize;
    const uint32_t pixelOffset = 14 + headerSize + 4 * uint32_t(bmp.palette.size());
    Bytes file(pixelOffset, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, pixelOffset + uint32_t(bmp.pixels.size()));
    Put32(file, 10, pixelOffset);
    Put32(file, 14, bmp.infoSize);
    Put32(file, 18, uint32_t(bmp.width));
    Put32(file, 22, uint32_t(bmp.height));
    Put16(file, 26, bmp.planes);
    Put16(file, 28, bmp.bits);
    Put32(file, 30, bmp.compression);
    Put32(file, 34, uint32_t(bmp.pixels.size()));
    Put32(file, 46, bmp.coloursUsed);
    for (size_t index = 0; index < bmp.palette.size(); ++index)
        Put32(file, 14 + headerSize + 4 * index, bmp.palette[index]);
    Append(file, bmp.pixels);
    return file;
}

// A JPEG of the pixels (0x00RRGGBB, rows from the top) at quality 100 without chroma subsampling;
// grey writes one grey component from the green channel.
inline Bytes JpegFile(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels, bool grey = false,
                      bool progressive = false)
{
#if defined(_WIN32)
    // The pixels as a PPM (or PGM) file that the build machine's encoder reads, with the same settings.
    std::string image = std::string(grey ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (const uint32_t pixel : pixels) {
        if (grey) {
            image += char(uint8_t(pixel >> 8));
        } else {
            image += char(uint8_t(pixel >> 16));
            image += char(uint8_t(pixel >> 8));
            image += char(uint8_t(pixel));
        }
    }
    const std::string input = (std::filesystem::temp_directory_path() /
                               ("tarnvale-jpeg-" + std::to_string(Tarnvale::System::Random()) + ".ppm"))
                                  .string();
    TarnvaleTest::WriteHostFile(input, image);
    int status = -1;
    const std::string jpeg = TarnvaleTest::RunHostCommand(
        std::string("cjpeg -quality 100 -sample 1x1,1x1,1x1") + (progressive ? " -progressive" : "") + " '" + input + "'",
        &status);
    std::filesystem::remove(input);
    return status == 0 ? Bytes(jpeg.begin(), jpeg.end()) : Bytes();
#else
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    for (int component = 0; component < info.num_components; ++component) {
        info.comp_info[component].h_samp_factor = 1;
        info.comp_info[component].v_samp_factor = 1;
    }
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    while (info.next_scanline < height) {
        const uint32_t y = info.next_scanline;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t pixel = pixels[size_t(y) * width + x];
            if (grey) {
                row[x] = uint8_t(pixel >> 8);
            } else {
                row[3 * x] = uint8_t(pixel >> 16);
                row[3 * x + 1] = uint8_t(pixel >> 8);
                row[3 * x + 2] = uint8_t(pixel);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
#endif
}

// Four 8 x 8 quarters: red, green / blue, white.
inline std::vector<uint32_t> Quarters()
{
    std::vector<uint32_t> pixels(16 * 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            pixels[y * 16 + x] = y < 8 ? (x < 8 ? 0xFF0000 : 0x00FF00) : (x < 8 ? 0x0000FF : 0xFFFFFF);
    return pixels;
}

inline std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace SkinTest
