// System_KComp.h - the compression dispatcher of the archive library.
//
// Compress tries each (type, option) pair of a compression list and keeps the smallest result
// behind a one-byte type mask; a piece that no pair shrinks is stored raw, without the mask.
// Decompress reads the mask and runs one or two decoder stages. Both are safe to call from many
// threads at once: their state lives in the call and in per-thread arenas.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

// Bits of the type mask.
enum CompressionType : uint8_t {
    kCompressionHuffman = 0x01,
    kCompressionZlib = 0x02,
    kCompressionImplode = 0x08,
    kCompressionBzip2 = 0x10,
    kCompressionLzma = 0x12,  // a type of its own, not bzip2 plus zlib
    kCompressionSparse = 0x20,
    kCompressionAdpcmMono = 0x40,
    kCompressionAdpcmStereo = 0x80,
};

// One entry of a compression list; only the zlib encoder reads the option (its level).
struct CompressionPair {
    uint8_t type;
    uint8_t option;
};

class System_KComp {
public:
    // On entry *outSize is the output capacity, which must hold inSize bytes. On true the output
    // holds either the input unchanged (*outSize = inSize) or a type byte and the payload (*outSize
    // below inSize), and *success is set. Fails, with an error record, for a type it cannot produce.
    // Input and output may be the same buffer or overlap.
    static bool Compress(uint8_t* out, uint32_t* outSize, bool* success, const uint8_t* in, uint32_t inSize,
                         uint32_t pairCount, const CompressionPair* pairs);

    // On entry *outSize is the capacity, the expected length; on true the produced length. An input
    // as long as the capacity is stored raw and copied. Fails for an empty input, an input longer
    // than the capacity, an unknown mask (with an error record) and any failing stage; the output
    // may then hold anything. Input and output may be the same buffer or overlap.
    static bool Decompress(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize);
};

} // namespace Tarnvale::Ruzak
