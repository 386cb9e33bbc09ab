// The compression dispatcher: choice between pairs, ties, raw pieces, unknown types and in-place
// decoding of one- and two-stage types.
#include "packages/ruzak/codec/System_KComp.h"

#include "packages/ruzak/codec/Sparse.h"
#include "packages/ruzak/codec/Zlib.h"
#include "ruzak/codec/CodecTestUtil.h"
#include "ruzak/codec/ExplodeEncoder.h"
#include "ruzak/codec/HuffmanEncoder.h"
#include "system/error/ErrorState.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;
using Tarnvale::ErrorState;

namespace {

// Holds what one call gave back: ok is its return value, success the separate flag it fills in,
// and bytes the finished piece, or nothing when ok is false.
struct Compressed {
    bool ok;
    bool success;
    Bytes bytes;
};

// Offers exactly the input size as capacity and puts a guard byte after it. That capacity suffices
// even when nothing is saved, since the input is then stored raw at its own length.
Compressed Pack(const Bytes& in, std::initializer_list<CompressionPair> pairs)
{
    Bytes out(in.size() + 1, 0xEE);
    uint32_t size = uint32_t(in.size());
    bool success = true;
    std::vector<CompressionPair> list(pairs);
    bool ok = System_KComp::Compress(out.data(), &size, &success, in.data(), uint32_t(in.size()),
                                     uint32_t(list.size()), list.data());
    EXPECT_EQ(out[in.size()], 0xEE);
    out.resize(ok ? size : 0);
    return {ok, success, out};
}

// The byte past the capacity is a guard that must survive each call, failed ones included; the
// damage test relies on this check. A failed call returns an empty result.
Bytes Unpack(const Bytes& in, uint32_t capacity, bool* ok)
{
    Bytes out(capacity + 1, 0xEE);
    uint32_t size = capacity;
    *ok = System_KComp::Decompress(in.data(), uint32_t(in.size()), out.data(), &size);
    EXPECT_EQ(out[capacity], 0xEE);
    out.resize(*ok ? size : 0);
    return out;
}

// A sparse-friendly piece: zero runs between short random stretches.
Bytes SparseBytes(size_t size, uint32_t seed)
{
    Bytes bytes = CodecTest::RandomBytes(size, seed);
    for (size_t i = 0; i < size; ++i) {
        if ((i / 64) % 2 == 0)
            bytes[i] = 0;
    }
    return bytes;
}

// The error records are shared state outside the fixture, so they are cleared on both sides of
// each test. Otherwise a record left by one test would break a later check that there is none.
struct System_KCompTest : ::testing::Test {
    void SetUp() override { ErrorState::Get()->SetRecords(nullptr); }
    void TearDown() override { ErrorState::Get()->SetRecords(nullptr); }
};

} // namespace

TEST_F(System_KCompTest, ZlibDefaultListOnZerosAndRandomBytes)
{
    Compressed zeros = Pack(Bytes(4096, 0), {{kCompressionZlib, 0}});
    ASSERT_TRUE(zeros.ok);
    EXPECT_TRUE(zeros.success);
    ASSERT_GT(zeros.bytes.size(), 3u);
    EXPECT_LT(zeros.bytes.size(), 100u);
    EXPECT_EQ(zeros.bytes[0], kCompressionZlib);
    EXPECT_EQ(zeros.bytes[1] & 0x0F, 8) << "deflate method in the zlib header";

    Bytes random = CodecTest::RandomBytes(4096, 7);
    Compressed raw = Pack(random, {{kCompressionZlib, 0}});
    ASSERT_TRUE(raw.ok);
    EXPECT_TRUE(raw.success);
    // An incompressible piece is stored with no type byte and still counts as success. Its length,
    // equal to the original, is what marks it as raw for Decompress.
    EXPECT_EQ(raw.bytes, random);
}

