// Fuzz target: the explode decoder with a capacity taken from the first two bytes.
#include "packages/ruzak/codec/Explode.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Tarnvale::Ruzak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t capacity = uint32_t(data[0] | data[1] << 8);
    std::vector<uint8_t> out(capacity);
    ExplodeResult result = Explode(data + 2, uint32_t(size - 2), out.data(), capacity);
    if (result.produced > capacity)
        std::abort();
    return 0;
}
