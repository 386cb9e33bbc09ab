// SHA-1 as FIPS 180-1 defines it: big-endian words, length and digest.
#include "system/hash/Sha1.h"

#include "system/hash/BlockHash.h"
#include "system/hash/ByteOrder.h"

namespace Tarnvale {
namespace {

// One 64-byte block; the message schedule is kept as a 16-word ring.
void Compress(uint32_t chain[5], const uint8_t* data)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = LoadBigEndian32(data + 4 * i);
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];

    auto schedule = [&w](int i) {
        uint32_t next = RotateLeft32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = next;
        return next;
    };
    auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
        uint32_t t = RotateLeft32(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = RotateLeft32(b, 30);
        b = a;
        a = t;
    };

    for (int i = 0; i < 16; ++i)
        round(d ^ (b & (c ^ d)), 0x5a827999, w[i]);
    for (int i = 16; i < 20; ++i)
        round(d ^ (b & (c ^ d)), 0x5a827999, schedule(i));
    for (int i = 20; i < 40; ++i)
        round(b ^ c ^ d, 0x6ed9eba1, schedule(i));
    for (int i = 40; i < 60; ++i)
        round((b & c) | (d & (b | c)), 0x8f1bbcdc, schedule(i));
    for (int i = 60; i < 80; ++i)
        round(b ^ c ^ d, 0xca62c1d6, schedule(i));

    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
}

} // namespace

void Sha1Init(Sha1State& state)
{
    state.count[0] = state.count[1] = 0;
    state.chain[0] = 0x67452301;
    state.chain[1] = 0xefcdab89;
    state.chain[2] = 0x98badcfe;
    state.chain[3] = 0x10325476;
    state.chain[4] = 0xc3d2e1f0;
}

void Sha1Update(Sha1State& state, const void* data, size_t length)
{
    HashDetail::UpdateBlocks(state.count, state.block, static_cast<const uint8_t*>(data), length,
                             [&](const uint8_t* block) { Compress(state.chain, block); });
}

void Sha1Final(Sha1State& state, uint8_t digest[Sha1DigestSize])
{
    HashDetail::FinishBlocks(state.count, state.block, true,
                             [&](const uint8_t* block) { Compress(state.chain, block); });
    for (int i = 0; i < 5; ++i)
        StoreBigEndian32(digest + 4 * i, state.chain[i]);
}

} // namespace Tarnvale