TEST_F(System_KCompTest, EmptyListCopiesTheInput)
{
    Bytes data = CodecTest::MixedBytes(300, 1);
    Compressed c = Pack(data, {});
    EXPECT_TRUE(c.ok && c.success);
    EXPECT_EQ(c.bytes, data);
}

TEST_F(System_KCompTest, AStageMustSaveTwoBytes)
{
    // Sparse coding of 8 zeros takes 5 bytes: with the type byte 6 for 8, accepted; for 7 zeros with
    // one literal (5 bytes, 6 with the type byte) a piece of 6 bytes would only save the type byte.
    Compressed eight = Pack(Bytes(8, 0), {{kCompressionSparse, 0}});
    EXPECT_EQ(eight.bytes, (Bytes{kCompressionSparse, 0, 0, 0, 8, 0x05}));
    Bytes six = {0, 0, 0, 0, 0, 0};
    // Six zeros code to four length bytes and 0x03, five in all; the type byte makes six, so
    // nothing would be saved. Seven zeros also code to five, which gives 6 for 7.
    Compressed notSaved = Pack(six, {{kCompressionSparse, 0}});
    EXPECT_EQ(notSaved.bytes, six) << "a payload one byte smaller than the input is stored raw";
    Bytes seven = {0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Pack(seven, {{kCompressionSparse, 0}}).bytes, (Bytes{kCompressionSparse, 0, 0, 0, 7, 0x04}));
}

TEST_F(System_KCompTest, TiesGoToTheLaterPair)
{
    // Levels 9 and 6 code this piece to equal lengths; only the level field of the zlib header tells
    // the two apart.
    Bytes piece;
    Compressed best;
    Compressed level9;
    // Tries seeds until both levels give the same length. The asserts after the loop confirm that
    // a tie was found, that the piece is not stored raw, and that the two outputs can be told
    // apart.
    for (uint32_t seed = 0; seed < 100 && (piece.empty() || best.bytes.size() != level9.bytes.size()); ++seed) {
        piece = CodecTest::MixedBytes(200, seed);
        best = Pack(piece, {{kCompressionZlib, 0}});
        level9 = Pack(piece, {{kCompressionZlib, 1}});
    }
    ASSERT_EQ(best.bytes.size(), level9.bytes.size());
    ASSERT_EQ(best.bytes[0], kCompressionZlib);
    // Index 2 is the second zlib header byte, after the type byte; its top two bits are 2 for
    // option 0 and 3 for option 1.
    ASSERT_NE(best.bytes[2] >> 6, level9.bytes[2] >> 6);
    // A later result replaces an earlier one of equal length, so swapping the pairs swaps the
    // winner.
    EXPECT_EQ(Pack(piece, {{kCompressionZlib, 1}, {kCompressionZlib, 0}}).bytes, best.bytes);
    EXPECT_EQ(Pack(piece, {{kCompressionZlib, 0}, {kCompressionZlib, 1}}).bytes, level9.bytes);
}

TEST_F(System_KCompTest, KeepsTheSmallestOfSeveralPairs)
{
    Bytes data = SparseBytes(8192, 5);
    Compressed best = Pack(data, {{kCompressionSparse, 0}, {kCompressionZlib, 1}, {kCompressionLzma, 0},
                                  {kCompressionImplode, 0}, {0x22, 0}});
    ASSERT_TRUE(best.ok);
    // Starts at the raw size, the fallback when no pair saves enough. Each type is then packed
    // alone, zlib with option 1 as in the list above, so the minimum is comparable.
    size_t smallest = data.size();
    for (uint8_t type : {uint8_t(kCompressionSparse), uint8_t(kCompressionZlib), uint8_t(kCompressionLzma),
                         uint8_t(0x22)}) {
        Compressed one = Pack(data, {{type, uint8_t(type == kCompressionZlib ? 1 : 0)}});
        smallest = std::min(smallest, one.bytes.size());
    }
    EXPECT_EQ(best.bytes.size(), smallest);
    EXPECT_NE(best.bytes[0], kCompressionImplode);
    bool ok;
    EXPECT_EQ(Unpack(best.bytes, uint32_t(data.size()), &ok), data);
    EXPECT_TRUE(ok);
}

