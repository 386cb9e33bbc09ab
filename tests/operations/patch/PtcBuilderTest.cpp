// Tests of the tests' PTC patch writer: the bytes of a small difference patch worked out by hand, and
// the run-length packing of the packed type, whole and in pieces.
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

TEST(PtcBuilder, PacksRunsGivenInPiecesAsTheWhole)
{
    // Zero runs and literal runs (with single zeros in them) of lengths about the 128-byte limit and
    // the lookahead, ending in a single zero, which only the end makes a zero run.
    std::string data;
    uint32_t state = 7;
    for (int run = 0; run < 60; ++run) {
        state = state * 1103515245u + 12345u;
        const size_t length = 1 + (state >> 16) % 300;
        for (size_t i = 0; i < length; ++i)
            data.push_back(run % 2 == 0 || i % 50 == 7 ? '\0' : static_cast<char>('a' + i % 26));
    }
    data.push_back('\0');
    const std::string whole = TarnvaleTest::PtcPackRuns(data);
    for (size_t piece : {size_t(1), size_t(2), size_t(127), size_t(129), size_t(130), size_t(131), size_t(1000)}) {
        std::string packed;
        TarnvaleTest::PtcRunPacker packer;
        for (size_t at = 0; at < data.size(); at += piece)
            packer.Add(std::string_view(data).substr(at, piece), packed);
        packer.Finish(packed);
        EXPECT_EQ(packed, whole) << "pieces of " << piece;
    }
}

TEST(PtcBuilder, SimplePatchesMadeInPiecesAreTheBuiltOnes)
{
    // Sources and targets over several pieces, alike for long stretches (zero runs in the difference),
    // shorter and longer than each other, and empty.
    const size_t piece = TarnvaleTest::kKitPieceSize;
    std::string text;
    for (size_t i = 0; text.size() < 2 * piece + 77; ++i)
        text += "line " + std::to_string(i) + (i % 9 == 0 ? std::string(300, '\0') : "") + ";";
    std::string changed = text;
    for (size_t at = 5; at < changed.size(); at += 4099)
        changed[at] = static_cast<char>(changed[at] + 1);
    const struct {
        std::string from;
        std::string to;
    } cases[] = {
        {text, changed},
        {changed.substr(0, piece + 3), text},
        {text, changed.substr(0, piece - 1)},
        {"", text},
        {text, ""},
    };
    for (const auto& c : cases) {
        const auto triples = PtcBuilder::SimpleTriples(c.from.size(), c.to.size());
        const std::string built[] = {PtcBuilder::Stored(c.to).Build(),
                                     PtcBuilder::Difference(c.from, c.to, triples).Build(),
                                     PtcBuilder::Packed(c.from, c.to, triples).Build()};
        const uint8_t types[] = {PtcBuilder::kStored, PtcBuilder::kDifference, PtcBuilder::kPacked};
        for (int i = 0; i < 3; ++i) {
            const TarnvaleTest::KitContent made =
                TarnvaleTest::PtcSimplePatch(types[i], TarnvaleTest::KitView(c.from), TarnvaleTest::KitView(c.to));
            std::string bytes;
            EXPECT_TRUE(TarnvaleTest::KitForEachPiece(made, [&bytes](std::string_view part) {
                bytes += part;
                return true;
            }));
            EXPECT_EQ(made.size, built[i].size());
            EXPECT_TRUE(bytes == built[i]) << "type " << int(types[i]) << ", from " << c.from.size() << " to "
                                           << c.to.size() << " bytes";
        }
    }
}
