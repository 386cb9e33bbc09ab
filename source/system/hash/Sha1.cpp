// SHA-1 as FIPS 180-1 defines it: big-endian words, length and digest.
#include "system/hash/Sha1.h"

#include "system/hash/BlockHash.h"
#include "system/hash/ByteOrder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Tarnvale {
namespace {

// Turns a message into a 20-byte digest by folding 64-byte blocks into five chain words. The block
// framing gathers input and hands each full block to a dispatcher, which runs either the portable
// rounds or the ones built on processor instructions; both read and write the chain in the same
// layout and give the same result. The choice is made from the processor's features at first use
// and can be changed later. A state is initialised, updated in message order and finished once.
inline uint32_t Schedule(uint32_t w[16], int i)
{
    // Modulo 16 the indices stand for i-3, i-8, i-14 and i-16. For i = 16 they are 13, 8, 2 and 0,
    // and the result replaces word 0, which no later step needs. Calls must therefore run through
    // i = 16 to 79 in order, once each.
    uint32_t next = RotateLeft32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    w[i & 15] = next;
    return next;
}

// One round: e receives the new value and b is rotated in place. The caller then passes e in the
// place of a, which saves moving five variables. The logical function takes c where a bit of b is
// set and d elsewhere.
inline void StepF1(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w)
{
    e += RotateLeft32(a, 5) + (d ^ (b & (c ^ d))) + 0x5a827999 + w;
    b = RotateLeft32(b, 30);
}

inline void StepF2(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w)
{
    e += RotateLeft32(a, 5) + (b ^ c ^ d) + 0x6ed9eba1 + w;
    b = RotateLeft32(b, 30);
}

inline void StepF3(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w)
{
    // Bitwise majority: a result bit is set when at least two of b, c and d have it set.
    e += RotateLeft32(a, 5) + ((b & c) | (d & (b | c))) + 0x8f1bbcdc + w;
    b = RotateLeft32(b, 30);
}

inline void StepF4(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w)
{
    // The same parity function as in StepF2; only the added constant differs.
    e += RotateLeft32(a, 5) + (b ^ c ^ d) + 0xca62c1d6 + w;
    b = RotateLeft32(b, 30);
}

// One 64-byte block, unrolled: the five working variables rotate their roles from step to step
// instead of being moved, and the message schedule is kept as a 16-word ring.
void Compress(uint32_t chain[5], const uint8_t* data)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = LoadBigEndian32(data + 4 * i);
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];

    // The first 16 rounds use the message words as loaded; the roles of a to e repeat every five
    // rounds.
    StepF1(a, b, c, d, e, w[0]);
    StepF1(e, a, b, c, d, w[1]);
    StepF1(d, e, a, b, c, w[2]);
    StepF1(c, d, e, a, b, w[3]);
    StepF1(b, c, d, e, a, w[4]);
    StepF1(a, b, c, d, e, w[5]);
    StepF1(e, a, b, c, d, w[6]);
    StepF1(d, e, a, b, c, w[7]);
    StepF1(c, d, e, a, b, w[8]);
    StepF1(b, c, d, e, a, w[9]);
    StepF1(a, b, c, d, e, w[10]);
    StepF1(e, a, b, c, d, w[11]);
    StepF1(d, e, a, b, c, w[12]);
    StepF1(c, d, e, a, b, w[13]);
    StepF1(b, c, d, e, a, w[14]);
    StepF1(a, b, c, d, e, w[15]);
    // From round 16 on, each word is computed just before its round, in the slot of the word 16
    // rounds older.
    StepF1(e, a, b, c, d, Schedule(w, 16));
    StepF1(d, e, a, b, c, Schedule(w, 17));
    StepF1(c, d, e, a, b, Schedule(w, 18));
    StepF1(b, c, d, e, a, Schedule(w, 19));

    StepF2(a, b, c, d, e, Schedule(w, 20));
    StepF2(e, a, b, c, d, Schedule(w, 21));
    StepF2(d, e, a, b, c, Schedule(w, 22));
    StepF2(c, d, e, a, b, Schedule(w, 23));
    StepF2(b, c, d, e, a, Schedule(w, 24));
    StepF2(a, b, c, d, e, Schedule(w, 25));
    StepF2(e, a, b, c, d, Schedule(w, 26));
    StepF2(d, e, a, b, c, Schedule(w, 27));
    StepF2(c, d, e, a, b, Schedule(w, 28));
    StepF2(b, c, d, e, a, Schedule(w, 29));
    StepF2(a, b, c, d, e, Schedule(w, 30));
    StepF2(e, a, b, c, d, Schedule(w, 31));
    StepF2(d, e, a, b, c, Schedule(w, 32));
    StepF2(c, d, e, a, b, Schedule(w, 33));
    StepF2(b, c, d, e, a, Schedule(w, 34));
    StepF2(a, b, c, d, e, Schedule(w, 35));
    StepF2(e, a, b, c, d, Schedule(w, 36));
    StepF2(d, e, a, b, c, Schedule(w, 37));
    StepF2(c, d, e, a, b, Schedule(w, 38));
    StepF2(b, c, d, e, a, Schedule(w, 39));

    StepF3(a, b, c, d, e, Schedule(w, 40));
    StepF3(e, a, b, c, d, Schedule(w, 41));
    StepF3(d, e, a, b, c, Schedule(w, 42));
    StepF3(c, d, e, a, b, Schedule(w, 43));
    StepF3(b, c, d, e, a, Schedule(w, 44));
    StepF3(a, b, c, d, e, Schedule(w, 45));
    StepF3(e, a, b, c, d, Schedule(w, 46));
    StepF3(d, e, a, b, c, Schedule(w, 47));
    StepF3(c, d, e, a, b, Schedule(w, 48));
    StepF3(b, c, d, e, a, Schedule(w, 49));
    StepF3(a, b, c, d, e, Schedule(w, 50));
    StepF3(e, a, b, c, d, Schedule(w, 51));
    StepF3(d, e, a, b, c, Schedule(w, 52));
    StepF3(c, d, e, a, b, Schedule(w, 53));
    StepF3(b, c, d, e, a, Schedule(w, 54));
    StepF3(a, b, c, d, e, Schedule(w, 55));
    StepF3(e, a, b, c, d, Schedule(w, 56));
    StepF3(d, e, a, b, c, Schedule(w, 57));
    StepF3(c, d, e, a, b, Schedule(w, 58));
    StepF3(b, c, d, e, a, Schedule(w, 59));

    StepF4(a, b, c, d, e, Schedule(w, 60));
    StepF4(e, a, b, c, d, Schedule(w, 61));
    StepF4(d, e, a, b, c, Schedule(w, 62));
    StepF4(c, d, e, a, b, Schedule(w, 63));
    StepF4(b, c, d, e, a, Schedule(w, 64));
    StepF4(a, b, c, d, e, Schedule(w, 65));
    StepF4(e, a, b, c, d, Schedule(w, 66));
    StepF4(d, e, a, b, c, Schedule(w, 67));
    StepF4(c, d, e, a, b, Schedule(w, 68));
    StepF4(b, c, d, e, a, Schedule(w, 69));
    StepF4(a, b, c, d, e, Schedule(w, 70));
    StepF4(e, a, b, c, d, Schedule(w, 71));
    StepF4(d, e, a, b, c, Schedule(w, 72));
    StepF4(c, d, e, a, b, Schedule(w, 73));
    StepF4(b, c, d, e, a, Schedule(w, 74));
    StepF4(a, b, c, d, e, Schedule(w, 75));
    StepF4(e, a, b, c, d, Schedule(w, 76));
    StepF4(d, e, a, b, c, Schedule(w, 77));
    StepF4(c, d, e, a, b, Schedule(w, 78));
    StepF4(b, c, d, e, a, Schedule(w, 79));

    // 80 rounds are a multiple of five, so a to e are back in their own roles and can be added to
    // the matching chain words.
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
}

