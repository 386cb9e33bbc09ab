// Bzip2.cpp - one-call bzip2 compression and decompression.
#include "packages/ruzak/codec/Bzip2.h"

#include <bzlib.h>

namespace Tarnvale::Ruzak {

namespace {
// Wraps the bzip2 library's one-call buffer functions in the encoder and decoder stage shapes,
// translating library results into a reported size or a bool.
constexpr int kBlockSize = 9;
constexpr int kWorkFactor = 30;
} // namespace

void Bzip2Compress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t)
{
    unsigned int produced = *outSize;
    // A stream that does not fit the capacity also ends in a result other than BZ_OK, so it takes
    // the input-size path below.
    int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &produced,
                                          const_cast<char*>(reinterpret_cast<const char*>(in)), inSize,
                                          kBlockSize, 0, kWorkFactor);
    *outSize = result == BZ_OK ? produced : inSize;
}

bool Bzip2Decompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    unsigned int produced = *outSize;
    int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                            const_cast<char*>(reinterpret_cast<const char*>(in)), inSize,
                                            0, 0);
    // On failure *outSize still holds the capacity, though the output may already have been partly
    // written.
    if (result != BZ_OK)
        return false;
    *outSize = produced;
    return true;
}

} // namespace Tarnvale::Ruzak
