// Little-endian 16- and 64-bit loads and stores for the archive's on-disk fields, beside the 32-bit
// ones of the core library. Every field is read and written byte by byte, so the code holds on any
// host byte order and alignment.
#pragma once
#include <cstdint>

#include "system/hash/ByteOrder.h"

namespace Tarnvale::Ruzak {

inline uint16_t LoadLittleEndian16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

inline uint64_t LoadLittleEndian64(const uint8_t* p)
{
    return uint64_t(LoadLittleEndian32(p)) | (uint64_t(LoadLittleEndian32(p + 4)) << 32);
}

inline void StoreLittleEndian16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void StoreLittleEndian64(uint8_t* p, uint64_t v)
{
    StoreLittleEndian32(p, uint32_t(v));
    StoreLittleEndian32(p + 4, uint32_t(v >> 32));
}

}  // namespace Tarnvale::Ruzak
