// Adpcm.h - the decoder of the archive format's ADPCM sound compression (types 0x40 and 0x80).
//
// Input: one unused byte, the shift byte, one signed 16-bit initial sample per channel, then one
// byte per item. Output: signed 16-bit little-endian samples, channels interleaved in item order.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

// Decodes `channels` (1 or 2) interleaved channels into at most `capacity` bytes and answers the
// bytes written; decoding stops when the next sample does not fit. An input that does not hold its
// two leading bytes and initial samples gives 0.
uint32_t AdpcmDecode(uint8_t* out, uint32_t capacity, const uint8_t* in, uint32_t inSize, int channels);

// Decoder stages for one and two channels; they fail for an input shorter than its leading bytes
// and initial samples.
bool AdpcmDecompressMono(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);
bool AdpcmDecompressStereo(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

} // namespace Tarnvale::Ruzak
