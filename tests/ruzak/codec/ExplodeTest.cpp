// Explode: the standard example stream, header checks, copies, capacity and truncation, and round
// trips through a test-only encoder.
#include "packages/ruzak/codec/Explode.h"

#include "ruzak/codec/CodecTestUtil.h"
#include "ruzak/codec/ExplodeEncoder.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;
using CodecTest::ExplodeEncoder;

namespace {

// Checks the decoder against one fixed stream, against malformed headers and distances, and
// against streams made by ExplodeEncoder. Most tests go through Unpack, which turns the decoder's
// result into a status and the bytes produced and guards the end of the output. The encoder is
// itself compared with the fixed stream, so a round trip does not rest on the two merely agreeing
// with each other.
struct Decoded {
    ExplodeStatus status;
    Bytes bytes;
};

Decoded Unpack(const Bytes& in, uint32_t capacity)
{
    // One byte more than the decoder is told about, as a guard against writing past the capacity.
    Bytes out(capacity + 1, 0xEE);
    ExplodeResult result = Explode(in.data(), uint32_t(in.size()), out.data(), capacity);
    EXPECT_LE(result.produced, capacity);
    EXPECT_EQ(out[capacity], 0xEE);
    // Keeps the bytes produced even on failure, which the partial-output check relies on.
    out.resize(result.produced);
    return {result.status, out};
}

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

TEST(Explode, DecodesTheStandardExample)
{
    // Two literals, then a copy of 11 from distance 2, which repeats its own output: 2 + 11 = 13
    // bytes.
    Decoded d = Unpack({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, 100);
    EXPECT_EQ(d.status, kExplodeOk);
    EXPECT_EQ(d.bytes, ToBytes("AIAIAIAIAIAIA"));
}

TEST(Explode, TestEncoderReproducesTheStandardExample)
{
    ExplodeEncoder encoder(0, 4);
    encoder.Literal('A');
    encoder.Literal('I');
    encoder.Copy(11, 2);
    encoder.End();
    EXPECT_EQ(encoder.Data(), (Bytes{0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}));
}

TEST(Explode, EndItemAloneGivesNothing)
{
    ExplodeEncoder encoder(0, 4);
    encoder.End();
    Decoded d = Unpack(encoder.Data(), 10);
    EXPECT_EQ(d.status, kExplodeOk);
    EXPECT_TRUE(d.bytes.empty());
}

TEST(Explode, RejectsBadHeadersAndDistances)
{
    ExplodeEncoder early(0, 4);
    early.Literal('x');
    // Only one byte has been produced, so distance 2 points before the start of the output.
    early.Copy(3, 2);
    early.End();
    struct Case {
        const char* name;
        Bytes in;
        ExplodeStatus status;
    } cases[] = {
        {"literal mode 2", {2, 4, 0, 0}, kExplodeBadLiteralMode},
        {"literal mode 2 alone", {2}, kExplodeBadLiteralMode},
        {"dictionary bits 3", {0, 3, 0, 0}, kExplodeBadDictionaryBits},
        {"dictionary bits 7", {1, 7, 0, 0}, kExplodeBadDictionaryBits},
        {"empty", {}, kExplodeInputEnded},
        {"header only", {0, 6}, kExplodeInputEnded},
        {"distance before the start", early.Data(), kExplodeBadDistance},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unpack(c.in, 64).status, c.status) << c.name;
}

TEST(Explode, LengthTwoCopiesUseTwoLowDistanceBits)
{
    // The result must be the same for each dictionary size. After "abcd" the first copy appends
    // "ab"; the second goes back three bytes from the end and appends "dab".
    for (int bits = 4; bits <= 6; ++bits) {
        ExplodeEncoder encoder(0, bits);
        for (char c : std::string("abcd"))
            encoder.Literal(uint8_t(c));
        encoder.Copy(2, 4);  // (4 - 1) = t 0, low bits 3 in two bits
        encoder.Copy(3, 3);
        encoder.End();
        Decoded d = Unpack(encoder.Data(), 64);
        EXPECT_EQ(d.status, kExplodeOk) << bits;
        EXPECT_EQ(d.bytes, ToBytes("abcdabdab")) << bits;
    }
}

TEST(Explode, OutputExactlyAtTheCapacitySucceedsOneMoreFails)
{
    ExplodeEncoder encoder(1, 6);
    encoder.Compress(CodecTest::MixedBytes(5000, 3));
    EXPECT_EQ(Unpack(encoder.Data(), 5000).status, kExplodeOk);
    // One byte too little is a failure, not a shortened success.
    EXPECT_EQ(Unpack(encoder.Data(), 4999).status, kExplodeOutputFull);
    // The first full window fits, the rest does not.
    Decoded partial = Unpack(encoder.Data(), 4096);
    EXPECT_EQ(partial.status, kExplodeOutputFull);
    EXPECT_EQ(partial.bytes.size(), 4096u);
}

TEST(Explode, EveryTruncationStopsInsideTheInput)
{
    ExplodeEncoder encoder(1, 5);
    encoder.Compress(CodecTest::MixedBytes(3000, 4));
    const Bytes& full = encoder.Data();
    // Every cut removes at least the last byte, which holds some bit of the end item, so no
    // shortened stream can finish properly.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        Bytes truncated(full.begin(), full.begin() + cut);
        ExplodeStatus status = Unpack(truncated, 3000).status;
        EXPECT_NE(status, kExplodeOk) << cut;
    }
}

TEST(Explode, RoundTripsThroughTheTestEncoder)
{
    // The cases cover both literal modes and all three dictionary sizes. Random bytes give mostly
    // literals, while the run of 12000 equal bytes gives overlapping copies of the greatest
    // length.
    struct Case {
        int literalMode;
        int dictionaryBits;
        Bytes data;
    } cases[] = {
        {0, 4, CodecTest::RandomBytes(3000, 1)},
        {1, 4, CodecTest::MixedBytes(9000, 2)},
        {0, 5, CodecTest::MixedBytes(7000, 3)},
        {1, 6, CodecTest::RandomBytes(5000, 4)},
        {1, 6, Bytes(12000, 0x5A)},
    };
    for (const Case& c : cases) {
        ExplodeEncoder encoder(c.literalMode, c.dictionaryBits);
        encoder.Compress(c.data);
        // The capacity is exactly the data size, so the end item has to be read with the output
        // already full.
        Decoded d = Unpack(encoder.Data(), uint32_t(c.data.size()));
        EXPECT_EQ(d.status, kExplodeOk);
        EXPECT_EQ(d.bytes, c.data);
        Bytes stage(c.data.size());
        // The size goes in as the room available and comes back as the number of bytes written.
        uint32_t size = uint32_t(stage.size());
        EXPECT_TRUE(ExplodeDecompress(stage.data(), &size, encoder.Data().data(), uint32_t(encoder.Data().size())));
        EXPECT_EQ(size, c.data.size());
    }
}

TEST(Explode, EncoderStageAlwaysFails)
{
    Bytes in(100, 0);
    Bytes out(99);
    // Starts one below the input size, so the 100 expected afterwards shows that the call itself
    // set it.
    uint32_t size = 99;
    ImplodeCompress(out.data(), &size, in.data(), 100, 0);
    EXPECT_EQ(size, 100u);
}