#if defined(__x86_64__) || defined(__i386__)
// The same block with the processor's SHA extensions, four rounds an instruction: the message schedule
// is kept as a ring of four 4-word vectors, W[i] = msg2(msg1(W[i-4], W[i-3]) ^ W[i-2], W[i-1]), and E
// of each group of four rounds is A of the state four rounds before, rotated (sha1nexte).
__attribute__((target("sha,sse4.1"))) __m128i FourRounds(__m128i abcd, __m128i e, int group)
{
    // The instruction takes the round function and constant as an immediate, which must be known
    // at compile time, hence one call per value. Five groups of four rounds share one: groups 0 to
    // 4 use 0, and group 19 gives 19 / 5 = 3.
    switch (group / 5) {
    case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
    case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
    case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
    default: return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

// Must run only where ProcessorHasShaExtensions answered true: the target attribute lets these
// instructions be compiled without enabling them for the rest of the code, and a processor lacking
// them would fault.
__attribute__((target("sha,sse4.1"))) void CompressWithExtensions(uint32_t chain[5], const uint8_t* data)
{
    // Reverses the 16 bytes: the words become big-endian and W0 the top lane, where A is.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, since the instructions expect A in the top lane while chain[0]
    // loads into the lowest.
    const __m128i abcdStart = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), 0x1B);
    // E is used from the top lane; the zeros below leave the other three message words unchanged
    // when it is added.
    const __m128i eStart = _mm_set_epi32(static_cast<int>(chain[4]), 0, 0, 0);
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), reverse);
    __m128i previous = abcdStart;
    // The first group adds E as it stands, because there is no state four rounds earlier to derive
    // it from.
    __m128i abcd = FourRounds(abcdStart, _mm_add_epi32(eStart, w[0]), 0);
    for (int group = 1; group < 20; ++group) {
        // Groups 1 to 3 still use loaded message words. From group 4 on, slot group & 3 holds the
        // oldest vector and is overwritten with the new one: group 4 combines w[0] to w[3] into
        // w[0].
        if (group >= 4)
            w[group & 3] = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(w[group & 3], w[(group + 1) & 3]), w[(group + 2) & 3]),
                w[(group + 3) & 3]);
        // Rotates the top lane of previous left by 30 and adds it to the top message word, so
        // previous must still be the state before the last group; it moves on only afterwards.
        const __m128i e = _mm_sha1nexte_epu32(previous, w[group & 3]);
        previous = abcd;
        abcd = FourRounds(abcd, e, group);
    }
    // After the loop previous is the state after 76 rounds, whose rotated A is the final E;
    // passing eStart adds the old chain[4] in the same instruction.
    const __m128i e = _mm_sha1nexte_epu32(previous, eStart);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm_shuffle_epi32(_mm_add_epi32(abcd, abcdStart), 0x1B));
    chain[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool ProcessorHasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 reports SSSE3 and SSE4.1, which the byte shuffle and the lane extraction need besides
    // the SHA instructions. A leaf the processor does not offer makes the query return 0, which
    // counts as not supported.
    const bool sse41 = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
    return sse41 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
}
#else
// Lets the dispatcher compile on other processors; the flag stays false there.
void CompressWithExtensions(uint32_t chain[5], const uint8_t* data)
{
    Compress(chain, data);
}

