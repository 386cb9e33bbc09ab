// SHA-1 message digest (FIPS 180-1): incremental state. Used by the strong archive signature.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

constexpr size_t Sha1DigestSize = 20;

struct Sha1State {
    uint32_t count[2]; // bits hashed so far, low word first
    uint32_t chain[5];
    uint8_t block[64]; // pending input
};

void Sha1Init(Sha1State& state);
void Sha1Update(Sha1State& state, const void* data, size_t length);
// Writes the digest; the state must be initialised again before further use.
void Sha1Final(Sha1State& state, uint8_t digest[Sha1DigestSize]);
// Blocks are compressed with the processor's SHA extensions where it has them (several times faster),
// else in portable code; false chooses the portable code (tests compare the two). Answers whether the
// extensions are used. Not to be called while a digest is taken.
bool Sha1UseProcessorExtensions(bool use);

} // namespace Tarnvale
