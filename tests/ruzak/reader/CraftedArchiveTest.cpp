// Damaged and crafted archives: each fails with a clear answer and never reads or writes out of bounds.
#include <gtest/gtest.h>

#include <functional>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "system/memory/StackedAllocator.h"
#include "packages/ruzak/KFile.h"
#include "system/error/ErrorState.h"
#include "system/string/String.h"
#include "ruzak/reader/ReaderFixture.h"

namespace Tarnvale::ReaderTest {
namespace {

// Writes an intact archive, changes chosen bytes or table fields on disk and then opens it through
// the normal calls to see how the damage is answered. The helpers share one content: the archive
// is built from it and the loaded bytes are compared with it. A test makes its archive first,
// since the changes go to the file it has just written, and makes a new one for each case so that
// damage does not add up. Depending on the damage, the answer is a message and an empty archive, a
// refused open, a failed read or a new file placed behind the real data.
class CraftedArchiveTest : public ReaderFixture {
protected:
    // An archive of one zlib-sectored file "s.bin" (block 0, ten 4096-byte sectors), one plain file
    // "p.txt" (block 1), its list file and attributes.
    std::string MakeArchive(const std::string& sectorOptions = "zlib")
    {
        return Create("a.ruz", File("s.bin", content_, sectorOptions) + " " + File("p.txt", "plain", "plain"));
    }

    // Opens the archive and loads "s.bin"; answers whether it loaded with the right bytes.
    bool LoadsIntact(const std::string& path, const char* name = "s.bin")
    {
        ScopedArchive archive;
        // A refused open counts as not loaded, so false alone does not tell whether the open, the
        // read or the comparison failed. The content compared is that of s.bin, whichever name is
        // passed.
        if (!KFileOpenArchive(path.c_str(), 0, 0, &archive))
            return false;
        bool ok = false;
        const std::string data = Load(archive, name, &ok);
        return ok && data == content_;
    }

    // Changes word `index` of block 0's sector offset table (stored unenciphered).
    void SetSectorEntry(uint32_t index, const std::function<uint32_t(uint32_t)>& change)
    {
        Tamper(Host("a.ruz"), [&](std::string& bytes, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
            // The table stands at the start of the file's stored data. For ten sectors, entries 0
            // to 10 bound the sectors and entry 11 ends the checksum table behind them.
            uint8_t* entry = reinterpret_cast<uint8_t*>(bytes.data()) + blocks[0].position + 4 * index;
            StoreLittleEndian32(entry, change(LoadLittleEndian32(entry)));
        });
    }

    const std::string content_ = MakeData(10 * 4096, 11);
};

TEST_F(CraftedArchiveTest, DamagedTablesOpenAsAnEmptyArchiveWithTheirMessage)
{
    const struct {
        const char* message;
        std::function<void(Ruzak::ArchiveHeader&)> change;
    } cases[] = {
        {"Unable to read archive hash table",
         [](Ruzak::ArchiveHeader& h) {
             // An empty table has no slot to search and no valid mask for a hash.
             h.hashTableCount = 0;
         }},
        {"Unable to read archive hash table",
         [](Ruzak::ArchiveHeader& h) {
             // This is still a power of two, but a table of this many slots is far larger than the
             // whole archive.
             h.hashTableCount = 0x10000000;
         }},
        {"Unable to read archive hash table",
         [](Ruzak::ArchiveHeader& h) {
             // Four times a power of two is one again, so the shape of the count gives no hint;
             // the table merely claims more than was written.
             h.hashTableCount *= 4;
         }},
        {"Unable to read archive hash table",
         [](Ruzak::ArchiveHeader& h) {
             h.hashTableCount -= 1; // not a power of two
         }},
        {"Unable to read archive block table",
         [](Ruzak::ArchiveHeader& h) {
             // Multiplied by the size of an entry in 32 bits, this count would wrap round to a
             // small number.
             h.blockTableCount = 0xFFFFFFFF;
         }},
        {"Unable to read archive block table",
         [](Ruzak::ArchiveHeader& h) {
             h.blockTableCount += 3;
         }},
        {"Unable to read extended block table",
         [](Ruzak::ArchiveHeader& h) {
             // One TiB lies far past the end of this small archive.
             h.extendedBlockTablePosition = uint64_t(1) << 40;
         }},
    };
    for (const auto& c : cases) {
        const std::string path = MakeArchive();
        Tamper(Host("a.ruz"),
               [&](std::string&, Ruzak::ArchiveHeader& header, std::vector<RawBlock>&) { c.change(header); });
        // The capture covers the open and the lookup and is compared as a whole, so a second
        // message from either would fail the test.
        testing::internal::CaptureStderr();
        ScopedArchive archive;
        // The open itself must succeed. The damage shows as the message and as a lookup that finds
        // nothing, not as a failed open.
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive)) << c.message;
        IOUnit* unit = nullptr;
        EXPECT_EQ(KFileOpenFileEx(archive, "p.txt", 0, &unit), kOpenFileFailed) << c.message;
        EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_NOT_FOUND));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, std::string(c.message) + ": \"C:\\a.ruz\"\n");
    }
}

