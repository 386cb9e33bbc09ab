// Adaptive Huffman decoding: the tree of table 0, equal weights, escapes, the quick table, and
// malformed streams.
#include "packages/ruzak/codec/Huffman.h"

#include "ruzak/codec/CodecTestUtil.h"
#include "ruzak/codec/HuffmanEncoder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;

namespace {

// Checks the weight tables, the shape of the tree they build, and decoding with and without the
// quick table. Streams come from fixed bytes, from single bits put together by hand, or from
// HuffmanEncode, which adapts a tree in step with the decoder. Decode wraps each decoding call
// with a guarded buffer, and CodeOf reads a symbol's code out of a tree so that the shape can be
// compared as text.
struct Decoded {
    bool ok;
    Bytes bytes;
};

Decoded Decode(const Bytes& in, uint32_t capacity, bool quick = true)
{
    Bytes out(capacity + 1, 0xEE);
    uint32_t size = capacity;
    bool ok = HuffmanDecode(out.data(), &size, in.data(), uint32_t(in.size()), quick);
    EXPECT_EQ(out[capacity], 0xEE);
    EXPECT_LE(size, capacity);
    // A failed decode reports no bytes, so comparing two failures does not depend on what was
    // written before the fault.
    out.resize(ok ? size : 0);
    return {ok, out};
}

// The code of a symbol read from the root: '0' for the first child, '1' for the second.
std::string CodeOf(const HuffmanTree& tree, int symbol)
{
    // The walk goes from the leaf up to the root, so each digit is put in front of those already
    // found.
    std::string code;
    for (const HuffmanNode* node = tree.Leaf(symbol); node->parent != nullptr; node = node->parent)
        code.insert(code.begin(), node->parent->child == node ? '0' : '1');
    return code;
}

} // namespace

TEST(Huffman, WeightTablesHoldTheirBytes)
{
    struct Case {
        int type;
        int count;
    } cases[] = {{0, 2}, {1, 256}, {2, 98}, {3, 256}, {4, 16}, {5, 64}, {6, 18}, {7, 34}, {8, 66}};
    // Only bytes with a non-zero weight start out in a tree; the count per table shows an entry
    // lost or added.
    for (const Case& c : cases) {
        int count = 0;
        for (int b = 0; b < 256; ++b)
            count += HuffmanWeight(c.type, b) != 0;
        EXPECT_EQ(count, c.count) << c.type;
    }
    EXPECT_EQ(HuffmanWeight(0, 0x00), 10);
    EXPECT_EQ(HuffmanWeight(0, 0xFF), 2);
    // There is no table 9, and the lookup answers 0 for it.
    EXPECT_EQ(HuffmanWeight(9, 0x00), 0);
}

TEST(Huffman, TableZeroTreeAndItsFirstEscape)
{
    auto tree = std::make_unique<HuffmanTree>();
    tree->Build(0);
    // The heaviest byte gets the shortest code: 0x00 weighs 10 and takes one bit, 0xFF weighs 2
    // and takes two, and the escape and end symbols share the deepest branch.
    EXPECT_EQ(CodeOf(*tree, 0x00), "1");
    EXPECT_EQ(CodeOf(*tree, 0xFF), "01");
    EXPECT_EQ(CodeOf(*tree, HuffmanTree::kEscapeSymbol), "000");
    EXPECT_EQ(CodeOf(*tree, HuffmanTree::kEndSymbol), "001");
    EXPECT_TRUE(tree->IsAdaptive());
    // Taken before the insertion, because afterwards the tree answers with a new leaf for the
    // escape.
    HuffmanNode* escapePosition = tree->Leaf(HuffmanTree::kEscapeSymbol);
    ASSERT_TRUE(tree->Insert(0x41));
    // The old escape leaf is now the branch over the new byte and the escape.
    EXPECT_EQ(tree->Leaf(0x41)->parent, escapePosition);
    EXPECT_EQ(tree->Leaf(HuffmanTree::kEscapeSymbol)->parent, escapePosition);
    EXPECT_FALSE(tree->Insert(0x41)) << "a byte already in the tree";
}

TEST(Huffman, EqualWeightsGoBeforeLighterThanTheHeaviestAfterOtherwise)
{
    // Table 3 gives every byte weight 1: each is as heavy as the heaviest so far, so the bytes stay
    // in order, behind the escape and the end symbol.
    auto tree = std::make_unique<HuffmanTree>();
    tree->Build(3);
    const HuffmanNode* node = tree->Leaf(HuffmanTree::kEscapeSymbol);
    // With no predecessor, the escape is the head of the list.
    EXPECT_EQ(node->prev, nullptr);
    EXPECT_EQ(node->next, tree->Leaf(HuffmanTree::kEndSymbol));
    EXPECT_EQ(tree->Leaf(HuffmanTree::kEndSymbol)->next, tree->Leaf(0));
    EXPECT_EQ(tree->Leaf(0)->next, tree->Leaf(1));
    // Table 0: the parent of 257 and 256 (weight 2) is lighter than the heaviest (10) and goes
    // before 0xFF, which weighs as much.
    tree->Build(0);
    // The list order decides the codes: standing before 0xFF, the pair becomes the first child of
    // their parent. That is why the escape is 000 and 0xFF is 01 in the test above.
    const HuffmanNode* pair = tree->Leaf(0xFF)->prev;
    EXPECT_EQ(pair->weight, 2u);
    EXPECT_EQ(pair->child, tree->Leaf(HuffmanTree::kEscapeSymbol));
}

