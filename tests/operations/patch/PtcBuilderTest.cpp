// Tests of the tests' PTC patch writer: the bytes of a small difference patch worked out by hand, and
// the run-length packing of the packed type.
#include "support/PtcBuilder.h"

#include <gtest/gtest.h>

using TarnvaleTest::PtcBuilder;

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

} // namespace

TEST(PtcBuilder, DifferencePatchBytes)
{
    // "abcd" to "abXdYZ": four bytes added to the source, two extra bytes, then a triple that moves the
    // old position back by five (sign bit set).
    const std::string patch = PtcBuilder::Difference("abcd", "abXdYZ", {{4, 2, 0}, {0, 0, -5}}).Build();
    const std::string expected =
        Bytes({24, 0, 4, 2, 0x11, 0xcd, 0x82, 0xed, 4, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + "BSDIFF40" +
        Bytes({24, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}) +
        Bytes({4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0x80}) +
        Bytes({0, 0, 0xF5, 0}) + "YZ";
    EXPECT_EQ(patch, expected);

    PtcBuilder packed = PtcBuilder::Packed("abcd", "abXdYZ", {{4, 2, 0}, {0, 0, -5}});
    packed.packed = "";
    const std::string header = packed.Build().substr(0, 28);
    EXPECT_EQ(header, expected.substr(0, 3) + Bytes({4}) + expected.substr(4, 20) +
                          Bytes({static_cast<int>(expected.size()), 0, 0, 0}));
}

TEST(PtcBuilder, PacksRuns)
{
    const std::string x128(128, 'x');
    const struct {
        std::string data;
        std::string packed;
    } cases[] = {
        {"", ""},
        {Bytes({0}), Bytes({0x00})},
        {Bytes({0, 0, 0, 'a', 'b', 0}), Bytes({0x02, 0x82, 'a', 'b', 0})},
        {Bytes({'a', 0, 'b'}), Bytes({0x82, 'a', 0, 'b'})},
        {std::string(200, '\0'), Bytes({0x7F, 0x47})},
        {x128 + "yy", Bytes({0xFF}) + x128 + Bytes({0x81}) + "yy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TarnvaleTest::PtcPackRuns(c.data), c.packed) << testing::PrintToString(c.data);
}
