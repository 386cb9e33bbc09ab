// Fuzz target: ADPCM decoding of one and two channels with a capacity from the first byte.
#include "packages/ruzak/codec/Adpcm.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Tarnvale::Ruzak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t capacity = uint32_t(data[0]) * 8;
    std::vector<uint8_t> out(capacity);
    for (int channels = 1; channels <= 2; ++channels) {
        if (AdpcmDecode(out.data(), capacity, data + 1, uint32_t(size - 1), channels) > capacity)
            std::abort();
    }
    return 0;
}
