// MD5 as RFC 1321 defines it: little-endian words, length and digest.
#include "system/hash/Md5.h"

#include "system/hash/BlockHash.h"
#include "system/hash/ByteOrder.h"

namespace Tarnvale {
namespace {

// Turns a message into a 16-byte digest by folding it, 64 bytes at a time, into four chain words.
// The block framing collects input in the state and calls the compression for each full block; the
// compression mixes the block into the chain through four rounds of 16 steps, one step function
// per round. A state has to be initialised first, then updated with the pieces in message order,
// then finished once. How the message is cut into pieces does not affect the digest.
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t t)
{
    a = b + RotateLeft32(a + (d ^ (b & (c ^ d))) + x + t, s);
}

inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t t)
{
    // Bitwise choice without a branch: where a bit of d is set the result takes b, elsewhere c.
    // StepF chooses the same way with b as the selector between c and d.
    a = b + RotateLeft32(a + (c ^ (d & (b ^ c))) + x + t, s);
}

inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t t)
{
    a = b + RotateLeft32(a + (b ^ c ^ d) + x + t, s);
}

inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t t)
{
    a = b + RotateLeft32(a + (c ^ (b | ~d)) + x + t, s);
}

// One 64-byte block; the constants are the integer parts of 2^32 x |sin(i)|, i = 1..64.
void Compress(uint32_t chain[4], const uint8_t* data)
{
    // Word i comes from bytes 4i to 4i+3, lowest byte first, so the bytes 61 62 63 80 load as
    // 0x80636261 on any host.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLittleEndian32(data + 4 * i);
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];

    // Each step overwrites only its first argument, and the next call passes the variables rotated
    // by one place instead of moving values. After four steps the roles are back where they began,
    // so the order of these calls is part of the algorithm.
    StepF(a, b, c, d, x[0], 7, 0xd76aa478);
    StepF(d, a, b, c, x[1], 12, 0xe8c7b756);
    StepF(c, d, a, b, x[2], 17, 0x242070db);
    StepF(b, c, d, a, x[3], 22, 0xc1bdceee);
    StepF(a, b, c, d, x[4], 7, 0xf57c0faf);
    StepF(d, a, b, c, x[5], 12, 0x4787c62a);
    StepF(c, d, a, b, x[6], 17, 0xa8304613);
    StepF(b, c, d, a, x[7], 22, 0xfd469501);
    StepF(a, b, c, d, x[8], 7, 0x698098d8);
    StepF(d, a, b, c, x[9], 12, 0x8b44f7af);
    StepF(c, d, a, b, x[10], 17, 0xffff5bb1);
    StepF(b, c, d, a, x[11], 22, 0x895cd7be);
    StepF(a, b, c, d, x[12], 7, 0x6b901122);
    StepF(d, a, b, c, x[13], 12, 0xfd987193);
    StepF(c, d, a, b, x[14], 17, 0xa679438e);
    StepF(b, c, d, a, x[15], 22, 0x49b40821);

    // The second round takes word (5i + 1) mod 16 at its step i: 1, 6, 11, then 16 mod 16 = 0.
    StepG(a, b, c, d, x[1], 5, 0xf61e2562);
    StepG(d, a, b, c, x[6], 9, 0xc040b340);
    StepG(c, d, a, b, x[11], 14, 0x265e5a51);
    StepG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    StepG(a, b, c, d, x[5], 5, 0xd62f105d);
    StepG(d, a, b, c, x[10], 9, 0x02441453);
    StepG(c, d, a, b, x[15], 14, 0xd8a1e681);
    StepG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    StepG(a, b, c, d, x[9], 5, 0x21e1cde6);
    StepG(d, a, b, c, x[14], 9, 0xc33707d6);
    StepG(c, d, a, b, x[3], 14, 0xf4d50d87);
    StepG(b, c, d, a, x[8], 20, 0x455a14ed);
    StepG(a, b, c, d, x[13], 5, 0xa9e3e905);
    StepG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    StepG(c, d, a, b, x[7], 14, 0x676f02d9);
    StepG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Word (3i + 5) mod 16 here: 5, 8, 11, 14, then 17 mod 16 = 1.
    StepH(a, b, c, d, x[5], 4, 0xfffa3942);
    StepH(d, a, b, c, x[8], 11, 0x8771f681);
    StepH(c, d, a, b, x[11], 16, 0x6d9d6122);
    StepH(b, c, d, a, x[14], 23, 0xfde5380c);
    StepH(a, b, c, d, x[1], 4, 0xa4beea44);
    StepH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    StepH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    StepH(b, c, d, a, x[10], 23, 0xbebfbc70);
    StepH(a, b, c, d, x[13], 4, 0x289b7ec6);
    StepH(d, a, b, c, x[0], 11, 0xeaa127fa);
    StepH(c, d, a, b, x[3], 16, 0xd4ef3085);
    StepH(b, c, d, a, x[6], 23, 0x04881d05);
    StepH(a, b, c, d, x[9], 4, 0xd9d4d039);
    StepH(d, a, b, c, x[12], 11, 0xe6db99e5);
    StepH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    StepH(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Word 7i mod 16 here: 0, 7, 14, then 21 mod 16 = 5.
    StepI(a, b, c, d, x[0], 6, 0xf4292244);
    StepI(d, a, b, c, x[7], 10, 0x432aff97);
    StepI(c, d, a, b, x[14], 15, 0xab9423a7);
    StepI(b, c, d, a, x[5], 21, 0xfc93a039);
    StepI(a, b, c, d, x[12], 6, 0x655b59c3);
    StepI(d, a, b, c, x[3], 10, 0x8f0ccc92);
    StepI(c, d, a, b, x[10], 15, 0xffeff47d);
    StepI(b, c, d, a, x[1], 21, 0x85845dd1);
    StepI(a, b, c, d, x[8], 6, 0x6fa87e4f);
    StepI(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    StepI(c, d, a, b, x[6], 15, 0xa3014314);
    StepI(b, c, d, a, x[13], 21, 0x4e0811a1);
    StepI(a, b, c, d, x[4], 6, 0xf7537e82);
    StepI(d, a, b, c, x[11], 10, 0xbd3af235);
    StepI(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    StepI(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the old chain, modulo 2^32, links this block to the ones before it; 64 steps are a
    // multiple of four, so a to d again match chain[0] to chain[3].
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
}

} // namespace

void Md5Init(Md5State& state)
{
    // A zero count also means that no bytes are pending, so the block buffer needs no clearing.
    state.count[0] = state.count[1] = 0;
    state.chain[0] = 0x67452301;
    state.chain[1] = 0xefcdab89;
    state.chain[2] = 0x98badcfe;
    state.chain[3] = 0x10325476;
}

void Md5Update(Md5State& state, const void* data, size_t length)
{
    HashDetail::UpdateBlocks(state.count, state.block, static_cast<const uint8_t*>(data), length,
                             [&](const uint8_t* block) { Compress(state.chain, block); });
}

void Md5Final(Md5State& state, uint8_t digest[Md5DigestSize])
{
    // The padding is not counted, so the stored length is that of the message alone. With 55 bytes
    // pending it fits into one block; with 56 the 0x80 byte leaves no room for the length and a
    // second block is compressed.
    HashDetail::FinishBlocks(state.count, state.block, false,
                             [&](const uint8_t* block) { Compress(state.chain, block); });
    for (int i = 0; i < 4; ++i)
        StoreLittleEndian32(digest + 4 * i, state.chain[i]);
}

void Md5Compute(size_t length, uint8_t digest[Md5DigestSize], const void* data)
{
    Md5State state;
    Md5Init(state);
    Md5Update(state, data, length);
    Md5Final(state, digest);
}

} // namespace Tarnvale
