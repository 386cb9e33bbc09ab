// Byte-order helpers of the hash functions and of the on-disk formats: 16-, 32- and 64-bit words
// loaded and stored byte by byte, so that the result does not depend on the host's order or on the
// alignment of the data.
#pragma once

#include <cstdint>

namespace Tarnvale {

inline uint16_t LoadLittleEndian16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

inline uint32_t LoadLittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t LoadLittleEndian64(const uint8_t* p)
{
    return uint64_t(LoadLittleEndian32(p)) | (uint64_t(LoadLittleEndian32(p + 4)) << 32);
}

inline uint32_t LoadBigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void StoreLittleEndian16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

inline void StoreLittleEndian64(uint8_t* p, uint64_t value)
{
    StoreLittleEndian32(p, uint32_t(value));
    StoreLittleEndian32(p + 4, uint32_t(value >> 32));
}

inline void StoreBigEndian32(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

inline uint32_t RotateLeft32(uint32_t value, unsigned bits)
{
    return (value << bits) | (value >> (32 - bits));
}

} // namespace Tarnvale
