// The zlib, bzip2 and LZMA stages: the parameters visible in their stream headers, the LZMA block
// layout, failures, and blocks exchanged with an independent peer (Python's standard library).
#include "packages/ruzak/codec/Bzip2.h"
#include "packages/ruzak/codec/Lzma.h"
#include "packages/ruzak/codec/LzmaStreams.h"
#include "packages/ruzak/codec/Zlib.h"

#include "ruzak/codec/CodecTestUtil.h"
#include "support/HostTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;

namespace {

// Runs one compression stage with 1,024 bytes of headroom, so input that grows a little still
// fits. The stage returns nothing, so failure shows only in the size: one that is not below the
// capacity fails the expectation and yields an empty result.
Bytes Encode(void (*stage)(uint8_t*, uint32_t*, const uint8_t*, uint32_t, uint8_t), const Bytes& in,
             uint8_t option = 0)
{
    Bytes out(in.size() + 1024);
    uint32_t size = uint32_t(out.size());
    stage(out.data(), &size, in.data(), uint32_t(in.size()), option);
    EXPECT_LT(size, out.size());
    out.resize(size < out.size() ? size : 0);
    return out;
}

// Gives the stage exactly the stated capacity, then cuts the buffer to the size it reports. A
// failed call empties the buffer, so a later comparison cannot pass on leftover bytes.
bool Decode(bool (*stage)(uint8_t*, uint32_t*, const uint8_t*, uint32_t), const Bytes& in, uint32_t capacity,
            Bytes* out)
{
    out->assign(capacity, 0);
    uint32_t size = capacity;
    bool ok = stage(out->data(), &size, in.data(), uint32_t(in.size()));
    out->resize(ok ? size : 0);
    return ok;
}

// Runs the Python peer over a file pair in a scratch folder of the build tree.
class Peer {
public:
    Peer()
    {
        // One counter serves the whole process, so two Peer objects made in the same run get
        // different folders and cannot overwrite each other's files.
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::path(TARNVALE_BINARY_DIR) / "codec-peer" /
               (std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(counter++));
        std::filesystem::create_directories(dir_);
    }
    ~Peer() { std::filesystem::remove_all(dir_); }

    bool Run(const std::string& operation, const std::string& kind, const Bytes& in, Bytes* out, int level = 6)
    {
        std::filesystem::path source = dir_ / "in";
        std::filesystem::path target = dir_ / "out";
        // The temporary stream closes at the end of this statement, which flushes the bytes before
        // the command opens the file. With a stream that stayed open, the script could see a short
        // file.
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
        std::string command = "python3 " + std::string(TARNVALE_SOURCE_DIR) + "/tests/tools/codec_peer.py " +
                              operation + " " + kind + " " + source.string() + " " + target.string() + " " +
                              std::to_string(level) + " 2>/dev/null";
        int status = -1;
        TarnvaleTest::RunHostCommand(command, &status);
        if (status != 0)
            return false;
        std::ifstream result(target, std::ios::binary);
        out->assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
        return true;
    }

private:
    std::filesystem::path dir_;
};

} // namespace

TEST(Zlib, LevelAndWindowShowInTheStreamHeader)
{
    // The window is the smallest power of two that holds the input: 1,024 bytes need 10 bits,
    // 1,025 need 11, and 16,385 reach the limit of 15. Option 1 shows as FLEVEL 3, the strongest
    // class, and option 2 as FLEVEL 0, the fastest; 0 and 7 both give 2.
    struct Case {
        uint8_t option;
        uint32_t size;
        int level;        // the header's FLEVEL field
        int windowBits;   // 8 + the header's CINFO field
    } cases[] = {
        {1, 4096, 3, 12}, {2, 4096, 0, 12}, {0, 4096, 2, 12}, {7, 300, 2, 9},
        {0, 1024, 2, 10}, {0, 1025, 2, 11}, {0, 16384, 2, 14}, {0, 16385, 2, 15},
        // zlib itself widens a window of 8 bits to 9 in the zlib format.
        {0, 200, 2, 9},
    };
    for (const Case& c : cases) {
        Bytes packed = Encode(ZlibCompress, CodecTest::MixedBytes(c.size, c.size), c.option);
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(packed[0] & 0x0F, 8) << c.size;
        EXPECT_EQ(8 + (packed[0] >> 4), c.windowBits) << c.size;
        EXPECT_EQ(packed[1] >> 6, c.level) << int(c.option);
        // The low bits of the second byte are chosen to make the pair, read big-endian, a multiple
        // of 31. A 12-bit window and level field 3 give 0x48C0, or 18,624; adding 7 makes 0x48C7,
        // or 18,631 = 31 * 601.
        EXPECT_EQ((packed[0] << 8 | packed[1]) % 31, 0);
    }
    EXPECT_EQ(ZlibWindowBitsForSize(0), 8);
    EXPECT_EQ(ZlibWindowBitsForSize(256), 8);
    EXPECT_EQ(ZlibWindowBitsForSize(257), 9);
    EXPECT_EQ(ZlibWindowBitsForSize(300), 9);
    EXPECT_EQ(ZlibWindowBitsForSize(1u << 30), 15);
}

