// Archives made by the library: layouts, every stored form read back by the fixture tool and by the
// library's reader, list file and attributes, replacing and deleting, and extending an archive made
// elsewhere.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <set>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveWrite.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/format/Cipher.h"
#include "ruzak/writer/WriterFixture.h"
#include "system/hash/Md5.h"

namespace Tarnvale::WriterTest {
namespace {

// Adds nothing to WriterFixture; the class exists to give these tests their own suite name.
class ArchiveWriteTest : public WriterFixture {};

TEST_F(ArchiveWriteTest, AnEmptyArchiveHoldsItsListAndAttributesFilesInAFourSlotTable)
{
    KFileArchive archive = CreateArchive("empty.ruz");
    ASSERT_NE(archive, nullptr);
    // A new archive starts with a large table in memory. Closing it rewrites the table to fit the
    // entries, which is why the header read afterwards shows 4 slots.
    EXPECT_EQ(Ruzak::GetArchivePtr(archive, false)->hashTable.size(), 65536u);
    ASSERT_TRUE(KFileCloseArchive(archive));

    const Ruzak::ArchiveHeader header = HeaderAt("empty.ruz");
    EXPECT_EQ(header.headerSize, 44u);
    EXPECT_EQ(header.formatVersion, 1u);
    EXPECT_EQ(header.sectorSizeShift, 3u);
    EXPECT_EQ(header.hashTableCount, 4u);
    EXPECT_EQ(header.blockTableCount, 2u);
    EXPECT_EQ(header.extendedBlockTablePosition, 0u);
    const std::string bytes = HostBytes("empty.ruz");
    EXPECT_EQ(header.archiveSize, bytes.size());
    // Entries of both tables take 16 bytes. The block table is the last thing in the file and the
    // hash table lies directly before it, so nothing may follow or separate them.
    EXPECT_EQ(header.BlockTablePosition() + 2 * 16, bytes.size());
    EXPECT_EQ(header.HashTablePosition() + 4 * 16, header.BlockTablePosition());

    auto dump = ToolDump("empty.ruz");
    EXPECT_EQ(dump.find("block 0")->second.substr(0, 5), "44 0 ");  // the list file: 0 bytes at 44
    EXPECT_EQ(ToolRead("empty.ruz", "(listfile)"), "");
    const std::string attributes = ToolRead("empty.ruz", "(attributes)");
    // 8 bytes of header, then for each of the 2 blocks a CRC-32 of 4 bytes, a time of 8 and an MD5
    // of 16: 8 + 2 * 28 = 64. The attributes file thus has an entry for itself as well.
    ASSERT_EQ(attributes.size(), 64u);
    EXPECT_EQ(LoadLittleEndian32(reinterpret_cast<const uint8_t*>(attributes.data())), 100u);
    // 7 has its three low bits set, one for each of the three kinds of attribute counted in the
    // size above.
    EXPECT_EQ(LoadLittleEndian32(reinterpret_cast<const uint8_t*>(attributes.data()) + 4), 7u);
    EXPECT_EQ(ToolList("empty.ruz"), "");
}

TEST_F(ArchiveWriteTest, UserDataPutsTheHeaderAtTheNextMultipleOf512)
{
    // The 600 bytes of user data follow a 12-byte header of their own, so they end at 612 and the
    // archive header moves up to 1024. The first file comes right behind its 44 bytes, at 1068.
    KFileArchive archive = CreateArchive("user.ruz", 600);
    ASSERT_TRUE(AddFile(archive, "first.bin", MakeData(3000, 1), 0));
    ASSERT_TRUE(KFileCloseArchive(archive));
    const auto dump = ToolDump("user.ruz");
    EXPECT_EQ(dump.find("header_offset")->second, "1024");
    EXPECT_EQ(dump.find("user_data")->second, "12 600");
    EXPECT_EQ(dump.find("block 0")->second.substr(0, 5), "1068 ");
    EXPECT_EQ(ToolRead("user.ruz", "first.bin"), MakeData(3000, 1));
    const std::string bytes = HostBytes("user.ruz");
    EXPECT_EQ(bytes.substr(0, 4), "RUZ\x1b");
    EXPECT_EQ(LoadLittleEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), 600u);
    EXPECT_EQ(LoadLittleEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + 8), 1024u);
}

