// Fuzz target: the compression dispatcher's decoder over any piece, with a capacity taken from the
// first two bytes; then its encoder over the same bytes and a round trip of the result.
#include "packages/ruzak/codec/System_KComp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Tarnvale::Ruzak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t capacity = uint32_t(data[0] | data[1] << 8);
    const uint8_t* piece = data + 2;
    uint32_t pieceSize = uint32_t(size - 2);
    std::vector<uint8_t> out(capacity + 1);
    uint32_t produced = capacity;
    if (System_KComp::Decompress(piece, pieceSize, out.data(), &produced) && produced > capacity)
        std::abort();

    // The same bytes through the encoder: whatever it keeps must decode back.
    CompressionPair pairs[] = {{kCompressionZlib, 0}, {0x22, 0}, {kCompressionSparse, 0}};
    std::vector<uint8_t> packed(pieceSize);
    uint32_t packedSize = pieceSize;
    bool success = false;
    if (!System_KComp::Compress(packed.data(), &packedSize, &success, piece, pieceSize, 3, pairs) || !success)
        std::abort();
    if (pieceSize == 0)
        return 0;
    std::vector<uint8_t> back(pieceSize);
    uint32_t backSize = pieceSize;
    if (!System_KComp::Decompress(packed.data(), packedSize, back.data(), &backSize) || backSize != pieceSize ||
        std::memcmp(back.data(), piece, pieceSize) != 0)
        std::abort();
    return 0;
}
