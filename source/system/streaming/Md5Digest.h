// A 16-byte MD5 digest as repair and the transport checks pass it around; all zero means none.
#pragma once

#include "system/hash/Md5.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Tarnvale {

struct Md5Digest {
    uint8_t bytes[Md5DigestSize] = {};

    bool Equals(const Md5Digest& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) == 0; }
    // 0 when equal, else not 0.
    int Compare(const Md5Digest& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes); }
    bool IsZero() const { return Equals(Md5Digest{}); }

    // Exactly 32 characters give one byte per pair, high nibble first; a character that is no hex digit
    // counts as 0. A text of any other length leaves the digest as it is.
    void FromHex(const char* text, size_t length);
    // 32 upper-case hex digits and a NUL.
    void ToHex(char output[2 * Md5DigestSize + 1]) const;

    static Md5Digest Of(const void* data, size_t length)
    {
        Md5Digest digest;
        Md5Compute(length, digest.bytes, data);
        return digest;
    }
};

} // namespace Tarnvale
