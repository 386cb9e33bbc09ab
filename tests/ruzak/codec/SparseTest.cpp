// Sparse coding: the stream layout, run splitting, the tail, and malformed streams.
#include "packages/ruzak/codec/Sparse.h"

#include "ruzak/codec/CodecTestUtil.h"

#include <gtest/gtest.h>

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;

namespace {

// Encodes with the dispatcher's capacity, one below the input size; empty on failure.
Bytes Encode(const Bytes& in, uint32_t capacity)
{
    // The extra byte lies beyond the capacity passed on, so there is always a byte just past an
    // accepted result, and it must still be 0xEE.
    Bytes out(capacity + 1, 0xEE);
    uint32_t size = capacity;
    SparseCompress(out.data(), &size, in.data(), uint32_t(in.size()), 0);
    // The encoder reports failure as a size that is not below the capacity, so filling it exactly
    // also counts as failure.
    if (size >= capacity)
        return {};
    EXPECT_EQ(out[size], 0xEE) << "wrote past its result";
    out.resize(size);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(Sparse, EncodesTheLayoutOfKnownInputs)
{
    Bytes literals129(129, 0x11);
    // Four big-endian length bytes come first. A control byte below 0x80 stands for that many
    // zeros plus three, so 0x05 is eight; from 0x80 up, its low seven bits plus one give the
    // literals that follow, so 0x81 brings two. A run of 131 zeros is split into 3 and 128, since
    // a full 130 would leave one, too few for a run. The short tails use 0xFF and 0x7F, which ask
    // for more than is left; the decoder stops at the declared length.
    struct Case {
        const char* name;
        Bytes in;
        Bytes expected;
    } cases[] = {
        {"eight zeros", Bytes(8, 0), {0, 0, 0, 8, 0x05}},
        {"literals then zeros", Concat({{0x41, 0x42}, Bytes(10, 0)}), {0, 0, 0, 12, 0x81, 0x41, 0x42, 0x07}},
        {"zero run of 131", Concat({Bytes(131, 0), {1, 2, 3, 4, 5, 6, 7}}),
         {0, 0, 0, 138, 0x00, 0x7D, 0x86, 1, 2, 3, 4, 5, 6, 7}},
        {"literals then a long zero run", Concat({{9, 9, 9, 9}, Bytes(2, 0), Bytes(20, 0)}),
         {0, 0, 0, 26, 0x83, 9, 9, 9, 9, 0x13}},
        {"short tail of zeros", Concat({Bytes(10, 0), {5, 0, 0}}), {0, 0, 0, 13, 0x07, 0xFF, 5, 0, 0}},
        {"two zeros inside a literal", Concat({{1, 0, 0, 2}, Bytes(30, 0)}),
         {0, 0, 0, 34, 0x83, 1, 0, 0, 2, 0x1B}},
        {"trailing zero pair", Concat({Bytes(20, 0), {7, 7, 7, 7, 0, 0}}),
         {0, 0, 0, 26, 0x11, 0x83, 7, 7, 7, 7, 0x7F}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.in, uint32_t(c.in.size() - 1)), c.expected) << c.name;
        Bytes back(c.in.size());
        uint32_t size = uint32_t(back.size());
        ASSERT_TRUE(SparseDecompress(back.data(), &size, c.expected.data(), uint32_t(c.expected.size())))
            << c.name;
        EXPECT_EQ(back, c.in) << c.name;
    }
}

TEST(Sparse, SplitsLiteralRunsOf129AsOneThen128)
{
    Bytes in = Concat({Bytes(129, 0x33), Bytes(200, 0)});
    Bytes out = Encode(in, uint32_t(in.size() - 1));
    // Counts the length prefix, two control bytes and 129 literals. Control 0x80 brings one
    // literal and 0xFF brings 128.
    ASSERT_GE(out.size(), 4u + 2 + 129);
    EXPECT_EQ(out[4], 0x80);
    EXPECT_EQ(out[5], 0x33);
    EXPECT_EQ(out[6], 0xFF);
}

TEST(Sparse, FailsWhenItCannotStayBelowTheCapacity)
{
    // Four length bytes and one control byte need five, but these capacities are at most 4. For n
    // = 0 the subtraction would wrap, so it is avoided.
    for (uint32_t n = 0; n <= 5; ++n)
        EXPECT_TRUE(Encode(Bytes(n, 0), n == 0 ? 0 : n - 1).empty()) << n;
    Bytes random = CodecTest::RandomBytes(300, 1);
    EXPECT_TRUE(Encode(random, 299).empty());
    // Eight zeros need exactly 5 bytes: capacity 5 is not enough, 6 is.
    EXPECT_TRUE(Encode(Bytes(8, 0), 5).empty());
    EXPECT_EQ(Encode(Bytes(8, 0), 6).size(), 5u);
}

TEST(Sparse, RoundTripsMixedData)
{
    for (uint32_t seed = 0; seed < 20; ++seed) {
        Bytes in = CodecTest::MixedBytes(1 + seed * 331, seed);
        // The capacity is over twice the input, so growth does not make the encoder fail before
        // decoding is tried.
        Bytes packed = Encode(in, uint32_t(in.size() * 2 + 16));
        ASSERT_FALSE(packed.empty());
        Bytes back(in.size());
        uint32_t size = uint32_t(back.size());
        ASSERT_TRUE(SparseDecompress(back.data(), &size, packed.data(), uint32_t(packed.size())));
        EXPECT_EQ(size, in.size());
        EXPECT_EQ(back, in) << seed;
    }
}

TEST(Sparse, RejectsMalformedStreams)
{
    // In the last two cases 0x87 asks for eight literals where three follow, and 0x02 supplies
    // five zeros of the nine declared.
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t capacity;
    } cases[] = {
        {"shorter than five bytes", {0, 0, 0, 1}, 16},
        {"declared length above the capacity", {0, 0, 0, 17, 0x7F}, 16},
        {"literal run beyond the input", {0, 0, 0, 8, 0x87, 1, 2, 3}, 16},
        {"runs that do not supply the length", {0, 0, 0, 9, 0x02}, 16},
    };
    for (const Case& c : cases) {
        Bytes out(c.capacity, 0xEE);
        uint32_t size = c.capacity;
        EXPECT_FALSE(SparseDecompress(out.data(), &size, c.stream.data(), uint32_t(c.stream.size()))) << c.name;
        EXPECT_EQ(size, c.capacity) << c.name;
    }
}

TEST(Sparse, CutsRunsToTheDeclaredLength)
{
    // 0xFF asks for 128 literals, but the declared length of 3 trims the run first, so having only
    // six bytes left is no error. The rest of the stream is ignored.
    Bytes stream = {0, 0, 0, 3, 0xFF, 1, 2, 3, 4, 5, 0x7F};
    Bytes out(8, 0xEE);
    uint32_t size = 8;
    ASSERT_TRUE(SparseDecompress(out.data(), &size, stream.data(), uint32_t(stream.size())));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{1, 2, 3, 0xEE}));
}