TEST_F(ArchiveWriteTest, EveryFormReadsBackByteExactWithItsListAndAttributes)
{
    // Sizes on, just under and just over 512 and 4096 catch mistakes in counting sectors; 0 has no
    // sector at all, and 3 MiB needs many of them.
    const size_t sizes[] = {0, 1, 3, 511, 512, 513, 4095, 4096, 4097, 40000, 200000, 3 << 20};
    const struct {
        uint32_t flags;
        uint32_t sectorSize;
        bool md5;
        size_t piece;  // the caller's write size
    } variants[] = {
        {0, 4096, false, SIZE_MAX},
        {kCreateFileCompress, 4096, true, SIZE_MAX},
        {kCreateFileCompress, 4096, false, 1000},
        {kCreateFileCompress, 512, false, 70000},
        {kCreateFileCompress, 65536, true, SIZE_MAX},
        {kCreateFileCompress | kCreateFileSingleUnit, 4096, true, SIZE_MAX},
        {kCreateFileCompress | kCreateFileSingleUnit, 4096, false, 777},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(testing::Message() << "flags " << v.flags << " sector " << v.sectorSize << " piece " << v.piece);
        KFileArchive archive = CreateArchive("a.ruz", 0, v.sectorSize);
        if (v.md5) {
            // Only the variants with md5 set make this call; for the others GetFileMD5 is expected
            // to give 16 zero bytes.
            ASSERT_TRUE(KFileSetChecksumFlags(archive, 5));
        }
        for (size_t i = 0; i < std::size(sizes); ++i)
            ASSERT_TRUE(AddFile(archive, "dir\\f" + std::to_string(i), MakeData(sizes[i], uint32_t(i)), v.flags, v.piece));
        ASSERT_TRUE(AddFile(archive, "noise.bin", std::string(9000, '\0') + MakeData(100, 9) + "\x01\xff", v.flags));
        ASSERT_TRUE(KFileCloseArchive(archive));

        // Sorting by bytes is not counting order: f10 and f11 come between f1 and f2. A set puts
        // the names in the order the list must have.
        std::set<std::string> names;  // the list file is in byte order
        for (size_t i = 0; i < std::size(sizes); ++i)
            names.insert("dir\\f" + std::to_string(i));
        std::string listed;
        for (const std::string& name : names)
            listed += name + "\n";
        EXPECT_EQ(ToolList("a.ruz"), listed + "noise.bin\n");
        ScopedArchive reopened;
        ASSERT_TRUE(KFileOpenArchive("C:\\a.ruz", 0, 0, &reopened));
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const std::string name = "dir\\f" + std::to_string(i);
            const std::string expected = MakeData(sizes[i], uint32_t(i));
            // Comparing inside EXPECT_TRUE keeps a failure from printing strings of up to 3 MiB,
            // which EXPECT_EQ would do.
            EXPECT_TRUE(ToolRead("a.ruz", name) == expected) << name;  // the tool checks CRC-32 and MD5
            bool ok = false;
            EXPECT_TRUE(ReaderFixture::Load(reopened, name.c_str(), &ok) == expected) << name;
            EXPECT_TRUE(ok);
            IOUnit* unit = nullptr;
            ASSERT_EQ(KFileOpenFileEx(reopened, name.c_str(), 0, &unit), kOpenFileInArchive);
            IORuzakUnit* file = IORuzakUnit::From(unit);
            EXPECT_EQ(file->GetFileCRC(), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(expected.data()),
                                                         uInt(expected.size()))));
            // Stays all zero for an empty file even when MD5 is on, so no digest of empty data is
            // expected there.
            uint8_t md5[16] = {};
            if (v.md5 && !expected.empty())
                Md5Compute(expected.size(), md5, expected.data());
            EXPECT_EQ(std::memcmp(file->GetFileMD5(), md5, 16), 0);
            const uint32_t flags = file->GetFileFlags();
            EXPECT_TRUE(flags & 0x80000000);
            const bool sectored = (v.flags & kCreateFileCompress) && !(v.flags & kCreateFileSingleUnit);
            // This flag belongs to files compressed sector by sector and is absent from plain and
            // single-unit ones. It depends on how the file was created, not on its size, so the
            // empty file carries it too.
            EXPECT_EQ((flags & 0x04000000) != 0, sectored);
            // Smaller files are left out, since short data need not shrink when compressed.
            if (sizes[i] >= 4096 && (v.flags & kCreateFileCompress)) {
                EXPECT_LT(KFileGetCompressedSize(unit), sizes[i]);
            }
            IOUnit::Release(unit);
        }
    }
}

