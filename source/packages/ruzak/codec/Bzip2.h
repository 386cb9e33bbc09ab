// Bzip2.h - the bzip2 stages behind compression type 0x10, buffer to buffer.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

// Encoder stage: block size 9, work factor 30; on any failure the size becomes the input size.
void Bzip2Compress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t option);
// Decoder stage: true only when a whole stream decoded inside the capacity.
bool Bzip2Decompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

} // namespace Tarnvale::Ruzak