TEST_F(System_KCompTest, TwoStageNeedsTheSparseStageToSave)
{
    // Random bytes with no zero runs: sparse cannot save two bytes, so 0x22 fails even though zlib
    // alone would shrink the repeated text.
    Bytes text;
    for (int i = 0; i < 100; ++i)
        for (char c : std::string("emberholt "))
            text.push_back(uint8_t(c));
    EXPECT_EQ(Pack(text, {{0x22, 0}}).bytes, text);
    EXPECT_EQ(Pack(text, {{kCompressionZlib, 0}}).bytes[0], kCompressionZlib);
    Bytes sparse = CodecTest::MixedBytes(4096, 9);
    Compressed both = Pack(sparse, {{0x30, 0}});
    EXPECT_EQ(both.bytes[0], 0x30);
    bool ok;
    EXPECT_EQ(Unpack(both.bytes, 4096, &ok), sparse);
}

TEST_F(System_KCompTest, UnknownTypesFailWithARecord)
{
    Bytes data(100, 0);
    // 0x01, 0x40 and 0x80 are refused here although Decompress takes them: the two directions know
    // different sets of types.
    for (uint8_t type : {uint8_t(0x01), uint8_t(0x40), uint8_t(0x80), uint8_t(0x03), uint8_t(0xFF)}) {
        ErrorState::Get()->SetRecords(nullptr);
        // Zlib shrinks these zeros easily, so the failure shows that an unknown type later in the
        // list rejects the whole call.
        Compressed c = Pack(data, {{kCompressionZlib, 0}, {type, 0}});
        EXPECT_FALSE(c.ok) << int(type);
        EXPECT_FALSE(c.success) << int(type);
        const Tarnvale::ErrorRecord* record = ErrorState::Get()->GetRecords();
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->message, "System_KComp::Compress - Unrecognized Compression Type");
        EXPECT_EQ(record->code, type);
        EXPECT_EQ(record->domain, Tarnvale::kErrorDomainArchive);
    }
    for (uint8_t type : {uint8_t(0x00), uint8_t(0x03), uint8_t(0x04), uint8_t(0x42), uint8_t(0xFF)}) {
        ErrorState::Get()->SetRecords(nullptr);
        bool ok;
        // Four bytes against a capacity of 16 keep the input from being taken as raw, so the type
        // byte is looked at.
        Unpack({type, 1, 2, 3}, 16, &ok);
        EXPECT_FALSE(ok) << int(type);
        const Tarnvale::ErrorRecord* record = ErrorState::Get()->GetRecords();
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->message, "System_KComp::Decompress - Unrecognized Compression Type");
        EXPECT_EQ(record->code, type);
    }
}

TEST_F(System_KCompTest, DecompressEdgeCases)
{
    bool ok;
    // The first byte names a real type, yet a length equal to the capacity decides first, so the
    // bytes are copied and not decoded.
    Bytes raw = {kCompressionZlib, 0xFF, 0x00, 0x13};
    EXPECT_EQ(Unpack(raw, 4, &ok), raw) << "input as long as the capacity is a plain copy";
    EXPECT_TRUE(ok);
    Unpack(raw, 3, &ok);
    EXPECT_FALSE(ok) << "input longer than the capacity";
    Unpack({}, 3, &ok);
    EXPECT_FALSE(ok) << "empty input";
    Unpack({kCompressionZlib, 1, 2, 3}, 64, &ok);
    EXPECT_FALSE(ok) << "failing stage";
    EXPECT_EQ(ErrorState::Get()->GetRecords(), nullptr) << "only unknown types add records";
}

