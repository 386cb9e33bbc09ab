// Known-answer tests of MD5, SHA-1, CRC-32, Adler-32 and FNV-1a, and of incremental hashing across
// every split of the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "system/hash/Checksum.h"
#include "system/hash/Fnv1a.h"
#include "system/hash/Md5.h"
#include "system/hash/Sha1.h"

namespace Tarnvale {
namespace {

// Hashes inputs whose digests are known and compares the results, as lower-case hexadecimal text
// or as 32-bit numbers, with constants written into the tests. The small helpers turn raw digests
// into that text, so a failed comparison prints something readable. Where no constant is at hand,
// one way of computing a digest is checked against another: split input against whole input,
// processor code against portable code. The choice between the two SHA-1 code paths is a setting
// that outlasts the call which makes it, so the order of those calls matters.
std::string Hex(const uint8_t* bytes, size_t length)
{
    std::string text;
    // Two digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        // The zero padding matters: the byte 0x0c must give "0c", since a lone "c" would shorten
        // the text and shift the digits after it.
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string Md5Hex(const void* data, size_t length)
{
    uint8_t digest[Md5DigestSize];
    // The length comes first here and the data last, while Sha1Update takes the data before the
    // length.
    Md5Compute(length, digest, data);
    return Hex(digest, sizeof digest);
}

// Goes through the incremental interface with a single update, so the state must be initialised
// first and finalised last; each call uses a state of its own.
std::string Sha1Hex(const void* data, size_t length)
{
    Sha1State state;
    Sha1Init(state);
    Sha1Update(state, data, length);
    uint8_t digest[Sha1DigestSize];
    Sha1Final(state, digest);
    return Hex(digest, sizeof digest);
}

// Bytes whose digests at the padding boundaries were computed independently.
std::vector<uint8_t> Pattern(size_t length)
{
    std::vector<uint8_t> bytes(length);
    // The value wraps at 256: index 36 gives 255 and index 37 gives 262, stored as 6. As 7 is odd,
    // the sequence repeats only after 256 bytes, so neighbouring 64-byte blocks differ and a block
    // hashed twice or skipped changes the digest.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// The length is taken with strlen, so a text cannot contain a zero byte. The digest must be in
// lower case to equal what Hex returns.
struct TextVector {
    const char* text;
    const char* digest;
};

TEST(Md5, Rfc1321Vectors)
{
    const TextVector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const TextVector& v : vectors)
        EXPECT_EQ(Md5Hex(v.text, std::strlen(v.text)), v.digest) << '"' << v.text << '"';
}

TEST(Sha1, Fips180Vectors)
{
    const TextVector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const TextVector& v : vectors)
        EXPECT_EQ(Sha1Hex(v.text, std::strlen(v.text)), v.digest) << '"' << v.text << '"';

    // A million bytes are exactly 15625 blocks of 64, so the padding goes into a block of its own
    // after one long update.
    std::string million(1000000, 'a');
    EXPECT_EQ(Sha1Hex(million.data(), million.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the 56-byte padding limit and the 64-byte block, where one or two final blocks
// are needed.
// The processor's SHA extensions, where it has them, and the portable code give the same digests:
// the standard's vectors and inputs of every length around the block and padding boundaries.
TEST(Sha1, ProcessorExtensionsAndPortableCodeAgree)
{
    // The answer tells whether the extensions are in use. Without this check both sides of the
    // comparison below could run the same portable code and agree trivially.
    const bool extensions = Sha1UseProcessorExtensions(true);
    if (!extensions)
        GTEST_SKIP() << "this processor has no SHA extensions";
    std::string data;
    // Keeps bits 24 to 31 of the product: index 1 gives 0x9e and index 2 gives 0x3c. The input is
    // scattered but the same on every run.
    for (size_t i = 0; i < 1000; ++i)
        data += static_cast<char>((i * 2654435761u) >> 24);
    // Takes every length up to 200, then steps of 37: 237, 274 and so on to 977, the last one
    // within the 1000 bytes.
    for (size_t length = 0; length <= data.size(); length += (length < 200 ? 1 : 37)) {
        // The choice stays in force until the next call, so it is made anew before each of the two
        // digests.
        Sha1UseProcessorExtensions(true);
        const std::string fast = Sha1Hex(data.data(), length);
        Sha1UseProcessorExtensions(false);
        EXPECT_EQ(Sha1Hex(data.data(), length), fast) << length;
    }
    // The loop leaves the portable code selected. Agreement alone would not show a mistake common
    // to both paths, so each is also held to a known digest.
    EXPECT_EQ(Sha1Hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Also leaves the extensions switched on for tests that run later in this process.
    Sha1UseProcessorExtensions(true);
    EXPECT_EQ(Sha1Hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Md5AndSha1, PaddingBoundaries)
{
    struct Case {
        size_t length;
        const char* md5;
        const char* sha1;
    };
    // Padding needs one marker byte and an 8-byte length. 55 + 1 + 8 is 64, so 55 bytes fit one
    // block, while 56 need a second. 119 and 120 are the same pair one block later, and 64 and 128
    // end exactly on a block.
    const Case cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc"},
        {56, "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
        {57, "1c805dd236c35cab25fcb1bc73802c51", "11a02dcf95859677a62e75024067c22b165d890f"},
        {63, "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e"},
        {65, "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
        {119, "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
        {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2"},
        {128, "10b2da1a82f16d99a81a7203fe9f02cb", "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
        {300, "3ea74b65673e1390b90da3e462c02f9f", "2b498a2177b181ad0e5eddbd5cb58b8d52cf6941"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = Pattern(c.length);
        EXPECT_EQ(Md5Hex(data.data(), data.size()), c.md5) << c.length;
        EXPECT_EQ(Sha1Hex(data.data(), data.size()), c.sha1) << c.length;
    }
}

// Three pieces at every pair of split points give the one-shot digest: the pending block is filled,
// emptied and bypassed in every combination.
TEST(Md5AndSha1, IncrementalMatchesOneShot)
{
    const std::vector<uint8_t> data = Pattern(150);
    uint8_t md5Whole[Md5DigestSize], sha1Whole[Sha1DigestSize];
    Md5Compute(data.size(), md5Whole, data.data());
    Sha1State sha;
    Sha1Init(sha);
    Sha1Update(sha, data.data(), data.size());
    Sha1Final(sha, sha1Whole);

    // The first cut moves in steps of three and the second through every position from there on,
    // which makes 3876 pairs.
    for (size_t first = 0; first <= data.size(); first += 3) {
        for (size_t second = first; second <= data.size(); ++second) {
            Md5State md5;
            Md5Init(md5);
            // The state was finalised by the round before, so it has to be initialised again.
            Sha1Init(sha);
            // Equal neighbours give an empty piece. Cuts at 63 and 65 give pieces of 63, 2 and 85
            // bytes: the second completes a block and leaves one byte pending, the third completes
            // another and leaves 22.
            const size_t cuts[] = {0, first, second, data.size()};
            for (int i = 0; i < 3; ++i) {
                Md5Update(md5, data.data() + cuts[i], cuts[i + 1] - cuts[i]);
                Sha1Update(sha, data.data() + cuts[i], cuts[i + 1] - cuts[i]);
            }
            uint8_t md5Digest[Md5DigestSize], sha1Digest[Sha1DigestSize];
            Md5Final(md5, md5Digest);
            Sha1Final(sha, sha1Digest);
            ASSERT_EQ(Hex(md5Digest, 16), Hex(md5Whole, 16)) << first << ' ' << second;
            ASSERT_EQ(Hex(sha1Digest, 20), Hex(sha1Whole, 20)) << first << ' ' << second;
        }
    }
}

TEST(Crc32, KnownValuesContinuationAndCombination)
{
    const char* check = "123456789";
    EXPECT_EQ(Crc32(check, 9, 0), 0xcbf43926u);
    // The CRC of "1234" goes in as the running value for "56789", which must equal one pass over
    // all nine bytes.
    EXPECT_EQ(Crc32(check + 4, 5, Crc32(check, 4, 0)), 0xcbf43926u);
    // Here both pieces are hashed from 0 on their own. Joining them needs the length of the second
    // piece, 5, but none of the data.
    EXPECT_EQ(Crc32Combine(Crc32(check, 4, 0), Crc32(check + 4, 5, 0), 5), 0xcbf43926u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Crc32(fox, std::strlen(fox), 0), 0x414fa339u);

    // No data gives 0 whatever the running value; an empty piece of a buffer changes nothing.
    EXPECT_EQ(Crc32(nullptr, 0, 0x12345678), 0u);
    // The length is zero in both calls, so it is the null pointer that makes the difference.
    EXPECT_EQ(Crc32(check, 0, 0x12345678), 0x12345678u);
}

// Starting from 0 instead of 1 lowers the low half by one and the high half by one for each byte.
// For the nine digits 0x01de becomes 0x01dd, and 0x091e becomes 0x0915.
TEST(Adler32, RunningValueStartsAtZero)
{
    // The standard Adler-32 of "123456789" is 0x091E01DE; started from 0 it is this.
    EXPECT_EQ(Adler32("123456789", 9), 0x091501ddu);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Adler32(fox, std::strlen(fox)), 0x5bb10fd9u);
    EXPECT_EQ(Adler32("", 0), 0u);
    EXPECT_EQ(Adler32(nullptr, 0), 0u);
}

// A megabyte crosses zlib's internal block limits (Adler-32's modulo step every 5552 bytes).
TEST(Crc32AndAdler32, LargeBuffer)
{
    std::vector<uint8_t> big(1 << 20);
    // The second term shifts the pattern every 251 bytes, so the buffer does not simply repeat
    // each 256: index 251 gives 32881 + 1, stored as 114.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 131 + i / 251);
    EXPECT_EQ(Crc32(big.data(), big.size(), 0), 0x0ca69494u);
    EXPECT_EQ(Adler32(big.data(), big.size()), 0x352c6d65u);
}

// Null, the empty string and a zero length all give the FNV offset basis, the value the hash has
// before its first byte.
TEST(Fnv1a, KnownValues)
{
    EXPECT_EQ(HashStringFnv1a(""), 0x811c9dc5u);
    EXPECT_EQ(HashStringFnv1a(nullptr), 0x811c9dc5u);
    EXPECT_EQ(HashStringFnv1a("a"), 0xe40c292cu);
    EXPECT_EQ(HashStringFnv1a("foobar"), 0xbf9cf968u);
    EXPECT_EQ(HashFnv1a(6, "foobar"), 0xbf9cf968u);
    EXPECT_EQ(HashFnv1a(0, nullptr), 0x811c9dc5u);
    // Bytes past a NUL count in the length form.
    EXPECT_NE(HashFnv1a(2, "a\0"), HashStringFnv1a("a"));
}

TEST(Fnv1a, UpperCaseForms)
{
    EXPECT_EQ(HashStringFnv1aUpper("abc"), HashStringFnv1aUpper("ABC"));
    // Ties the folding form to the plain one: it must give the plain hash of the upper-case text,
    // not merely some value that ignores case.
    EXPECT_EQ(HashStringFnv1aUpper("abc"), HashStringFnv1a("ABC"));
    EXPECT_EQ(HashStringFnv1a("ABC"), 0x5c842f6bu);
    EXPECT_EQ(HashFnv1aUpper(3, "aBc"), 0x5c842f6bu);
    EXPECT_EQ(HashStringFnv1aUpper(nullptr), 0x811c9dc5u);
    EXPECT_NE(HashStringFnv1a("abc"), HashStringFnv1a("ABC"));
}

} // namespace
} // namespace Tarnvale