TEST_F(ArchiveWriteTest, RewriteTableSizesFollowTheEntryCount)
{
    const struct {
        // Tables are powers of two of at least 4 slots, and below 65,536 they are kept at most
        // three quarters full: 3 entries fit in 4 slots, 4 need 8, and 100 are too many for 128.
        // The size 65,536 is kept beyond that mark, up to 65,535 entries; one more would leave no
        // empty slot, and the table doubles.
        uint32_t entries, slots;
    } cases[] = {{0, 4}, {2, 4}, {3, 4}, {4, 8}, {100, 256}, {32767, 65536}, {32768, 65536}, {40000, 65536},
                 {49153, 65536}, {65535, 65536}, {65536, 131072}, {70000, 131072}};
    for (const auto& c : cases)
        EXPECT_EQ(Ruzak::RewriteHashTableSize(c.entries), c.slots) << c.entries;

    // 70,000 files outgrow the created table of 65,536 slots, which doubles; the rewrite keeps 131,072.
    KFileArchive archive = CreateArchive("many.ruz");
    // 69,998 files plus the list file and the attributes file make the 70,000 blocks checked
    // below. Only every thousandth holds a byte, which keeps the test quick.
    for (uint32_t i = 0; i < 69998; ++i)
        ASSERT_TRUE(AddFile(archive, "f" + std::to_string(i), i % 1000 == 0 ? "x" : "", 0)) << i;
    EXPECT_EQ(Ruzak::GetArchivePtr(archive, false)->hashTable.size(), 131072u);
    ASSERT_TRUE(KFileCloseArchive(archive));
    const Ruzak::ArchiveHeader header = HeaderAt("many.ruz");
    EXPECT_EQ(header.blockTableCount, 70000u);
    EXPECT_EQ(header.hashTableCount, 131072u);
    ScopedArchive reopened;
    ASSERT_TRUE(KFileOpenArchive("C:\\many.ruz", 0, 0, &reopened));
    // The first and the last file and samples of both contents. Most files are empty, so the ok
    // flag is needed to tell an empty file from a failed load.
    for (uint32_t i : {0u, 1u, 1000u, 69997u}) {
        bool ok = false;
        EXPECT_EQ(ReaderFixture::Load(reopened, ("f" + std::to_string(i)).c_str(), &ok), i % 1000 == 0 ? "x" : "");
        EXPECT_TRUE(ok) << i;
    }
}

// Two names of one home slot in a table of `slots` slots.
std::pair<std::string, std::string> NamesOfOneHomeSlot(uint32_t slots)
{
    // The first name seen for each home slot. There are only `slots` of these, so at the latest
    // the name after that many repeats one.
    std::map<uint32_t, std::string> seen;
    for (uint32_t i = 0;; ++i) {
        std::string name = "n" + std::to_string(i);
        // The mask gives the remainder only because the slot count is a power of two.
        const uint32_t home = Ruzak::HashFileName(name.c_str(), 0) & (slots - 1);
        // emplace does not overwrite, so on a repeat the iterator still points to the earlier name
        // and both halves of the pair are at hand.
        auto [it, inserted] = seen.emplace(home, name);
        if (!inserted && (home + 2) % slots != 0)
            return {it->second, name};
    }
}

