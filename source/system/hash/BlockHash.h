// The 64-byte block framing shared by MD5 and SHA-1: pending input, the 64-bit bit count kept as two
// 32-bit words (low first) and the final padding. The two differ only in their compression function
// and in the byte order of the length that ends the padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system/hash/ByteOrder.h"

namespace Tarnvale::HashDetail {

inline size_t PendingBytes(const uint32_t count[2])
{
    return (count[0] >> 3) & 63;
}

// Adds `length` bytes to the bit count (modulo 2^64, as both algorithms define it).
inline void AddToBitCount(uint32_t count[2], size_t length)
{
    uint64_t bits = (uint64_t(count[1]) << 32 | count[0]) + (uint64_t(length) << 3);
    count[0] = uint32_t(bits);
    count[1] = uint32_t(bits >> 32);
}

// Feeds `data` through the pending block; `compress(block)` runs for each complete 64-byte block,
// straight from the caller's data where no bytes are pending.
template <class Compress>
void UpdateBlocks(uint32_t count[2], uint8_t block[64], const uint8_t* data, size_t length,
                  Compress compress)
{
    if (length == 0)
        return;
    size_t pending = PendingBytes(count);
    AddToBitCount(count, length);
    if (pending != 0) {
        size_t take = 64 - pending;
        if (length < take) {
            std::memcpy(block + pending, data, length);
            return;
        }
        std::memcpy(block + pending, data, take);
        compress(block);
        data += take;
        length -= take;
    }
    for (; length >= 64; data += 64, length -= 64)
        compress(data);
    if (length != 0)
        std::memcpy(block, data, length);
}

// Appends the padding: 0x80, zeros up to 56 bytes modulo 64, then the bit count in the given order.
template <class Compress>
void FinishBlocks(uint32_t count[2], uint8_t block[64], bool bigEndianLength, Compress compress)
{
    size_t pending = PendingBytes(count);
    block[pending++] = 0x80;
    if (pending > 56) {
        std::memset(block + pending, 0, 64 - pending);
        compress(block);
        pending = 0;
    }
    std::memset(block + pending, 0, 56 - pending);
    if (bigEndianLength) {
        StoreBigEndian32(block + 56, count[1]);
        StoreBigEndian32(block + 60, count[0]);
    } else {
        StoreLittleEndian32(block + 56, count[0]);
        StoreLittleEndian32(block + 60, count[1]);
    }
    compress(block);
}

} // namespace Tarnvale::HashDetail
