// Zlib.h - the zlib stages behind compression type 0x02.
//
// zlib stream format (header and Adler-32 trailer), one call each way. Every zlib allocation is
// carved from the calling thread's scratch arena, so sector-sized calls allocate nothing.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

// Level by option: 1 -> 9, 2 -> 1, anything else zlib's default.
int ZlibLevelForOption(uint8_t option);
// Window bits by input size: 8 up to 256 bytes, one more per doubling, 15 above 16,384.
int ZlibWindowBitsForSize(uint32_t inSize);

// Encoder stage: succeeds only when the whole stream fits; otherwise the size stays unchanged.
void ZlibCompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t option);
// Decoder stage: windows of up to 15 bits; true only when the stream ended inside the capacity.
bool ZlibDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

} // namespace Tarnvale::Ruzak