TEST_F(ArchiveWriteTest, ReplacingAndDeletingLeaveTheSlotsTheProbeNeeds)
{
    // The slot count must be that of the created table, which stays the same size here because
    // only a few files are added.
    const auto [first, second] = NamesOfOneHomeSlot(65536);
    KFileArchive archive = CreateArchive("slots.ruz");
    Ruzak::Archive* record = Ruzak::GetArchivePtr(archive, false);
    ASSERT_TRUE(AddFile(archive, first, "one", 0));
    ASSERT_TRUE(AddFile(archive, second, "two", 0));
    const size_t home = Ruzak::HashFileName(first.c_str(), 0) & 65535;
    EXPECT_EQ(record->hashTable[home].blockIndex, 0u);
    // Its home slot is taken, so the second name has moved on to the next one; a lookup reaches it
    // only by passing over the first.
    EXPECT_EQ(record->hashTable[home + 1].blockIndex, 1u);

    EXPECT_FALSE(AddFile(archive, first, "again", 0));  // exists, no replace
    // The last file replaced: its data was the last, so the new data takes its place.
    const uint64_t secondPosition = record->blockTable[1].position;
    ASSERT_TRUE(AddFile(archive, second, "TWO!", kCreateFileReplace));
    EXPECT_EQ(record->blockTable[2].position, secondPosition);
    EXPECT_EQ(record->hashTable[home + 1].blockIndex, 2u);  // the deleted slot is taken again

    // The first slot is followed by a used one: deleted. The second by an empty one: empty.
    EXPECT_EQ(KFileDeleteFile(archive, first.c_str(), 0), kDeleteFileInArchive);
    // An empty slot ends a search. Were this one marked empty, the second name behind it could no
    // longer be found, and its deletion below would fail.
    EXPECT_EQ(record->hashTable[home].blockIndex, Ruzak::kHashSlotDeleted);
    EXPECT_EQ(KFileDeleteFile(archive, second.c_str(), 0), kDeleteFileInArchive);
    EXPECT_EQ(record->hashTable[home + 1].blockIndex, Ruzak::kHashSlotEmpty);
    EXPECT_EQ(KFileDeleteFile(archive, second.c_str(), 0), kDeleteFileFailed);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(KFileDeleteFile(nullptr, "x", 0), kDeleteFileFailed);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_PARAMETER));

    ASSERT_TRUE(AddFile(archive, "kept.txt", "kept", 0));
    ASSERT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(ToolList("slots.ruz"), "kept.txt\n");
    EXPECT_EQ(ToolRead("slots.ruz", "kept.txt"), "kept");
    EXPECT_EQ(HeaderAt("slots.ruz").blockTableCount, 3u);  // kept.txt, the list file, the attributes file
}

TEST_F(ArchiveWriteTest, NamesAndSettingsTheWriterRefuses)
{
    // One unit serves all three attempts: a refused creation leaves it open and usable. The sector
    // sizes 3000, which is no power of two, and 0 are refused before 1024 is accepted.
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, "C:\\bad.ruz", kCreateMode);
    KFileArchive archive = nullptr;
    KFileSetLastError(0);
    EXPECT_FALSE(KFileCreateArchive(unit, "bad.ruz", 0, 0, &archive, 3000));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(KFileCreateArchive(unit, "bad.ruz", 0, 0, &archive, 0));
    ASSERT_TRUE(KFileCreateArchive(unit, "bad.ruz", 0, 0, &archive, 1024));
    IOUnit::Release(unit);
    IOUnit* file = nullptr;
    // Names are listed one to a line, so a line break inside one would read as two entries.
    EXPECT_FALSE(KFileCreateFile(archive, "line\nfeed", 1, 0, &file));
    EXPECT_FALSE(KFileCreateFile(archive, "carriage\rreturn", 1, 0, &file));
    EXPECT_EQ(file, nullptr);
    ASSERT_TRUE(AddFile(archive, "a/b.txt", "slash", 0));  // stored with '\'
    ASSERT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(ToolList("bad.ruz"), "a\\b.txt\n");
    EXPECT_EQ(ToolDump("bad.ruz").find("sector_size")->second, "1024");
}

TEST_F(ArchiveWriteTest, AnUnfinishedFileLeavesNoEntryAndASingleUnitWithoutCompressionKeepsItsData)
{
    KFileArchive archive = CreateArchive("partial.ruz");
    const uint16_t none = 0;
    // Plain, sectored and single-unit files each take their own path through the writer, and none
    // may leave anything behind when cut off.
    for (uint32_t flags : {0u, uint32_t(kCreateFileCompress), uint32_t(kCreateFileCompress | kCreateFileSingleUnit)}) {
        IOUnit* unit = nullptr;
        ASSERT_TRUE(KFileCreateFile(archive, "cut.bin", 100000, flags, &unit));
        const std::string half = MakeData(50000, 2);
        ASSERT_TRUE(KFileWriteFile(unit, half.data(), uint32_t(half.size())));
        // Only 50,000 of the announced 100,000 bytes have arrived, so closing the file here drops
        // it. The next round creates the same name without asking for a replacement, which works
        // only if no entry remained.
        IOUnit::Release(unit);
        IOUnit* read = nullptr;
        EXPECT_EQ(KFileOpenFileEx(archive, "cut.bin", 0, &read), kOpenFileFailed) << flags;
    }
    ASSERT_TRUE(KFileSetCompressionTypes(archive, 0, &none));
    const std::string data = MakeData(30000, 4);
    ASSERT_TRUE(AddFile(archive, "single.bin", data, kCreateFileCompress | kCreateFileSingleUnit));
    ASSERT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(ToolList("partial.ruz"), "single.bin\n");
    EXPECT_TRUE(ToolRead("partial.ruz", "single.bin") == data);
    // The single file, the list file and the attributes file; the three unfinished ones add no
    // blocks.
    EXPECT_EQ(HeaderAt("partial.ruz").blockTableCount, 3u);
}