TEST(Huffman, DecodesHandMadeStreams)
{
    struct Case {
        const char* name;
        Bytes in;
        uint32_t capacity;
        Bytes expected;
    } cases[] = {
        {"end symbol at once", {0x00, 0x04}, 16, {}},
        // Bits 1, 1: 0x00 twice, which fills the output.
        {"output full before the end", {0x00, 0x0B}, 2, {0x00, 0x00}},
        {"empty capacity", {0x09}, 0, {}},
    };
    // Bits are read from the lowest up, so 0x04 gives 0, 0, 1, the end symbol's code in table 0.
    // The last case names a table that does not exist and still succeeds, since with no room for
    // output there is nothing to decode.
    for (const Case& c : cases) {
        Decoded d = Decode(c.in, c.capacity);
        EXPECT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.bytes, c.expected) << c.name;
    }
}

TEST(Huffman, RoundTripsEveryTableWithAndWithoutTheQuickTable)
{
    for (int type = 0; type < kHuffmanTableCount; ++type) {
        for (uint32_t seed = 0; seed < 3; ++seed) {
            // Random bytes bring in many values that a sparse table lacks and so exercise the
            // escape; mixed data favours repeated symbols.
            Bytes data = seed == 0 ? CodecTest::RandomBytes(3000, type) : CodecTest::MixedBytes(4096, seed + type);
            Bytes stream = CodecTest::HuffmanEncode(type, data);
            // Ten bytes of spare room mean that the end symbol, not a full output, has to stop the
            // decoder.
            Decoded quick = Decode(stream, uint32_t(data.size()) + 10, true);
            Decoded slow = Decode(stream, uint32_t(data.size()) + 10, false);
            EXPECT_TRUE(quick.ok && slow.ok) << type;
            EXPECT_EQ(quick.bytes, data) << type;
            EXPECT_EQ(slow.bytes, data) << type;
        }
    }
}

TEST(Huffman, StopsAtTheCapacityWithoutAnEndSymbol)
{
    Bytes data = CodecTest::MixedBytes(1000, 8);
    Bytes stream = CodecTest::HuffmanEncode(2, data, false);
    Decoded d = Decode(stream, 1000);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, data);
    // With less room than data, decoding stops after 600 bytes and gives the exact beginning of
    // the data.
    Decoded shorter = Decode(stream, 600);
    EXPECT_EQ(shorter.bytes, Bytes(data.begin(), data.begin() + 600));
}

TEST(Huffman, RejectsMalformedStreams)
{
    Bytes duplicate;
    {
        CodecTest::BitWriter bits;
        bits.PutBits(0, 8);
        // This is the escape's code in the starting tree of table 0. A byte may enter the tree
        // once, so following it with 0x00 must fail.
        bits.PutBits(0b000, 3);  // escape
        bits.PutBits(0x00, 8);   // 0x00 is already in the tree
        duplicate = bits.Data();
    }
    Bytes fullTableEscape;
    {
        auto tree = std::make_unique<HuffmanTree>();
        // Table 1 gives all 256 bytes a weight, so the tree has no byte left to add and any escape
        // is an error.
        tree->Build(1);
        CodecTest::BitWriter bits;
        bits.PutBits(1, 8);
        CodecTest::PutHuffmanCode(bits, tree->Leaf(HuffmanTree::kEscapeSymbol));
        bits.PutBits(0x41, 8);
        fullTableEscape = bits.Data();
    }
    Bytes cut = CodecTest::HuffmanEncode(1, CodecTest::MixedBytes(500, 1));
    // Half the stream has lost the end symbol and holds too few bytes to fill the 4096 offered, so
    // neither normal way to stop is left.
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        Bytes in;
    } cases[] = {
        {"table above 8", {0x09, 0xFF, 0xFF}},
        {"no type byte", {}},
        {"escape of a byte in the tree", duplicate},
        {"runs past its input", cut},
        {"escape in a full table", fullTableEscape},
    };
    // Both decoding paths must refuse the same streams.
    for (const Case& c : cases) {
        EXPECT_FALSE(Decode(c.in, 4096, true).ok) << c.name;
        EXPECT_FALSE(Decode(c.in, 4096, false).ok) << c.name;
    }
}

TEST(Huffman, RandomStreamsStayInsideTheirBuffers)
{
    for (uint32_t seed = 0; seed < 300; ++seed) {
        Bytes in = CodecTest::RandomBytes(1 + seed % 64, seed);
        // Keeps the type within 0 to 8, so the random bits reach the tree instead of failing at
        // the type byte. The stream has at least one byte, so this element exists.
        in[0] = uint8_t(seed % 9);
        Decoded quick = Decode(in, 256, true);
        Decoded slow = Decode(in, 256, false);
        // Success is not expected of random bits, only that both paths agree; the guard in Decode
        // catches a write past the end.
        EXPECT_EQ(quick.ok, slow.ok) << seed;
        EXPECT_EQ(quick.bytes, slow.bytes) << seed;
    }
}