TEST_F(CraftedArchiveTest, EntriesThatContradictTheTablesAreReportedAndNotFollowed)
{
    const struct {
        const char* message;
        uint32_t damage;
        std::function<void(Ruzak::ArchiveHeader&, std::vector<RawBlock>&)> change;
    } cases[] = {
        // The slots of p.txt and the special files now point past the block table.
        {"3 hash table entries name blocks past the block table and are ignored: \"C:\\a.ruz\"\n",
         Ruzak::kDamageStraySlots,
         [](Ruzak::ArchiveHeader& header, std::vector<RawBlock>&) {
             // Only block 0 stays in the table, so s.bin must still load.
             header.blockTableCount = 1;
         }},
        {"1 block table entries lie past the end of the archive: \"C:\\a.ruz\"\n", Ruzak::kDamageBlocksOutside,
         [](Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
             // Only the place of p.txt is wrong; its hash slot and the other blocks stay as they
             // were.
             blocks[1].position = 0x7FFFFF00u;
         }},
    };
    for (const auto& c : cases) {
        const std::string path = MakeArchive();
        Tamper(Host("a.ruz"), [&](std::string&, Ruzak::ArchiveHeader& header, std::vector<RawBlock>& blocks) {
            c.change(header, blocks);
        });
        testing::internal::CaptureStderr();
        // The undamaged file has to load from the same archive. This opens the archive once and
        // the code below opens it again, so the message is searched for in the output and not
        // compared with the whole of it.
        EXPECT_TRUE(LoadsIntact(path)) << c.message;
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
        IOUnit* unit = nullptr;
        EXPECT_EQ(KFileOpenFileEx(archive, "p.txt", 0, &unit), kOpenFileFailed) << c.message;
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        Ruzak::ScopedArchiveRef record(archive, false);
        // The comparison is for equality, so no other kind of damage may be recorded along with
        // the expected one.
        EXPECT_EQ(record->damage, c.damage) << c.message;
    }
}

// Fails every single allocation above 64 MiB: the process ends, as it does when memory runs out.
bool LimitAllocation(MemoryHandler* handler, MemoryRequest& request)
{
    // Only requests that can grow memory are limited. Others, and those of up to exactly 64 MiB,
    // go on to the next handler.
    const bool grows = request.operation == MemoryOperation::Allocate || request.operation == MemoryOperation::Reallocate;
    return !(grows && request.size > (uint64_t(64) << 20)) && Memory::PassOn(handler, request);
}
// The same function fills all five places and tells the requests apart by their operation.
constinit const MemoryHandler kAllocationLimit = {
    &kAllocationLimit, nullptr, {LimitAllocation, LimitAllocation, LimitAllocation, LimitAllocation, LimitAllocation}};