TEST(Zlib, FailsWithoutRoomOrWithoutAnEnd)
{
    Bytes data = CodecTest::RandomBytes(2000, 3);
    Bytes out(1000);
    uint32_t size = 1000;
    // Random bytes do not shrink, so 2,000 of them cannot fit in 1,000. Failure is visible as a
    // size equal to the capacity, and callers must test for that.
    ZlibCompress(out.data(), &size, data.data(), uint32_t(data.size()), 0);
    EXPECT_EQ(size, 1000u) << "the size stays at the capacity";

    Bytes packed = Encode(ZlibCompress, CodecTest::MixedBytes(4000, 1));
    Bytes back;
    EXPECT_TRUE(Decode(ZlibDecompress, packed, 4000, &back));
    EXPECT_FALSE(Decode(ZlibDecompress, packed, 3999, &back)) << "capacity one short";
    // Five bytes take away the four-byte checksum and the last byte of the deflate data, so the
    // decoder never sees the end of the stream.
    EXPECT_FALSE(Decode(ZlibDecompress, Bytes(packed.begin(), packed.end() - 5), 4000, &back)) << "truncated";
}

TEST(Bzip2, UsesBlockSizeNineAndReportsFailureAsTheInputSize)
{
    Bytes data = CodecTest::MixedBytes(5000, 2);
    Bytes packed = Encode(Bzip2Compress, data);
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BZh9");
    Bytes back;
    EXPECT_TRUE(Decode(Bzip2Decompress, packed, 5000, &back));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(Decode(Bzip2Decompress, packed, 4999, &back));
    // The stream ends in a 32-bit checksum, so losing three bytes damages that and not the
    // compressed data.
    EXPECT_FALSE(Decode(Bzip2Decompress, Bytes(packed.begin(), packed.end() - 3), 5000, &back));

    Bytes random = CodecTest::RandomBytes(500, 4);
    Bytes out(400);
    uint32_t size = 400;
    // 500 random bytes cannot fit in 400. The reported size is the input's 500, above the
    // capacity, whereas zlib leaves it at the capacity, so a check for failure must be "not below"
    // and not "equal".
    Bzip2Compress(out.data(), &size, random.data(), 500, 0);
    EXPECT_EQ(size, 500u);
}

TEST(Lzma, BlockHeaderAndDictionarySize)
{
    // The result is the smallest power of two strictly above the size, capped at 64 MiB: 1,000
    // gives 1,024, but 1,024 gives 2,048. The last size has 32 low bits of zero, so cutting it to
    // 32 bits would give 1 instead of the cap.
    EXPECT_EQ(LzmaDictionarySize(0), 1u);
    EXPECT_EQ(LzmaDictionarySize(1000), 1024u);
    EXPECT_EQ(LzmaDictionarySize(1024), 2048u);
    EXPECT_EQ(LzmaDictionarySize(40u << 20), 64u << 20);
    EXPECT_EQ(LzmaDictionarySize(uint64_t(5) << 32), 64u << 20);

    Bytes data = CodecTest::MixedBytes(1000, 6);
    Bytes packed = Encode(LzmaCompress, data);
    ASSERT_GE(packed.size(), kLzmaHeaderSize);
    EXPECT_EQ(packed[0], 0);
    EXPECT_EQ(packed[1], (2 * 5 + 0) * 9 + 3) << "lc 3, lp 0, pb 2";
    // The encoder writes the smallest dictionary it supports for 1,024 bytes: 4 KiB.
    EXPECT_EQ(uint32_t(packed[2] | packed[3] << 8 | packed[4] << 16 | uint32_t(packed[5]) << 24), 4096u);
    uint64_t length = 0;
    // The length is little-endian and follows one filter byte, one properties byte and four
    // dictionary bytes: 1,000 is stored as 0xE8, 0x03 and six zeros.
    for (int i = 0; i < 8; ++i)
        length |= uint64_t(packed[6 + i]) << (8 * i);
    EXPECT_EQ(length, 1000u);
    Bytes back;
    EXPECT_TRUE(Decode(LzmaDecompress, packed, 1000, &back));
    EXPECT_EQ(back, data);
}

