// Headers and tables exchanged with the independent Python tool in both directions: the library
// decodes what the tool writes, and the tool reads what the library's encoders write.
#include "packages/ruzak/format/Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ruzak/RuzFix.h"
#include "system/hash/Checksum.h"
#include "packages/ruzak/codec/System_KComp.h"
#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/FileFlags.h"
#include "packages/ruzak/format/Header.h"

namespace Tarnvale::Ruzak {
namespace {

using TestTools::RunRuzFix;
using TestTools::ScratchFolder;

// The tool's "dump" output: each line a key and numbers; hash and block lines keep their order.
struct Dump {
    // Holds the first number of each other line under its key. A key that occurs twice keeps the
    // later value.
    std::map<std::string, uint64_t> fields;
    // A hash row is the slot number, both name checks, locale, platform and block index. A block
    // row is the entry number, position, stored size, file size and flags.
    std::vector<std::vector<uint64_t>> hash, block;
};

Dump ParseDump(const std::string& text)
{
    Dump dump;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<uint64_t> values;
        // Stops at the first word that is not a number, so a line of text leaves the list empty
        // and adds no field.
        for (uint64_t v; words >> v;)
            values.push_back(v);
        if (key == "hash") {
            dump.hash.push_back(values);
        } else if (key == "block") {
            dump.block.push_back(values);
        } else if (!values.empty()) {
            dump.fields[key] = values[0];
            // This line carries two numbers, the position of the user data and its size. The size
            // gets a key of its own, since a field holds one value.
            if (key == "user_data")
                dump.fields["user_data_size"] = values[1];
        }
    }
    return dump;
}

Dump DumpArchive(const std::string& path)
{
    int status = 0;
    const std::string text = RunRuzFix("dump " + path, &status);
    // An ASSERT cannot be used in a function that returns a value. After a failure the caller goes
    // on with whatever was parsed, and a missing field then shows up when it is looked up.
    EXPECT_EQ(status, 0) << text;
    return ParseDump(text);
}

// Gathers what DecodeAt produces. Block positions in it count from the start of the host file, not
// from the archive header.
struct DecodedArchive {
    ArchiveHeader header;
    uint64_t end = 0;
    std::vector<HashEntry> slots;
    std::vector<FileEntry> blocks;
};

// Decodes the header at `offset` and the tables it names with the library's codecs.
::testing::AssertionResult DecodeAt(std::vector<uint8_t> image, uint64_t offset, DecodedArchive& out)
{
    // This check must come first, because the next line subtracts the offset from the image size,
    // and the difference would wrap if the image were shorter. It asks for 44 bytes in version 0
    // too, which both the tool and ImageBuilder leave free.
    if (offset + kHeaderSizeV1 > image.size())
        return ::testing::AssertionFailure() << "no room for a header";
    if (!DecodeArchiveHeader(image.data() + offset, image.size() - offset, out.header))
        return ::testing::AssertionFailure() << "header not decoded";
    // Acceptance has to precede the table reads. It refuses a hash or block table that starts at
    // or past the end of the image, so the remaining lengths computed below cannot wrap.
    if (!AcceptArchiveHeader(out.header, offset, image.size(), out.end))
        return ::testing::AssertionFailure() << "header not accepted";
    const uint64_t hashAt = offset + out.header.HashTablePosition();
    const uint64_t blockAt = offset + out.header.BlockTablePosition();
    if (!DecodeHashTable(image.data() + hashAt, image.size() - hashAt, out.header.hashTableCount, out.slots))
        return ::testing::AssertionFailure() << "hash table not decoded";
    // The decoder takes the header's offset because the table stores positions relative to it,
    // while the entries it returns count from the start of the image.
    if (!DecodeBlockTable(
            image.data() + blockAt, image.size() - blockAt, out.header.blockTableCount, offset, out.blocks))
        return ::testing::AssertionFailure() << "block table not decoded";
    // Position 0 means there is no extended table. The step comes last because it adds the high
    // position bits to entries that the block table has already filled.
    if (out.header.extendedBlockTablePosition != 0) {
        const uint64_t extAt = offset + out.header.extendedBlockTablePosition;
        if (!ApplyExtendedBlockTable(image.data() + extAt, image.size() - extAt, out.blocks))
            return ::testing::AssertionFailure() << "extended table not applied";
    }
    return ::testing::AssertionSuccess();
}

// Compares a decoded archive with the tool's dump of the same file. Looking a field up with at()
// throws if the dump lacks it, so a line missing from the dump fails the test instead of passing
// as 0.
void ExpectSameAsDump(const DecodedArchive& a, const Dump& d)
{
    const ArchiveHeader& h = a.header;
    const std::map<std::string, uint64_t>& f = d.fields;
    EXPECT_EQ(a.end, f.at("archive_end"));
    EXPECT_EQ(h.magic, f.at("magic"));
    EXPECT_EQ(h.headerSize, f.at("header_size"));
    EXPECT_EQ(h.archiveSize, f.at("archive_size"));
    EXPECT_EQ(h.formatVersion, f.at("format_version"));
    EXPECT_EQ(h.sectorSizeShift, f.at("sector_size_shift"));
    EXPECT_EQ(h.hashTablePosition, f.at("hash_table_position"));
    EXPECT_EQ(h.blockTablePosition, f.at("block_table_position"));
    EXPECT_EQ(h.hashTableCount, f.at("hash_table_count"));
    EXPECT_EQ(h.blockTableCount, f.at("block_table_count"));
    EXPECT_EQ(h.extendedBlockTablePosition, f.at("extended_block_table_position"));
    EXPECT_EQ(h.hashTablePositionHigh, f.at("hash_table_position_high"));
    EXPECT_EQ(h.blockTablePositionHigh, f.at("block_table_position_high"));
    uint32_t sectorSize = 0;
    ASSERT_TRUE(SectorSizeFromShift(h.sectorSizeShift, sectorSize));
    EXPECT_EQ(sectorSize, f.at("sector_size"));
    // The counts must match before the loop, which uses the same index in both lists. The block
    // list below follows the same rule.
    ASSERT_EQ(a.slots.size(), d.hash.size());
    for (size_t i = 0; i < a.slots.size(); ++i) {
        const HashEntry& s = a.slots[i];
        // The order of these values must follow the columns the tool prints, starting with the
        // slot number.
        EXPECT_EQ((std::vector<uint64_t> {i, s.nameCheckA, s.nameCheckB, s.locale, s.platform, s.blockIndex}),
            d.hash[i]);
        // The dump has no column for this byte, so it is checked on its own. The decoder is
        // expected to give 0 for used and empty slots alike.
        EXPECT_EQ(s.reserved, 0);
    }
    ASSERT_EQ(a.blocks.size(), d.block.size());
    for (size_t i = 0; i < a.blocks.size(); ++i) {
        const FileEntry& b = a.blocks[i];
        EXPECT_EQ((std::vector<uint64_t> {i, b.position, b.storedSize, b.fileSize, b.flags}), d.block[i]);
    }
}

// The slot of `name` by the format's probe rule: from its home slot up to the first empty one.
int FindSlot(const std::vector<HashEntry>& slots, const char* name)
{
    const size_t count = slots.size();
    // The mask replaces a remainder, so the slot count must be a power of two: with 8 slots, the
    // low three bits of the hash pick the home slot. With an empty table the loop below does not
    // run and the result is -1.
    const size_t home = HashFileName(name, kHashHomeSlot) & (count - 1);
    for (size_t step = 0; step < count; ++step) {
        const size_t i = (home + step) % count;
        // A name is placed in the first empty slot from its home, so it cannot lie beyond one. The
        // loop bound ends the search in a table without empty slots.
        if (slots[i].blockIndex == kHashSlotEmpty)
            break;
        // A slot that is neither empty nor names a file is passed over without ending the search,
        // since a wanted name may lie behind it. The slot holds no name, so both check values must
        // agree.
        if (slots[i].NamesFile() && slots[i].nameCheckA == HashFileName(name, kHashNameCheckA)
            && slots[i].nameCheckB == HashFileName(name, kHashNameCheckB))
            return int(i);
    }
    return -1;
}

TEST(ArchiveTables, LibraryDecodesWhatTheToolWrites)
{
    struct Case {
        const char* what;
        const char* options;
        // Expected header position, always a multiple of 512. 4100 bytes of host data push it to
        // 4608. In the combined case, 700 bytes put the user-data header at 1024, and 600 + 12
        // bytes behind that need another 1024.
        uint64_t headerOffset;
    } cases[] = {
        {"version 1 at 0", "--version 1", 0},
        {"version 0 at 0", "--version 0 --sector-size 512", 0},
        {"behind 100 bytes of user data", "--user-data-size 100", 512},
        {"behind 501 bytes of user data", "--user-data-size 501 --version 0", 1024},
        {"after 4100 bytes of host data", "--host-prefix-size 4100", 4608},
        {"host data and user data", "--host-prefix-size 700 --user-data-size 600", 1024 + 1024},
        {"forced extended table", "--extended --hash-count 64", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const std::string path = scratch / "a.ruz";
        int status = 0;
        // The files give the tables different flags: plain, compressed, and enciphered as a single
        // unit. The plain one comes first, so its data starts right behind the header. The quotes
        // keep the semicolons from ending the shell command.
        const std::string out = RunRuzFix(std::string("create ") + path + " " + c.options
                + " --text 'Dir/One.txt=hello;plain' --text 'two=" + std::string(3000, 'x')
                + ";zlib' --text 'three=abcdefgh;single,encrypt' --marker gone",
            &status);
        ASSERT_EQ(status, 0) << out;
        const std::vector<uint8_t> image = TestTools::ReadBytes(path);
        const Dump dump = DumpArchive(path);
        ASSERT_EQ(dump.fields.at("header_offset"), c.headerOffset);
        DecodedArchive decoded;
        ASSERT_TRUE(DecodeAt(image, c.headerOffset, decoded));
        ExpectSameAsDump(decoded, dump);

        if (dump.fields.count("user_data")) {
            UserDataHeader user;
            // The dump gives the position of the user data itself, and its header lies 12 bytes
            // before. With host data and user data that is 1036 - 12 = 1024, and the archive
            // offset stored there counts from this header, not from the file's start.
            const uint64_t at = dump.fields.at("user_data") - kUserDataHeaderSize;
            ASSERT_TRUE(DecodeUserDataHeader(image.data() + at, image.size() - at, user));
            EXPECT_EQ(at + user.archiveOffset, c.headerOffset);
            EXPECT_EQ(user.userDataSize, dump.fields.at("user_data_size"));
            // Checks that the tool and the library place an archive behind user data by the same
            // rule.
            EXPECT_EQ(c.headerOffset, at + ArchiveOffsetForUserData(user.userDataSize));
        }

        // The plain file is found by the probe rule and its bytes lie at its block position.
        const int slot = FindSlot(decoded.slots, "dir\\one.TXT");
        // The file was added as "Dir/One.txt", so finding it under another case and separator
        // shows that the stored hashes fold both. A negative result must stop the test before it
        // is used as an index.
        ASSERT_GE(slot, 0);
        const FileEntry& one = decoded.blocks[decoded.slots[slot].blockIndex];
        EXPECT_EQ(GetStoredForm(one.flags), StoredForm::Plain);
        ASSERT_EQ(one.fileSize, 5u);
        EXPECT_EQ(std::memcmp(image.data() + one.position, "hello", 5), 0);
        // This holds for the version 0 cases too: the tool leaves 44 bytes free even when the
        // header takes 32.
        EXPECT_EQ(one.position, c.headerOffset + kHeaderSizeV1);  // data starts 44 bytes after H
        // The command names neither of these files; the tool adds both by itself.
        EXPECT_GE(FindSlot(decoded.slots, "(listfile)"), 0);
        EXPECT_GE(FindSlot(decoded.slots, "(attributes)"), 0);
        EXPECT_LT(FindSlot(decoded.slots, "absent"), 0);
    }
}

// Composes a whole archive of plain files with the library's encoders.
struct ImageBuilder {
    uint16_t version = 1;
    uint32_t userDataSize = 0;
    // Must be a power of two for the mask in Build, and at least the number of files plus one for
    // the list file. In a full table the search for an empty slot would never end.
    uint32_t hashCount = 8;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<FileEntry> extraBlocks;  // entries that name no stored data (positions only)

    // Lays the image out as user data, header space, file data, hash table, block table and, if
    // needed, the extended table. The header is encoded last, because its positions, counts and
    // size are known only then.
    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> image;
        uint64_t h = 0;
        if (userDataSize) {
            h = ArchiveOffsetForUserData(userDataSize);
            // The filler stands in for user data and for the gap up to the archive. The header
            // written next replaces the first 12 bytes.
            image.resize(h, 0x33);
            EncodeUserDataHeader({userDataSize, uint32_t(h)}, image.data());
        }
        // Reserves 44 bytes whatever the version, so file data starts at the same place and
        // DecodeAt finds the room it asks for.
        image.resize(h + kHeaderSizeV1, 0);
        std::vector<FileEntry> blocks;
        // The probing below relies on a default entry counting as empty.
        std::vector<HashEntry> slots(hashCount);
        std::string listfile;
        auto add = [&](const std::string& name, const std::string& data) {
            FileEntry entry;
            // Taken before the data is appended, so it is where the data will start, counted from
            // the beginning of the image. The encoders get h to make it relative.
            entry.position = image.size();
            entry.storedSize = entry.fileSize = uint32_t(data.size());
            entry.flags = kFileExists;
            image.insert(image.end(), data.begin(), data.end());
            // Follows the same probe order as FindSlot, from the home slot upwards and round to
            // slot 0. A different order here would hide names from the lookup.
            size_t i = HashFileName(name.c_str(), kHashHomeSlot) & (hashCount - 1);
            while (slots[i].blockIndex != kHashSlotEmpty)
                i = (i + 1) % hashCount;
            slots[i].nameCheckA = HashFileName(name.c_str(), kHashNameCheckA);
            slots[i].nameCheckB = HashFileName(name.c_str(), kHashNameCheckB);
            slots[i].locale = 0;
            slots[i].platform = 0;
            slots[i].reserved = 0x77;  // written as 0 whatever the slot held
            // The index must be taken before the entry is appended, while the list's size still
            // equals the position the entry will get.
            slots[i].blockIndex = uint32_t(blocks.size());
            blocks.push_back(entry);
        };
        for (const auto& [name, data] : files) {
            add(name, data);
            listfile += name + "\r\n";
        }
        // Added after the loop, when the list is complete. It therefore does not name itself, and
        // the tool's listing shows just the given files.
        add("(listfile)", listfile);
        // These entries get no hash slot and come last. With one file, the file is entry 0, the
        // list file is 1, and the extras start at 2.
        blocks.insert(blocks.end(), extraBlocks.begin(), extraBlocks.end());

        ArchiveHeader header;
        header.magic = kArchiveMagic;
        header.headerSize = HeaderLengthForVersion(version);
        header.formatVersion = version;
        header.sectorSizeShift = SectorShiftFor(4096);
        header.hashTableCount = hashCount;
        header.blockTableCount = uint32_t(blocks.size());
        // The position is read from the image size before the resize and made relative to the
        // header by subtracting h. The other two tables are placed in the same way.
        header.SetHashTablePosition(image.size() - h);
        image.resize(image.size() + slots.size() * kTableEntrySize);
        // The address is formed after the resize, since growing the vector may move its bytes and
        // leave an earlier pointer dangling.
        EncodeHashTable(slots, image.data() + h + header.HashTablePosition());
        header.SetBlockTablePosition(image.size() - h);
        EXPECT_TRUE(BlockPositionsFit(blocks, h));
        image.resize(image.size() + blocks.size() * kTableEntrySize);
        EncodeBlockTable(blocks, h, image.data() + h + header.BlockTablePosition());
        // The table is written only if a position needs more than 32 bits and the header has a
        // field for it. Otherwise its position stays 0, which readers take as no table.
        if (version >= 1 && NeedsExtendedBlockTable(blocks, h)) {
            header.extendedBlockTablePosition = image.size() - h;
            image.resize(image.size() + blocks.size() * kExtendedEntrySize);
            EncodeExtendedBlockTable(blocks, h, image.data() + h + header.extendedBlockTablePosition);
        }
        // Counts from the archive header to the end of the last table, so user data in front is
        // left out.
        header.archiveSize = uint32_t(image.size() - h);
        EncodeArchiveHeader(header, image.data() + h);
        return image;
    }
};

TEST(ArchiveTables, ToolReadsWhatTheLibraryWrites)
{
    struct Case {
        const char* what;
        uint16_t version;
        uint32_t userDataSize;
    } cases[] = {{"version 1", 1, 0}, {"version 0", 0, 0}, {"behind user data", 1, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder builder;
        builder.version = c.version;
        builder.userDataSize = c.userDataSize;
        // Includes an empty file, which gets an entry and a slot but adds no bytes, so the next
        // file starts at the same position.
        builder.files = {{"a.txt", "alpha"}, {"Sub\\b.txt", std::string(700, 'b')}, {"c", ""}};
        ScratchFolder scratch;
        const std::string path = scratch / "lib.ruz";
        TestTools::WriteBytes(path, builder.Build());

        int status = 0;
        // The names come back in the order in which they were added, in their original spelling,
        // because the tool can take them from the list file but not from the hashes.
        EXPECT_EQ(RunRuzFix("list " + path, &status), "a.txt\nSub\\b.txt\nc\n");
        EXPECT_EQ(status, 0);
        // Asks for "Sub\b.txt" in another case and with the other separator, so the tool must find
        // it through the hashes the library wrote.
        RunRuzFix("extract " + path + " sub/B.TXT " + (scratch / "b.out"), &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(TestTools::ReadBytes(scratch / "b.out"), std::vector<uint8_t>(700, 'b'));

        const Dump dump = DumpArchive(path);
        EXPECT_EQ(dump.fields.at("header_offset"), c.userDataSize ? 1024u : 0u);
        for (const std::vector<uint64_t>& slot : dump.hash) {
            // Column 5 is the block index, since column 0 holds the slot number. Used slots are
            // skipped.
            if (slot[5] != kHashSlotEmpty)
                continue;
            // Empty slots are written as 16 bytes of 0xFF.
            EXPECT_EQ((std::vector<uint64_t> {slot[1], slot[2], slot[3], slot[4]}),
                (std::vector<uint64_t> {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF}));
        }
    }
}

TEST(ArchiveTables, ExtendedTableCarriesPositionBitsAboveFourGiB)
{
    ImageBuilder builder;
    builder.files = {{"a.txt", "alpha"}};
    FileEntry far;
    far.position = uint64_t(1) << 32;  // relative 4 GiB: low part 0, extended value 1
    far.flags = kFileExists;
    FileEntry farther = far;
    // Splits into 0x12345678 for the block table and 0xABCD for the extended table, so both halves
    // hold something to lose.
    farther.position = 0x0000ABCD12345678ull;
    builder.extraBlocks = {far, farther};
    const std::vector<uint8_t> image = builder.Build();

    DecodedArchive decoded;
    ASSERT_TRUE(DecodeAt(image, 0, decoded));
    ASSERT_NE(decoded.header.extendedBlockTablePosition, 0u);
    const uint8_t* ext = image.data() + decoded.header.extendedBlockTablePosition;
    // Extended entries are 16 bits each and parallel to the block table, so entries 2 and 3, the
    // two far ones, lie at bytes 4 and 6.
    EXPECT_EQ(LoadLittleEndian16(ext + 2 * 2), 1u);
    EXPECT_EQ(LoadLittleEndian16(ext + 3 * 2), 0xABCDu);
    EXPECT_EQ(decoded.blocks[2].position, uint64_t(1) << 32);
    EXPECT_EQ(decoded.blocks[3].position, 0x0000ABCD12345678ull);

    ScratchFolder scratch;
    TestTools::WriteBytes(scratch / "far.ruz", image);
    const Dump dump = DumpArchive(scratch / "far.ruz");
    ExpectSameAsDump(decoded, dump);

    // A version 0 archive has no room for the extended table; positions beyond 48 bits do not fit.
    builder.version = 0;
    ASSERT_TRUE(DecodeAt(builder.Build(), 0, decoded));
    EXPECT_EQ(decoded.header.extendedBlockTablePosition, 0u);
    // Without the extended table the low 32 bits are what remains, and for 4 GiB those are 0.
    EXPECT_EQ(decoded.blocks[2].position, 0u);
    far.position = uint64_t(1) << 48;
    // 32 low bits and 16 high bits reach 2^48 - 1, so 2^48 is the first relative position that
    // does not fit.
    EXPECT_FALSE(BlockPositionsFit({far}, 0));
    EXPECT_FALSE(BlockPositionsFit({far}, uint64_t(1) << 49));  // before the header
}

// Every truncation of an archive, down to nothing, is refused cleanly: by the header rules while a
// table start is cut off, by the table decoders while a table is cut short.
TEST(ArchiveTables, EveryTruncationIsRefused)
{
    ImageBuilder builder;
    // 20 + 12 bytes fit the first 512, which is the offset passed to DecodeAt below.
    builder.userDataSize = 20;
    builder.files = {{"a.txt", "alpha"}, {"b", std::string(100, 'b')}};
    const std::vector<uint8_t> image = builder.Build();
    DecodedArchive decoded;
    // The whole image must decode first, or the refusals below would say nothing about the cuts.
    ASSERT_TRUE(DecodeAt(image, 512, decoded));
    // The block table is the last thing in this image, so losing a single byte already cuts it
    // short. If Build appended anything behind the tables, the longest cuts would decode and this
    // loop would fail.
    for (size_t size = 0; size < image.size(); ++size) {
        const std::vector<uint8_t> cut(image.begin(), image.begin() + ptrdiff_t(size));
        EXPECT_FALSE(DecodeAt(cut, 512, decoded)) << size;
    }
}

TEST(ArchiveTables, ShortBuffersAreRefused)
{
    // 47 bytes are one short of three 16-byte entries but enough for two, which need 32. The count
    // asked for decides, not the buffer alone.
    std::vector<uint8_t> bytes(16 * 3 - 1);
    std::vector<HashEntry> slots;
    std::vector<FileEntry> blocks(3);
    EXPECT_FALSE(DecodeHashTable(bytes.data(), bytes.size(), 3, slots));
    EXPECT_FALSE(DecodeBlockTable(bytes.data(), bytes.size(), 3, 0, blocks));
    // Three extended entries need 6 bytes, so 5 are refused.
    EXPECT_FALSE(ApplyExtendedBlockTable(bytes.data(), 5, blocks));
    EXPECT_TRUE(DecodeHashTable(bytes.data(), bytes.size(), 2, slots));
    EXPECT_EQ(slots.size(), 2u);
}

// The stored form of an enciphered sectored file: the offset table under (key - 1), sector i
// under (key + i), trailing bytes of a sector plain.
TEST(StoredForms, EncipheredSectorsAgreeWithTheTool)
{
    ScratchFolder scratch;
    const std::string path = scratch / "enc.ruz";
    std::string data;
    // The pattern repeats every 23 bytes, which does not divide 512, so each sector starts at
    // another letter and sectors read in the wrong order would show in the final comparison.
    for (int i = 0; i < 1500; ++i)
        data += char('a' + i % 23);
    int status = 0;
    RunRuzFix(
        "create " + path + " --version 1 --sector-size 512 --text 'dir/secret.bin=" + data + ";plain,poskey'",
        &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> image = TestTools::ReadBytes(path);
    DecodedArchive decoded;
    ASSERT_TRUE(DecodeAt(image, 0, decoded));
    const int slot = FindSlot(decoded.slots, "DIR/secret.bin");
    ASSERT_GE(slot, 0);
    const FileEntry& entry = decoded.blocks[decoded.slots[slot].blockIndex];
    ASSERT_EQ(GetStoredForm(entry.flags), StoredForm::Sectored);
    ASSERT_TRUE(IsEncrypted(entry.flags));
    // The key depends on the file's position and size as well as its bare name, so it has to be
    // computed from the decoded entry. The folder and the separator do not matter.
    const uint32_t key = FileKey("dir\\secret.bin", entry.flags, entry.position, entry.fileSize);

    const uint32_t sectors = SectorCount(entry.fileSize, 512);
    ASSERT_EQ(sectors, 3u);
    uint8_t* stored = image.data() + entry.position;
    // The table has an offset for each sector, one for the end of the last, and one more: 5
    // offsets or 20 bytes for 3 sectors. The first offset must also be 20, since the data follows
    // the table directly.
    const size_t tableBytes = (sectors + 2) * 4;
    // The table has to be deciphered before the loop, which takes the bounds of each sector from
    // it. A wrong key would show at once in the first offset.
    DecryptBlock(stored, tableBytes, SectorTableKey(key));
    EXPECT_EQ(LoadLittleEndian32(stored), tableBytes);
    std::string plain;
    for (uint32_t i = 0; i < sectors; ++i) {
        const uint32_t begin = LoadLittleEndian32(stored + 4 * i),
                       end = LoadLittleEndian32(stored + 4 * (i + 1));
        // Stops the test if an offset points past the file's stored bytes, before the range is
        // deciphered in place.
        ASSERT_LE(end, entry.storedSize);
        DecryptBlock(stored + begin, end - begin, SectorKey(key, i));
        plain.append(reinterpret_cast<const char*>(stored + begin), end - begin);
    }
    EXPECT_EQ(plain, data);
}

}  // namespace
}  // namespace Tarnvale::Ruzak

namespace Tarnvale::Ruzak {
namespace {

// A compressed sectored file of the tool decodes with the library's compression dispatcher, and its
// checksum table (stored through the sparse coder) holds the library's sector checksums: Adler-32
// from 0 over each stored sector, 0 written as 0xFFFFFFFF.
TEST(StoredForms, CompressedSectorsAndChecksumsAgreeWithTheLibraryCodecs)
{
    TestTools::ScratchFolder scratch;
    const std::string path = scratch / "zlib.ruz";
    std::string data;
    // The text uses four letters, so its sectors compress well. 3000 bytes make sectors of 1024,
    // 1024 and 952.
    for (int i = 0; i < 3000; ++i)
        data += char(i % 7 == 0 ? 'x' : 'a' + (i * i) % 5);
    int status = 0;
    RunRuzFix("create " + path + " --sector-size 1024 --text 'file=" + data + ";zlib'", &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> image = TestTools::ReadBytes(path);
    DecodedArchive decoded;
    ASSERT_TRUE(DecodeAt(image, 0, decoded));
    const int slot = FindSlot(decoded.slots, "file");
    ASSERT_GE(slot, 0);
    const FileEntry& entry = decoded.blocks[decoded.slots[slot].blockIndex];
    // The command asks for compression alone; the tool adds the checksum flag by itself.
    // Encryption must be absent, because the offsets below are read without deciphering.
    ASSERT_EQ(entry.flags, kFileExists | kFileCompress | kFileSectorChecksums);

    const uint32_t sectors = SectorCount(entry.fileSize, 1024);
    ASSERT_EQ(sectors, 3u);
    const uint8_t* stored = image.data() + entry.position;
    // Three sector starts, then the end of the last sector, where the checksum table begins, then
    // the end of that table. Five offsets take 20 bytes, so the first sector starts at 20.
    uint32_t offsets[5];
    for (uint32_t i = 0; i < 5; ++i)
        offsets[i] = LoadLittleEndian32(stored + 4 * i);
    ASSERT_EQ(offsets[0], 20u);
    ASSERT_GT(offsets[4], offsets[3]);  // a checksum table follows the last sector

    uint32_t checksums[3];
    // Passes the room in the output buffer in and the number of bytes produced out. Three
    // checksums of 4 bytes must come to exactly 12.
    uint32_t length = sizeof checksums;
    ASSERT_TRUE(System_KComp::Decompress(
        stored + offsets[3], offsets[4] - offsets[3], reinterpret_cast<uint8_t*>(checksums), &length));
    ASSERT_EQ(length, sizeof checksums);
    std::string plain;
    for (uint32_t i = 0; i < sectors; ++i) {
        const uint8_t* piece = stored + offsets[i];
        const uint32_t pieceLength = offsets[i + 1] - offsets[i];
        // The sum covers the stored, still compressed bytes, so it can be checked before anything
        // is decompressed.
        uint32_t sum = Adler32(piece, pieceLength);
        if (sum == 0)
            sum = 0xFFFFFFFF;
        // The table was decompressed as raw bytes into the array, so each value is read as
        // little-endian. Comparing the array element directly would depend on the machine's byte
        // order.
        EXPECT_EQ(sum, LoadLittleEndian32(reinterpret_cast<const uint8_t*>(&checksums[i])));
        std::vector<uint8_t> out(1024);
        // The last sector is shorter: 3000 - 2048 = 952. The call replaces this value with the
        // length produced, and the next line appends just that much of the 1024-byte buffer.
        uint32_t produced = std::min<uint32_t>(1024, entry.fileSize - i * 1024);
        ASSERT_TRUE(System_KComp::Decompress(piece, pieceLength, out.data(), &produced));
        plain.append(reinterpret_cast<const char*>(out.data()), produced);
    }
    EXPECT_EQ(plain, data);
}

}  // namespace
}  // namespace Tarnvale::Ruzak
