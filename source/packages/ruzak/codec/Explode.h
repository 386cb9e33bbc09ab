// Explode.h - the decoder of the PKWARE-style imploded format (type 0x08 and imploded sectors).
//
// Stream: a literal-mode byte (0 plain literals, 1 Huffman-coded), a dictionary-bits byte (4, 5 or 6),
// then items read least significant bit first: a 0 flag and a literal, or a 1 flag, a length and a
// distance. Length 519 ends the stream. This system only reads the format; it never writes it.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

enum ExplodeStatus : int {
    kExplodeOk = 0,
    kExplodeOutputFull = 1,
    kExplodeInputEnded = 2,
    kExplodeBadLiteralMode = -1,
    kExplodeBadDictionaryBits = -2,
    kExplodeBadDistance = -3,
    kExplodeBadCode = -9,
};

// The fixed code-length tables of the format, shared with whoever needs to produce test streams.
struct ExplodeTables {
    static constexpr int kMaxBits = 13;
    static constexpr int kEndLength = 519;
    static const uint16_t kLengthBase[16];
    static const uint8_t kLengthExtra[16];
    static const uint8_t kLengthCodeLengths[16];
    static const uint8_t kDistanceCodeLengths[64];
    static const uint8_t kLiteralCodeLengths[256];
};

struct ExplodeResult {
    ExplodeStatus status;
    uint32_t produced;
};

// Decodes the whole input into at most `capacity` bytes. Reads only the input and writes only the
// output; the output is filled window by window, so on a failure it may hold a decoded prefix.
ExplodeResult Explode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t capacity);

// Decoder stage: true only when the end item was reached.
bool ExplodeDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

// Encoder stage of type 0x08: compresses nothing and reports the input size, which is failure.
void ImplodeCompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t option);

} // namespace Tarnvale::Ruzak
