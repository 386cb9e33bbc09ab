// Fuzz target: the Huffman decoder with and without its quick table, which must agree.
#include "packages/ruzak/codec/Huffman.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Tarnvale::Ruzak;

// Decodes the same bytes twice, with the decoder's last argument true and then false, and aborts
// if the runs differ in result, size or output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t capacity = uint32_t(data[0]) * 64;
    // The extra byte keeps the buffer non-empty when the capacity is 0.
    std::vector<uint8_t> quick(capacity + 1);
    std::vector<uint8_t> slow(capacity + 1);
    uint32_t quickSize = capacity;
    uint32_t slowSize = capacity;
    bool quickOk = HuffmanDecode(quick.data(), &quickSize, data + 1, uint32_t(size - 1), true);
    bool slowOk = HuffmanDecode(slow.data(), &slowSize, data + 1, uint32_t(size - 1), false);
    // After a failure the compared length is 0, so only flags and sizes must match.
    if (quickOk != slowOk || quickSize != slowSize || quickSize > capacity ||
        std::memcmp(quick.data(), slow.data(), quickOk ? quickSize : 0) != 0)
        std::abort();
    return 0;
}