TEST_F(System_KCompTest, DecodesEverySingleAndTwoStageType)
{
    Bytes plain = CodecTest::MixedBytes(3000, 12);
    // Imploded data under 0x08, and sound bytes under 0x48 / 0x88 through explode then ADPCM.
    CodecTest::ExplodeEncoder implode(1, 6);
    implode.Compress(plain);
    Bytes piece = {kCompressionImplode};
    piece.insert(piece.end(), implode.Data().begin(), implode.Data().end());
    bool ok;
    EXPECT_EQ(Unpack(piece, uint32_t(plain.size()), &ok), plain);
    EXPECT_TRUE(ok);

    Bytes sound = {0, 0, 0x10, 0x00, 0x20, 0x00, 0x01, 0x41, 0x80, 0x81, 0x02};
    CodecTest::ExplodeEncoder soundImplode(0, 4);
    soundImplode.Compress(sound);
    for (uint8_t mask : {uint8_t(0x48), uint8_t(0x88)}) {
        Bytes twoStage = {mask};
        twoStage.insert(twoStage.end(), soundImplode.Data().begin(), soundImplode.Data().end());
        Bytes decoded = Unpack(twoStage, 64, &ok);
        EXPECT_TRUE(ok) << int(mask);
        // The same coded sound gives seven 16-bit samples as mono and six as stereo. The capacity
        // of 64 is larger than both, so the size comes from the decoder and not from the buffer.
        EXPECT_EQ(decoded.size(), mask == 0x48 ? 2u * 7 : 2u * 6) << int(mask);
    }

    // Huffman alone, and Huffman-coded sound under 0x41 / 0x81, against ADPCM alone (0x40 / 0x80).
    Bytes huffman = CodecTest::HuffmanEncode(0, plain);
    Bytes onlyHuffman = {kCompressionHuffman};
    onlyHuffman.insert(onlyHuffman.end(), huffman.begin(), huffman.end());
    EXPECT_EQ(Unpack(onlyHuffman, uint32_t(plain.size()), &ok), plain);
    Bytes soundCode = CodecTest::HuffmanEncode(7, sound);
    for (uint8_t channels : {uint8_t(kCompressionAdpcmMono), uint8_t(kCompressionAdpcmStereo)}) {
        Bytes alone = {channels};
        alone.insert(alone.end(), sound.begin(), sound.end());
        // ADPCM alone sets the expected samples. The combined type must undo Huffman first and
        // then ADPCM, and end with the same output.
        Bytes expected = Unpack(alone, 64, &ok);
        ASSERT_TRUE(ok);
        Bytes twoStage = {uint8_t(channels | kCompressionHuffman)};
        twoStage.insert(twoStage.end(), soundCode.begin(), soundCode.end());
        EXPECT_EQ(Unpack(twoStage, 64, &ok), expected) << int(channels);
        EXPECT_TRUE(ok);
    }
}

TEST_F(System_KCompTest, InPlaceDecodingMatchesSeparateBuffers)
{
    Bytes data = CodecTest::MixedBytes(12000, 3);
    for (CompressionPair pair : {CompressionPair{0x22, 0}, CompressionPair{0x30, 0},
                                 CompressionPair{kCompressionZlib, 2}, CompressionPair{kCompressionLzma, 0},
                                 CompressionPair{kCompressionSparse, 0}}) {
        Compressed c = Pack(data, {pair});
        // A piece stored raw would turn this test into a plain copy, so the type byte must be the
        // one asked for.
        ASSERT_EQ(c.bytes[0], pair.type);
        bool ok;
        Bytes separate = Unpack(c.bytes, uint32_t(data.size()), &ok);
        ASSERT_TRUE(ok);
        Bytes buffer(data.size());
        // The piece and the output start at the same address, so decoding straight into the output
        // could overwrite input not yet read. The result must still match the one from separate
        // buffers.
        std::memcpy(buffer.data(), c.bytes.data(), c.bytes.size());
        uint32_t size = uint32_t(buffer.size());
        ASSERT_TRUE(System_KComp::Decompress(buffer.data(), uint32_t(c.bytes.size()), buffer.data(), &size));
        EXPECT_EQ(buffer, separate) << int(pair.type);
        EXPECT_EQ(buffer, data) << int(pair.type);
    }
}

