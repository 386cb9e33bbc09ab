// Lzma.h - the LZMA block codec behind compression type 0x12.
//
// Block: byte 0 is 0 (no filter); bytes 1-5 the coder properties as the encoder writes them; bytes
// 6-13 the plain length, 64-bit little-endian; from byte 14 the LZMA stream.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

constexpr uint32_t kLzmaHeaderSize = 14;

enum LzmaStatus : int {
    kLzmaOk = 0,
    kLzmaFailed = -1,
    kLzmaOutputFull = 1,
};

// 1 for an empty input, else the smallest power of two above the length, at most 64 MiB.
uint32_t LzmaDictionarySize(uint64_t inSize);

// Writes one block of at most `capacity` bytes; `written` is its length (all bits set at 4 GiB).
LzmaStatus LzmaCompressBuffer(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t capacity,
                              uint32_t* written);
// Decodes one block into at most `capacity` bytes; the block's length field is not consulted. Fails
// for a short or unknown header, rejected properties, a stream error or a stream that ends early.
bool LzmaDecompressBuffer(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t capacity,
                          uint32_t* produced);

// Stages over the two (see CodecStage.h); a failed encoding reports the input size.
void LzmaCompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t option);
bool LzmaDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

} // namespace Tarnvale::Ruzak
