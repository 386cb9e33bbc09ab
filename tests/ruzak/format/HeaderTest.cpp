// Archive and user-data headers: coding, acceptance and placement.
#include "packages/ruzak/format/Header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "system/hash/ByteOrder.h"

namespace Tarnvale::Ruzak {
namespace {

// Builds a header that passes acceptance, so a test can spoil one field and know the cause of a
// refusal. The four hash entries of 16 bytes run from 100 to 164, and the two block entries follow
// up to 196.
ArchiveHeader ValidHeader(uint16_t version)
{
    ArchiveHeader h;
    h.magic = kArchiveMagic;
    h.headerSize = HeaderLengthForVersion(version);
    h.formatVersion = version;
    h.sectorSizeShift = 3;
    h.hashTablePosition = 100;
    h.blockTablePosition = 100 + 16 * 4;
    h.hashTableCount = 4;
    h.blockTableCount = 2;
    return h;
}

TEST(ArchiveHeader, EncodesFieldByFieldAndDecodesBack)
{
    ArchiveHeader h = ValidHeader(1);
    h.archiveSize = 0x01020304;
    h.extendedBlockTablePosition = 0x0000123456789ABCull;
    // A table position has 48 bits in two fields. Here 0x00000010 goes into the 32-bit field and
    // 0xBEEF into the 16-bit high field that is stored at byte 40.
    h.SetHashTablePosition(0x0000BEEF00000010ull);
    h.SetBlockTablePosition(0x0000CAFE00000020ull);
    uint8_t bytes[44];
    ASSERT_EQ(EncodeArchiveHeader(h, bytes), 44u);
    EXPECT_EQ(std::memcmp(bytes, "RUZ\x1a", 4), 0);
    // Reading fixed byte offsets pins the stored layout. A round trip alone would miss two fields
    // swapped in both the encoder and the decoder.
    EXPECT_EQ(LoadLittleEndian32(bytes + 4), 44u);
    EXPECT_EQ(LoadLittleEndian16(bytes + 14), 3u);
    EXPECT_EQ(LoadLittleEndian64(bytes + 32), 0x0000123456789ABCull);
    EXPECT_EQ(LoadLittleEndian16(bytes + 40), 0xBEEFu);
    EXPECT_EQ(LoadLittleEndian16(bytes + 42), 0xCAFEu);

    ArchiveHeader back;
    ASSERT_TRUE(DecodeArchiveHeader(bytes, sizeof bytes, back));
    EXPECT_EQ(back.HashTablePosition(), 0x0000BEEF00000010ull);
    EXPECT_EQ(back.BlockTablePosition(), 0x0000CAFE00000020ull);
    EXPECT_EQ(back.extendedBlockTablePosition, h.extendedBlockTablePosition);
    EXPECT_EQ(back.archiveSize, h.archiveSize);
    EXPECT_FALSE(DecodeArchiveHeader(bytes, 43, back));  // version 1 needs all 44 bytes
}

TEST(ArchiveHeader, VersionZeroIgnoresTheLastTwelveBytes)
{
    ArchiveHeader h = ValidHeader(0);
    uint8_t bytes[44];
    std::memset(bytes, 0xEE, sizeof bytes);  // other host data after the 32-byte header
    ASSERT_EQ(EncodeArchiveHeader(h, bytes), 32u);
    ArchiveHeader back;
    ASSERT_TRUE(DecodeArchiveHeader(bytes, 32, back));
    EXPECT_EQ(back.extendedBlockTablePosition, 0u);
    EXPECT_EQ(back.hashTablePositionHigh, 0u);
    EXPECT_EQ(back.blockTablePositionHigh, 0u);
    // Twelve more bytes are on offer now, and they still hold 0xEE. The version decides what is
    // read, not the buffer length, so the extended position must stay 0.
    ASSERT_TRUE(DecodeArchiveHeader(bytes, 44, back));
    EXPECT_EQ(back.extendedBlockTablePosition, 0u);
    EXPECT_FALSE(DecodeArchiveHeader(bytes, 31, back));
}

TEST(ArchiveHeader, Acceptance)
{
    struct Case {
        const char* what;
        uint16_t version;
        uint32_t headerSize;
        // The sector size is 512 shifted left by this value. 22 gives 0x80000000, the largest that
        // fits 32 bits, and 23 would need bit 32. Of 0x0103 the low byte 3 counts, giving 4096.
        uint16_t shift;
        uint64_t hashPosition;
        bool accepted;
    } cases[] = {
        {"version 0, size 32", 0, 32, 3, 100, true},
        {"version 0, size 44", 0, 44, 3, 100, false},
        {"version 1, size 44", 1, 44, 3, 100, true},
        {"version 1, size 32", 1, 32, 3, 100, false},
        {"version 2, size 48", 2, 48, 3, 100, true},
        {"version 2, size 40", 2, 40, 3, 100, false},
        {"shift 22: 2 GiB sectors", 1, 44, 22, 100, true},
        {"shift 23 overflows 32 bits", 1, 44, 23, 100, false},
        {"shift 0xFF overflows", 1, 44, 0xFF, 100, false},
        {"only the low 8 bits of the shift count", 1, 44, 0x0103, 100, true},
        {"hash table beyond the host file", 1, 44, 3, 5000, false},
    };
    for (const Case& c : cases) {
        ArchiveHeader h = ValidHeader(c.version);
        h.headerSize = c.headerSize;
        h.sectorSizeShift = c.shift;
        // The block table stays at 164, inside the 1000-byte host, so position 5000 is refused on
        // account of the hash table alone.
        h.SetHashTablePosition(c.hashPosition);
        uint64_t end = 0;
        EXPECT_EQ(AcceptArchiveHeader(h, 0, 1000, end), c.accepted) << c.what;
    }
    ArchiveHeader wrongMagic = ValidHeader(1);
    // This magic is a known one, but it belongs to the user-data header, and the other fields are
    // still valid.
    wrongMagic.magic = kUserDataMagic;
    uint64_t end = 0;
    EXPECT_FALSE(AcceptArchiveHeader(wrongMagic, 0, 1000, end));
}

TEST(ArchiveHeader, ArchiveEndIsTheFurthestTableWithinTheHost)
{
    ArchiveHeader h = ValidHeader(1);  // hash table 100..164, block table 164..196
    uint64_t end = 0;
    ASSERT_TRUE(AcceptArchiveHeader(h, 4608, 100000, end));
    // Table positions count from the header, so the end in the host file is 4608 + 196 = 4804.
    EXPECT_EQ(end, 4608u + 196u);
    h.extendedBlockTablePosition = 300;  // 2 entries: ends at 304
    EXPECT_EQ(ArchiveEnd(h, 4608, 100000), 4608u + 304u);
    // Tables that run past the host file end the archive at the host file's end, not beyond it.
    EXPECT_EQ(ArchiveEnd(h, 4608, 4608 + 170), 4608u + 170u);
    ASSERT_TRUE(AcceptArchiveHeader(h, 4608, 4608 + 170, end));
    EXPECT_EQ(end, 4608u + 170u);
    // A table must start before the host's end, but it may be cut off. With 170 bytes the block
    // table has 6 of its 32 bytes and the header is accepted; with 164 it has none.
    EXPECT_FALSE(AcceptArchiveHeader(h, 4608, 4608 + 164, end));  // the block table starts at the end
    // A crafted extended table position does not wrap the computation around.
    h.extendedBlockTablePosition = UINT64_MAX - 1;
    // The table's 4 bytes added to 2^64 - 2 would wrap to 2, which would look like a very short
    // archive. The result is the host's end instead.
    EXPECT_EQ(ArchiveEnd(h, 0, 1000), 1000u);
}

TEST(ArchiveHeader, SectorSizeShift)
{
    struct Case {
        uint32_t sectorSize;
        uint16_t shift;
        // A size that is not a power of two is rounded down, so 3000 becomes shift 2 and reads
        // back as 2048.
        uint32_t readBack;
    } cases[] = {{512, 0, 512}, {1000, 0, 512}, {1024, 1, 1024}, {3000, 2, 2048}, {4096, 3, 4096},
        {65536, 7, 65536}, {0x80000000, 22, 0x80000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(SectorShiftFor(c.sectorSize), c.shift) << c.sectorSize;
        uint32_t size = 0;
        ASSERT_TRUE(SectorSizeFromShift(c.shift, size));
        EXPECT_EQ(size, c.readBack);
    }
    uint32_t size = 0;
    EXPECT_FALSE(SectorSizeFromShift(23, size));
}

TEST(UserDataHeader, PlacementAndCoding)
{
    // The archive starts at the next multiple of 512 that leaves room for the 12-byte header and
    // the user data. 500 + 12 fits 512 exactly, while 501 + 12 = 513 moves it to 1024.
    EXPECT_EQ(ArchiveOffsetForUserData(0), 512u);
    EXPECT_EQ(ArchiveOffsetForUserData(100), 512u);
    EXPECT_EQ(ArchiveOffsetForUserData(500), 512u);
    EXPECT_EQ(ArchiveOffsetForUserData(501), 1024u);
    EXPECT_EQ(ArchiveOffsetForUserData(600), 1024u);
    // The result needs 64 bits: 0xFFFFFFFF + 12 is 0x10000000B, which rounds up to 0x100000200.
    EXPECT_EQ(ArchiveOffsetForUserData(0xFFFFFFFF), 0x100000200ull);

    uint8_t bytes[12];
    EncodeUserDataHeader({100, 512}, bytes);
    EXPECT_EQ(std::memcmp(bytes, "RUZ\x1b", 4), 0);
    EXPECT_EQ(ReadHeaderMagic(bytes, sizeof bytes), HeaderMagic::UserData);
    UserDataHeader back;
    ASSERT_TRUE(DecodeUserDataHeader(bytes, sizeof bytes, back));
    EXPECT_EQ(back.userDataSize, 100u);
    EXPECT_EQ(back.archiveOffset, 512u);
    EXPECT_FALSE(DecodeUserDataHeader(bytes, 11, back));

    // A redirect of 0 would send a header search back to the same position forever.
    EncodeUserDataHeader({100, 0}, bytes);
    EXPECT_FALSE(DecodeUserDataHeader(bytes, sizeof bytes, back));
}

TEST(ArchiveHeader, MagicAtACandidatePosition)
{
    // The last byte alone tells the headers apart: 0x1A for an archive, 0x1B for user data. Fewer
    // than four bytes give None, even when those present match.
    const uint8_t archive[] = {'R', 'U', 'Z', 0x1A};
    const uint8_t other[] = {'R', 'U', 'Z', 0x1C};
    EXPECT_EQ(ReadHeaderMagic(archive, 4), HeaderMagic::Archive);
    EXPECT_EQ(ReadHeaderMagic(other, 4), HeaderMagic::None);
    EXPECT_EQ(ReadHeaderMagic(archive, 3), HeaderMagic::None);
}

}  // namespace
}  // namespace Tarnvale::Ruzak