TEST_F(CraftedArchiveTest, AClaimPastTheArchivesEndSizesNoBufferAndPlacesNoWrite)
{
    // The list file's entry claims a 767 MB single-unit file stored 2 GiB away in a small archive, and
    // p.txt's plain bytes lie 1 GiB away.
    const std::string path = MakeArchive();
    Tamper(Host("a.ruz"), [](std::string&, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
        // Only the position of p.txt changes. If the end of the archive were taken from the
        // entries, new data would be placed 1 GiB into the file.
        blocks[1].position = 0x40000000u;
        // The fields are position, stored size, plain size and flags: 100 stored bytes claim to
        // unpack to 767,000,000, far over the allocation limit.
        blocks[2] = {0x7FFFFF00u, 100, 767000000u, 0x81000200u};
    });
    // Taken after the change, this is the number of bytes that are really in the file and the
    // limit for where new data may start.
    const auto size = TarnvaleTest::ReadHostFile(Host("a.ruz")).size();
    // In this style the child process runs the test again from its start, so it builds and changes
    // an archive of its own before it reaches the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells how far the child came: 2 if the archive did not open, 3 if the list
    // file opened in spite of its claim, 4 if the new file could not be made or written, 5 if it
    // was placed past the real end. Only 0 passes.
    EXPECT_EXIT(
        {
            Memory::PushHandler(&kAllocationLimit);
            // The child ends with _Exit: a capture of its standard error would leave its file behind.
            Ruzak::ArchiveHooks::SetMessageFunction([](const char*) {});
            ScopedArchive archive;
            if (!KFileOpenArchive(path.c_str(), 0, kOpenArchiveWritable, &archive))
                std::_Exit(2);
            IOUnit* unit = nullptr;
            if (KFileOpenFileEx(archive, "(listfile)", 0, &unit) != kOpenFileFailed) {
                char piece[16];
                KFileReadFile(piece, unit, sizeof piece);
                std::_Exit(3);
            }
            // New data goes behind the bytes that are really there, not behind the claim.
            if (!KFileCreateFile(archive, "new.txt", 5, 0, &unit) || !KFileWriteFile(unit, "fresh", 5))
                std::_Exit(4);
            const uint64_t placed = KFileGetFileOffset(unit);
            IOUnit::Release(unit);
            std::_Exit(placed <= size ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(CraftedArchiveTest, BadSectorTablesAndSectorsFailTheRead)
{
    // Each row replaces one word of the table. Sector i reaches from entry i to entry i + 1, so a
    // changed entry moves the end of one sector and the start of the next.
    const struct {
        const char* what;
        uint32_t entry;
        std::function<uint32_t(uint32_t)> change;
    } cases[] = {
        {"sector end not above its start", 1,
         [](uint32_t) {
             // The table has 12 entries of 4 bytes, so the first sector starts at 48 and this end
             // leaves it empty.
             return 48u;
         }},
        {"sector end before its start", 2,
         [](uint32_t) {
             // Offset 10 lies inside the table itself, before any sector data.
             return 10u;
         }},
        {"sector end past the stored data", 10,
         [](uint32_t) {
             // The largest positive 32-bit number: adding a position to it in signed arithmetic
             // could overflow.
             return 0x7FFFFFFFu;
         }},
        {"last sector end past the stored data", 10,
         [](uint32_t v) {
             return v + 100000;
         }},
        {"stored longer than plain", 1,
         [](uint32_t v) {
             // Sector 0 becomes longer than the 4096 bytes it decodes to, which a stored sector
             // must not be.
             return v + 4097;
         }},
        {"checksum table end before its start", 11,
         [](uint32_t v) {
             return v - 100;
         }},
        {"checksum table longer than the sectors", 11,
         [](uint32_t v) {
             return v + 100;
         }},
        {"sector moved by one byte", 3,
         [](uint32_t v) {
             // Sector 2 grows by one byte and sector 3 starts one byte late. The boundaries are
             // still in order and inside the data, so the fault can only show in the sectors' own
             // bytes.
             return v + 1;
         }},
    };
    for (const auto& c : cases) {
        const std::string path = MakeArchive();
        SetSectorEntry(c.entry, c.change);
        EXPECT_FALSE(LoadsIntact(path)) << c.what;
    }
    // A raw-stored sector table (level 0: every sector stored raw) lets a sector grow beyond its size.
    const std::string path = MakeArchive("zlib,level=0");
    // Sector 0 now claims 4097 stored bytes for 4096 plain ones. Copied as raw data, it would run
    // one byte past its place in the output.
    SetSectorEntry(1, [](uint32_t v) { return v + 1; });
    EXPECT_FALSE(LoadsIntact(path));
}

TEST_F(CraftedArchiveTest, ASectorChecksumMismatchFailsTheRead)
{
    const std::string path = MakeArchive();
    Tamper(Host("a.ruz"), [](std::string& bytes, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
        const uint8_t* table = reinterpret_cast<const uint8_t*>(bytes.data()) + blocks[0].position;
        // Entry 4 counts from the start of the stored data, so the block's position is added to
        // it. The table stays intact, and only the content of the sector is wrong.
        bytes[blocks[0].position + LoadLittleEndian32(table + 4 * 4) + 3] ^= 0x40; // inside sector 4
    });
    EXPECT_FALSE(LoadsIntact(path));
}

TEST_F(CraftedArchiveTest, AFailedReadNamesTheFileAndTheStreamingStoresPath)
{
    const std::string path = MakeArchive();
    SetSectorEntry(3, [](uint32_t v) { return v + 1; });
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    IOUnit* unit = nullptr;
    // The open must succeed, as the changed entry matters only when the sectors are read.
    ASSERT_EQ(KFileOpenFileEx(archive, "s.bin", 0, &unit), kOpenFileInArchive);
    // The hook changes the path in place, in a buffer taken to hold 260 characters. It is set
    // after the open, so it plays no part in finding the archive.
    Ruzak::ArchiveHooks::SetRedirectToPartFile([](char* path) { String::Append(path, ".part", 260); });
    std::string data(content_.size(), '\0');
    EXPECT_FALSE(KFileReadFile(data.data(), unit, uint32_t(data.size())));
    // The hook is removed before the checks, because a failing ASSERT would leave the test and
    // keep it set for later ones.
    Ruzak::ArchiveHooks::SetRedirectToPartFile(nullptr);
    const ErrorRecord* record = ErrorState::Get()->GetRecords();
    ASSERT_NE(record, nullptr);
    // The message joins the call, the file's name and the archive's path after the hook has
    // changed it, which explains the ".part" at its end.
    EXPECT_STREQ(record->message, "KFileReadFile - s.bin - C:\\a.ruz.part");
    EXPECT_EQ(record->domain, kErrorDomainArchive);
    IOUnit::Release(unit);
}

TEST_F(CraftedArchiveTest, EntriesOutsideTheFileFailCleanly)
{
    const struct {
        const char* what;
        std::function<void(RawBlock&)> change;
    } cases[] = {
        {"data past the end",
         [](RawBlock& b) {
             b.position = 0xFFFFFF00u;
         }},
        {"huge file size",
         [](RawBlock& b) {
             // Rounding this size up to sectors in 32 bits would wrap: adding 4095 leaves 4094,
             // which looks like a file of less than one sector.
             b.fileSize = 0xFFFFFFFFu;
         }},
        {"single unit stored longer than plain",
         [](RawBlock& b) {
             // The entry becomes a single unit of 100 plain bytes, while the stored size stays
             // that of ten compressed sectors.
             b.flags |= 0x01000000;
             b.fileSize = 100;
         }},
        {"single unit of 2 GiB",
         [](RawBlock& b) {
             b.flags |= 0x01000000;
             // 2 GiB is the first size that turns negative as a signed 32-bit number.
             b.fileSize = 0x80000000u;
         }},
        {"undecodable method",
         [](RawBlock& b) {
             // Sets the bits for imploded and for compressed data at once, and no reader can
             // decode the data as both.
             b.flags |= 0x0300;
         }},
        {"imploded",
         [](RawBlock& b) {
             // The zlib sectors are now declared imploded, so the decoder meets data in another
             // format.
             b.flags = (b.flags & ~0xFF00u) | 0x100;
         }},
    };
    for (const auto& c : cases) {
        const std::string path = MakeArchive();
        Tamper(Host("a.ruz"),
               [&](std::string&, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) { c.change(blocks[0]); });
        // Here it does not matter whether the open or the read refuses the entry; the case below
        // checks the open itself.
        EXPECT_FALSE(LoadsIntact(path)) << c.what;
    }
    // A single-unit file larger than the largest whole-file load is refused when it is opened.
    const std::string path = MakeArchive("single");
    Tamper(Host("a.ruz"), [&](std::string&, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
        // One byte over 1 GiB. The refusal has to come from the open, before a buffer for the
        // whole file is asked for.
        blocks[0].fileSize = 0x40000001u;
    });
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    IOUnit* unit = nullptr;
    EXPECT_EQ(KFileOpenFileEx(archive, "s.bin", 0, &unit), kOpenFileFailed);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_INVALID));
}

TEST_F(CraftedArchiveTest, EveryTruncationFailsOrReadsCleanly)
{
    MakeArchive();
    // The intact bytes are kept in memory, so each cut starts from the whole archive and not from
    // the one cut before.
    const std::string whole = TarnvaleTest::ReadHostFile(Host("a.ruz"));
    ASSERT_FALSE(whole.empty());
    testing::internal::CaptureStderr();
    // A step of 7 keeps the number of runs low, and being odd it still cuts at every offset within
    // a 4-byte word. Length 0 covers the empty file.
    for (size_t length = 0; length < whole.size(); length += 7) {
        WriteData("a.ruz", whole.substr(0, length));
        ScopedArchive archive;
        // Refusing a cut archive is a good answer, so the loop just goes on with the next length.
        if (!KFileOpenArchive("C:\\a.ruz", 0, 0, &archive))
            continue;
        bool ok = false;
        // The loads are not compared with anything, since a cut near the end may leave some files
        // whole. The test asks only that each load comes back.
        for (const char* name : {"s.bin", "p.txt", "(listfile)", "(attributes)"})
            Load(archive, name, &ok);
    }
    // The messages differ with the length of the cut, so they are taken off the output and
    // dropped.
    testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace Tarnvale::ReaderTest
