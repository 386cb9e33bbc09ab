// MD5 message digest (RFC 1321): incremental state and a one-shot form. Used for the per-file MD5 of
// archives, the repair and download checks and the weak archive signature.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

constexpr size_t Md5DigestSize = 16;

struct Md5State {
    uint32_t count[2]; // bits hashed so far, low word first
    uint32_t chain[4]; // A, B, C, D
    uint8_t block[64]; // pending input
};

void Md5Init(Md5State& state);
void Md5Update(Md5State& state, const void* data, size_t length);
// Writes the digest; the state must be initialised again before further use.
void Md5Final(Md5State& state, uint8_t digest[Md5DigestSize]);
void Md5Compute(size_t length, uint8_t digest[Md5DigestSize], const void* data);

} // namespace Tarnvale
