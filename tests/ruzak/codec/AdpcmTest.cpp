// ADPCM decoding: initial samples, sample steps, step adjustments, stereo turns and clamping.
#include "packages/ruzak/codec/Adpcm.h"

#include "ruzak/codec/CodecTestUtil.h"

#include <gtest/gtest.h>

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;

namespace {

// Decodes short streams against fixed expected samples, checks how many leading bytes mono and
// stereo need, and runs random input into small outputs. Direct decoding goes through Decode,
// which checks the output bound on each call and joins the bytes into 16-bit samples; the stage
// test calls the mono and stereo entry points itself.
std::vector<int16_t> Decode(const Bytes& in, uint32_t capacity, int channels)
{
    // The byte at index capacity is a guard that must still be 0xEE afterwards, even for a
    // capacity of 0.
    Bytes out(capacity + 2, 0xEE);
    uint32_t written = AdpcmDecode(out.data(), capacity, in.data(), uint32_t(in.size()), channels);
    EXPECT_LE(written, capacity);
    EXPECT_EQ(out[capacity], 0xEE);
    std::vector<int16_t> samples;
    for (uint32_t i = 0; i + 1 < written; i += 2)
        samples.push_back(int16_t(out[i] | out[i + 1] << 8));
    return samples;
}

} // namespace

TEST(Adpcm, DecodesKnownStreams)
{
    struct Case {
        const char* name;
        Bytes in;
        uint32_t capacity;
        int channels;
        std::vector<int16_t> expected;
    } cases[] = {
        {"initial sample only", {0, 0, 0x10, 0}, 2, 1, {16}},
        {"one sample step", {0, 0, 0, 0, 0x01}, 64, 1, {0, 988}},
        // Index adjustment of 0x01 is 0, so the second step uses 494 again.
        {"two steps", {0, 0, 0, 0, 0x01, 0x01}, 64, 1, {0, 988, 1976}},
        // Shift 1 halves the base part: 247 + 494.
        {"shift", {0, 1, 0, 0, 0x01}, 64, 1, {0, 741}},
        {"negative step", {0, 0, 0, 0, 0x41}, 64, 1, {0, -988}},
        {"clamped low", {0, 0, 0x00, 0x80, 0x41}, 64, 1, {-32768, -32768}},
        {"clamped high", {0, 0, 0xFF, 0x7F, 0x3F}, 64, 1, {32767, 32767}},
        {"repeat", {0, 0, 5, 0, 0x80}, 64, 1, {5, 5}},
        // 0x81 raises the index to 52 (step 1060) and keeps channel 0's turn.
        {"stereo step up keeps the turn", {0, 0, 0, 0, 0, 0, 0x81, 0x01, 0x01}, 64, 2, {0, 0, 2120, 988}},
        {"stereo step down", {0, 0, 0, 0, 0, 0, 0x82, 0x01}, 64, 2, {0, 0, 460}},
        {"other high bytes use the turn", {0, 0, 0, 0, 0, 0, 0x90, 0x01}, 64, 2, {0, 0, 988}},
        {"stops when the output is full", {0, 0, 0, 0, 0x01, 0x01}, 5, 1, {0, 988}},
        {"too short for the initial samples", {0, 0, 0, 0, 0}, 64, 2, {}},
    };
    // In the mono cases four bytes come before the first step, with the shift in the second and
    // the starting sample in the last two. Code 0x01 at shift 0 adds 494 + 494 = 988. A capacity
    // of 5 holds two samples, as a third would need 6 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.in, c.capacity, c.channels), c.expected) << c.name;
}

TEST(Adpcm, StagesFailOnlyForMissingHeaders)
{
    Bytes out(16);
    uint32_t size = 16;
    // Five bytes are one short of what stereo needs before its first step, while mono needs four
    // and has one step left.
    Bytes shortStereo = {0, 0, 1, 0, 2};
    EXPECT_FALSE(AdpcmDecompressStereo(out.data(), &size, shortStereo.data(), uint32_t(shortStereo.size())));
    EXPECT_TRUE(AdpcmDecompressMono(out.data(), &size, shortStereo.data(), uint32_t(shortStereo.size())));
    EXPECT_EQ(size, 4u);  // the initial sample and one step
}

TEST(Adpcm, NeverWritesPastTheCapacity)
{
    for (uint32_t seed = 0; seed < 50; ++seed) {
        Bytes in = CodecTest::RandomBytes(200 + seed, seed);
        // Capacities 0 and 1 hold no sample, and 3 and 77 end in the middle of one. The samples
        // are dropped, since the checks inside Decode are the test.
        for (uint32_t capacity : {0u, 1u, 3u, 77u, 400u})
            Decode(in, capacity, 1 + int(seed % 2));
    }
}
