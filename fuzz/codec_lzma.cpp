// Fuzz target: the LZMA block decoder (our header, then the SDK's decoder) with a bounded capacity.
#include "packages/ruzak/codec/Lzma.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Tarnvale::Ruzak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out(65536);
    uint32_t produced = 0;
    if (LzmaDecompressBuffer(data, size, out.data(), out.size(), &produced) && produced > out.size())
        std::abort();
    return 0;
}
