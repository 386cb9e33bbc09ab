// Fuzz target: the sparse decoder over any stream, and a round trip of the input through the encoder.
#include "packages/ruzak/codec/Sparse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Tarnvale::Ruzak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out(4096);
    uint32_t produced = uint32_t(out.size());
    if (SparseDecompress(out.data(), &produced, data, uint32_t(size)) && produced > out.size())
        std::abort();

    // An empty input never reaches the encoder: the dispatcher stores pieces under 3 bytes raw.
    if (size == 0)
        return 0;
    std::vector<uint8_t> packed(size + size / 64 + 8);
    uint32_t packedSize = uint32_t(packed.size());
    SparseCompress(packed.data(), &packedSize, data, uint32_t(size), 0);
    if (packedSize >= packed.size())
        return 0;
    std::vector<uint8_t> back(size + 1);
    uint32_t backSize = uint32_t(size);
    if (!SparseDecompress(back.data(), &backSize, packed.data(), packedSize) || backSize != size ||
        std::memcmp(back.data(), data, size) != 0)
        std::abort();
    return 0;
}
