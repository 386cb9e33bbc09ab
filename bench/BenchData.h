// Data shared by the archive benchmarks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace TarnvaleBench {

// Text-like bytes that zlib shrinks to about a third, different for every seed.
inline std::string MakeTextData(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char("etaoin shrdlu cmfwyp\n"[(x >> 16) % 21]);
    }
    return data;
}

} // namespace TarnvaleBench