TEST(Lzma, EmptyInputAndFailures)
{
    uint8_t out[64];
    uint32_t written = 0;
    EXPECT_EQ(LzmaCompressBuffer(nullptr, 0, out, sizeof out, &written), kLzmaOk);
    EXPECT_GE(written, kLzmaHeaderSize);
    EXPECT_EQ(LzmaCompressBuffer(out, 0, out, 13, &written), kLzmaOutputFull) << "no room for the header";

    Bytes random = CodecTest::RandomBytes(3000, 1);
    Bytes small(2000);
    EXPECT_EQ(LzmaCompressBuffer(random.data(), random.size(), small.data(), small.size(), &written),
              kLzmaOutputFull);

    Bytes packed = Encode(LzmaCompress, CodecTest::MixedBytes(3000, 2));
    Bytes back;
    EXPECT_FALSE(Decode(LzmaDecompress, Bytes(packed.begin(), packed.begin() + 13), 3000, &back)) << "13 bytes";
    Bytes filtered = packed;
    filtered[0] = 1;
    EXPECT_FALSE(Decode(LzmaDecompress, filtered, 3000, &back)) << "a filter byte";
    Bytes badProperties = packed;
    // The highest valid value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one out of range.
    badProperties[1] = 225;
    EXPECT_FALSE(Decode(LzmaDecompress, badProperties, 3000, &back)) << "properties above the limit";
    EXPECT_FALSE(Decode(LzmaDecompress, Bytes(packed.begin(), packed.end() - 10), 3000, &back)) << "truncated";
}

TEST(LzmaStreams, CountReferencesAndAnswerOnlyTheBaseIdentity)
{
    // The sanitized build sees the delete of the last release: a stream left alive would leak.
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    // A new stream holds one reference. The successful query adds a second and AddRef a third, so
    // three releases are needed, and the last one deletes the object.
    auto* in = new CInStreamMemory(block, sizeof block);
    void* object = nullptr;
    EXPECT_EQ(in->QueryInterface(kIUnknownId, &object), kStreamOk);
    EXPECT_EQ(object, static_cast<MemoryStreamBase*>(in));
    EXPECT_EQ(in->AddRef(), 3u);
    InterfaceId other = kIUnknownId;
    // One changed field is enough to miss. A refused query clears the pointer and adds no
    // reference, or the first Release below would not return 2.
    other.data1 = 0x23170F69;
    EXPECT_EQ(in->QueryInterface(other, &object), kStreamNoInterface);
    EXPECT_EQ(object, nullptr);
    uint8_t buffer[4];
    size_t count = 0;
    EXPECT_EQ(in->Read(buffer, sizeof buffer, &count), kStreamOk);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(in->Read(buffer, sizeof buffer, &count), kStreamOk);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 5);
    // The end of the data is a successful read of zero bytes, not an error.
    EXPECT_EQ(in->Read(buffer, sizeof buffer, &count), kStreamOk);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(in->Release(), 2u);
    EXPECT_EQ(in->Release(), 1u);
    EXPECT_EQ(in->Release(), 0u);

    uint8_t room[6] = {};
    auto* out = new COutStreamMemory(room, sizeof room);
    EXPECT_EQ(out->Write("abc", 3, &count), kStreamOk);
    EXPECT_EQ(count, 3u);
    uint64_t repeated = 0;
    EXPECT_EQ(out->WriteRepeated('z', 2, &repeated), kStreamOk);
    EXPECT_EQ(repeated, 2u);
    EXPECT_FALSE(out->Overflow());
    // Writes are all or nothing: two bytes do not fit the one left, and nothing of them is written.
    EXPECT_EQ(out->Write("de", 2, &count), kStreamFail);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(out->Overflow());
    EXPECT_EQ(out->WriteRepeated('y', 2, &repeated), kStreamFail);
    EXPECT_EQ(repeated, 0u);
    // A refused write leaves the stream usable: the position is still 5, so a single byte fills
    // the last place.
    EXPECT_EQ(out->Write("d", 1, &count), kStreamOk);
    EXPECT_EQ(out->Written(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room), sizeof room), "abczzd");
    EXPECT_EQ(out->Release(), 0u);
}

TEST(LibraryCodecPeer, PeerBlocksDecodeAndOursDecodeThere)
{
    Bytes data = CodecTest::MixedBytes(4096, 77);
    struct Case {
        const char* kind;
        void (*encode)(uint8_t*, uint32_t*, const uint8_t*, uint32_t, uint8_t);
        bool (*decode)(uint8_t*, uint32_t*, const uint8_t*, uint32_t);
    } cases[] = {
        {"zlib", ZlibCompress, ZlibDecompress},
        {"bzip2", Bzip2Compress, Bzip2Decompress},
        {"lzma", LzmaCompress, LzmaDecompress},
    };
    Peer peer;
    for (const Case& c : cases) {
        for (int level : {1, 6, 9}) {
            Bytes theirs;
            ASSERT_TRUE(peer.Run("compress", c.kind, data, &theirs, level)) << c.kind;
            Bytes back;
            EXPECT_TRUE(Decode(c.decode, theirs, uint32_t(data.size()), &back)) << c.kind << level;
            EXPECT_EQ(back, data) << c.kind << level;
        }
        for (uint8_t option : {0, 1, 2}) {
            Bytes ours = Encode(c.encode, data, option);
            Bytes back;
            // Stops the test here, since the buffer would stay empty and the comparison would mean
            // nothing if the peer refused the block.
            ASSERT_TRUE(peer.Run("decompress", c.kind, ours, &back)) << c.kind << int(option);
            EXPECT_EQ(back, data) << c.kind << int(option);
        }
    }
}