TEST_F(ArchiveWriteTest, DeleteMarkersAndFileTimes)
{
    KFileArchive archive = CreateArchive("marks.ruz");
    ASSERT_TRUE(KFileCreateDeleteMarker(archive, "gone.txt"));
    // A marker takes up its name like a file does, so a second one is refused.
    EXPECT_FALSE(KFileCreateDeleteMarker(archive, "gone.txt"));
    IOUnit* unit = nullptr;
    ASSERT_TRUE(KFileCreateFile(archive, "timed.txt", 4, 0, &unit));
    // The time goes in while the file is still being written and must come back unchanged from the
    // attributes after reopening.
    EXPECT_TRUE(KFileSetFileTime(unit, 0x0123456789ABCDEFull));
    ASSERT_TRUE(KFileWriteFile(unit, "time", 4));
    IOUnit::Release(unit);
    ASSERT_TRUE(KFileCloseArchive(archive));

    ScopedArchive reopened;
    ASSERT_TRUE(KFileOpenArchive("C:\\marks.ruz", 0, 0, &reopened));
    // The search names no archive; the marker has to make it end in "not found" although the name
    // has an entry.
    EXPECT_EQ(KFileLocateFile(nullptr, "gone.txt", 0, nullptr), kLocateNotFound);
    ASSERT_EQ(KFileOpenFileEx(reopened, "timed.txt", 0, &unit), kOpenFileInArchive);
    EXPECT_EQ(IORuzakUnit::From(unit)->GetFileTime(), 0x0123456789ABCDEFull);
    IOUnit::Release(unit);
    const auto dump = ToolDump("marks.ruz");
    std::istringstream marker(dump.find("block 0")->second);
    uint64_t position, stored, size, flags;
    marker >> position >> stored >> size >> flags;
    // 0x80000000, which ordinary files carry as well, together with 0x02000000 for the marker. The
    // name stays in the list even so.
    EXPECT_EQ(flags, 0x82000000u);
    EXPECT_EQ(ToolList("marks.ruz"), "gone.txt\ntimed.txt\n");
}

TEST_F(ArchiveWriteTest, AnArchiveMadeElsewhereIsExtendedAndKeepsItsFiles)
{
    const std::string old = MakeData(20000, 11);
    // Three files in three stored forms, one for each fate: keep.bin stays untouched, drop.bin is
    // deleted and swap.bin is replaced.
    Create("ext.ruz", File("keep.bin", old, "zlib") + " " + File("drop.bin", old, "plain") + " " +
                          File("swap.bin", old, "single") + " --md5");
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\ext.ruz", 0, kOpenArchiveWritable, &archive));
    EXPECT_EQ(KFileDeleteFile(archive, "drop.bin", 0), kDeleteFileInArchive);
    const std::string fresh = MakeData(70000, 12);
    ASSERT_TRUE(AddFile(archive, "swap.bin", fresh, kCreateFileCompress | kCreateFileReplace));
    ASSERT_TRUE(AddFile(archive, "new\\one.bin", fresh, kCreateFileCompress));
    ASSERT_TRUE(KFileCloseArchive(archive));

    EXPECT_EQ(ToolList("ext.ruz"), "keep.bin\nnew\\one.bin\nswap.bin\n");
    EXPECT_TRUE(ToolRead("ext.ruz", "keep.bin") == old);
    EXPECT_TRUE(ToolRead("ext.ruz", "swap.bin") == fresh);
    EXPECT_TRUE(ToolRead("ext.ruz", "new\\one.bin") == fresh);
    // The exit status tells a missing file from an empty one, as the returned text could be empty
    // for both.
    int status = 0;
    ToolRead("ext.ruz", "drop.bin", &status);
    EXPECT_NE(status, 0);
    ScopedArchive reopened;
    ASSERT_TRUE(KFileOpenArchive("C:\\ext.ruz", 0, 0, &reopened));
    EXPECT_TRUE(ReaderFixture::Load(reopened, "keep.bin") == old);
    EXPECT_TRUE(ReaderFixture::Load(reopened, "swap.bin") == fresh);
    EXPECT_EQ(KFileLocateFile(reopened, "(signature)", 0, nullptr), kLocateNotFound);
}

} // namespace
} // namespace Tarnvale::WriterTest