TEST_F(System_KCompTest, InPlaceCompressionMatchesSeparateBuffers)
{
    for (size_t size : {size_t(2000), size_t(20000)}) {
        Bytes data = SparseBytes(size, 4);
        Compressed separate = Pack(data, {{kCompressionZlib, 0}, {0x22, 0}, {kCompressionSparse, 0}});
        // Input and output share memory while three pairs are tried. If an early result were
        // written there at once, later pairs would compress damaged input, so the original bytes
        // must last until the choice is made.
        Bytes buffer = data;
        uint32_t outSize = uint32_t(buffer.size());
        bool success = false;
        CompressionPair pairs[] = {{kCompressionZlib, 0}, {0x22, 0}, {kCompressionSparse, 0}};
        ASSERT_TRUE(System_KComp::Compress(buffer.data(), &outSize, &success, buffer.data(),
                                           uint32_t(buffer.size()), 3, pairs));
        buffer.resize(outSize);
        EXPECT_EQ(buffer, separate.bytes) << size;
    }
}

TEST_F(System_KCompTest, RefusesAnOutputSmallerThanTheInput)
{
    Bytes data(100, 0);
    // Zeros would compress to far less than 99 bytes, but a raw copy would need the full 100, so
    // the smaller output is refused. The flag starts as true to show that the call itself clears
    // it.
    Bytes out(99);
    uint32_t size = 99;
    bool success = true;
    CompressionPair pair = {kCompressionZlib, 0};
    EXPECT_FALSE(System_KComp::Compress(out.data(), &size, &success, data.data(), 100, 1, &pair));
    EXPECT_FALSE(success);
}

TEST_F(System_KCompTest, EveryTruncationAndDamageFailsCleanly)
{
    Bytes data = CodecTest::MixedBytes(2048, 21);
    CodecTest::ExplodeEncoder implode(1, 5);
    implode.Compress(data);
    std::vector<Bytes> pieces;
    for (uint8_t type : {uint8_t(kCompressionZlib), uint8_t(kCompressionBzip2), uint8_t(kCompressionLzma),
                         uint8_t(kCompressionSparse), uint8_t(0x22), uint8_t(0x30)})
        pieces.push_back(Pack(data, {{type, 0}}).bytes);
    pieces.push_back(Bytes{kCompressionImplode});
    pieces.back().insert(pieces.back().end(), implode.Data().begin(), implode.Data().end());
    for (const Bytes& piece : pieces) {
        // A piece as long as the data would be copied as raw and never reach a decoder.
        ASSERT_LT(piece.size(), data.size());
        for (size_t cut = 1; cut < piece.size(); ++cut) {
            bool ok;
            Bytes out = Unpack(Bytes(piece.begin(), piece.begin() + long(cut)), uint32_t(data.size()), &ok);
            // A stage may report success on a cut stream as long as it does not return the
            // complete data, hence the joint condition.
            EXPECT_FALSE(ok && out == data) << int(piece[0]) << " cut at " << cut;
        }
        std::mt19937 random(piece[0]);
        for (int round = 0; round < 200; ++round) {
            Bytes damaged = piece;
            // The index starts at 1 to keep the type byte, and XOR with a value from 1 to 255
            // always changes the byte.
            damaged[1 + random() % (damaged.size() - 1)] ^= uint8_t(1 + random() % 255);
            bool ok;
            // The outcome is left open, because damaged input may still decode; the check here is
            // the guard byte inside Unpack.
            Unpack(damaged, uint32_t(data.size()), &ok);
        }
    }
}