bool ProcessorHasShaExtensions()
{
    return false;
}
#endif

// Whether blocks are compressed with the processor's SHA extensions: where it has them, unless a
// test asks for the portable form.
bool& UseExtensions()
{
    // The processor is queried once, on the first call; the returned reference lets
    // Sha1UseProcessorExtensions overwrite the answer.
    static bool use = ProcessorHasShaExtensions();
    return use;
}

void CompressBlock(uint32_t chain[5], const uint8_t* data)
{
    // Read for each block, so a change between two updates of one message does not alter its
    // digest.
    if (UseExtensions())
        CompressWithExtensions(chain, data);
    else
        Compress(chain, data);
}

} // namespace

bool Sha1UseProcessorExtensions(bool use)
{
    // Asking for the extensions cannot force them on: without processor support the flag stays
    // false, and the return value tells which form is in effect.
    UseExtensions() = use && ProcessorHasShaExtensions();
    return UseExtensions();
}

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
                             [&](const uint8_t* block) { CompressBlock(state.chain, block); });
}

void Sha1Final(Sha1State& state, uint8_t digest[Sha1DigestSize])
{
    // True stores the high count word first. For a 3-byte message the last eight bytes of the
    // block are seven zeros and 0x18, that is 24 bits.
    HashDetail::FinishBlocks(state.count, state.block, true,
                             [&](const uint8_t* block) { CompressBlock(state.chain, block); });
    for (int i = 0; i < 5; ++i)
        StoreBigEndian32(digest + 4 * i, state.chain[i]);
}

} // namespace Tarnvale
