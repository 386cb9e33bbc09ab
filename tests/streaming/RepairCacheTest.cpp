// The repair cache: blocks kept in "Data/Repair.head" and "Data/Repair.data" of the base folder across
// runs (a run being an Initialize), head files written by other runs and damaged ones, the limit of new
// blocks per run; and the repair log beside them.
#include "support/TempFolder.h"

#include "system/error/ErrorState.h"
#include "system/hash/ByteOrder.h"
#include "system/log/Log.h"
#include "system/streaming/Repair.h"
#include "system/streaming/RepairCache.h"
#include "system/time/System.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace Tarnvale;
using TarnvaleTest::ReadHostFile;
using TarnvaleTest::WriteHostFile;

namespace {

// Adds blocks to RepairCache and looks them up by file digest and offset, comparing the results
// with the bytes on disk. The head file holds fixed-size records, each pointing at a span of the
// data file, and some tests write both files by hand to present a damaged or foreign state.
// Calling Initialize again makes the cache read the files anew, which shows what was really
// stored. The cache, the base directory and the error list are process-wide, so the fixture sets
// them up for each test and undoes them afterwards.
class RepairCacheFiles : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        std::filesystem::create_directories(Host("Game/Data"));
        System::OverrideBaseDirectory("C:\\Game\\");
        ErrorState::Get()->SetRecords(nullptr);
        // Runs after the base directory is set, because the cache looks for its files below it.
        RepairCache::Initialize();
    }

    void TearDown() override
    {
        RepairCache::Shutdown();
        System::OverrideBaseDirectory(nullptr);
        ErrorState::Get()->SetRecords(nullptr);
        DriveFixture::TearDown();
    }

    static Md5Digest Digest(uint8_t seed)
    {
        Md5Digest digest;
        std::memset(digest.bytes, seed, sizeof digest.bytes);
        return digest;
    }

    // The length goes in as the room in the buffer and comes out as the size of the block: "table"
    // turns 64 into 5. A block larger than the room is not cut short but reported as not found.
    static std::string Find(const Md5Digest& digest, int64_t offset, uint32_t room = 64)
    {
        std::string bytes(room, '\0');
        uint32_t length = room;
        if (!RepairCache::Find(digest, offset, bytes.data(), &length))
            return "<none>";
        bytes.resize(length);
        return bytes;
    }

    // False has two meanings: the block was refused by the limit and is lost, or it could not be
    // written and is held in memory.
    static bool Add(const Md5Digest& digest, int64_t offset, const std::string& bytes)
    {
        return RepairCache::AddBlock(digest, offset, bytes.data(), uint32_t(bytes.size()));
    }

    // Builds a head record byte by byte: digest at 0, block offset at 16, position in the data
    // file at 24 and length at 28, the numbers in little-endian order. It has to match the layout
    // the cache reads.
    static std::string Record(const Md5Digest& digest, int64_t offset, uint32_t dataOffset, uint32_t length)
    {
        std::string record(RepairCache::kRecordSize, '\0');
        auto* p = reinterpret_cast<uint8_t*>(record.data());
        std::memcpy(p, digest.bytes, 16);
        StoreLittleEndian64(p + 16, uint64_t(offset));
        StoreLittleEndian32(p + 24, dataOffset);
        StoreLittleEndian32(p + 28, length);
        return record;
    }
};

} // namespace

TEST_F(RepairCacheFiles, BlocksOfOneRunAreFoundByTheNextFromTheDataFile)
{
    EXPECT_TRUE(Add(Digest(1), 4096, "first block"));
    // Same digest, other offset; the next block has the same offset and another digest. Both parts
    // of the key count.
    EXPECT_TRUE(Add(Digest(1), -2, "table"));
    EXPECT_TRUE(Add(Digest(2), 4096, "other file"));
    EXPECT_EQ(Find(Digest(1), 4096), "first block");
    // Blocks are stored back to back in the order added: "table" starts at byte 11 and "other
    // file" at 16.
    EXPECT_EQ(ReadHostFile(Host("Game/Data/Repair.data")), "first blocktableother file");
    EXPECT_EQ(ReadHostFile(Host("Game/Data/Repair.head")).size(), 3 * RepairCache::kRecordSize);

    RepairCache::Initialize(); // the next run
    EXPECT_EQ(RepairCache::StoredCount(), 3u);
    EXPECT_EQ(Find(Digest(1), -2), "table");
    EXPECT_EQ(Find(Digest(2), 4096), "other file");
    EXPECT_EQ(Find(Digest(2), 4096, 5), "<none>"); // no room
    EXPECT_EQ(Find(Digest(2), 8192), "<none>");
    // The all-zero digest stands for no file and is never found, even when a record names it.
    EXPECT_TRUE(Add(Md5Digest{}, 0, "zero"));
    EXPECT_EQ(Find(Md5Digest{}, 0), "<none>");
}

TEST_F(RepairCacheFiles, HeadFilesOfOtherRunsAreReadAsFarAsTheyAreWhole)
{
    // Two runs wrote the same key; the first record read wins. The third record is cut short.
    WriteHostFile(Host("Game/Data/Repair.head"), Record(Digest(3), 0, 0, 4) + Record(Digest(3), 0, 4, 4) +
                                                     Record(Digest(4), 0, 8, 4).substr(0, 20));
    WriteHostFile(Host("Game/Data/Repair.data"), "AAAABBBB");
    RepairCache::Initialize();
    EXPECT_EQ(RepairCache::StoredCount(), 1u);
    EXPECT_EQ(Find(Digest(3), 0), "AAAA");
    EXPECT_EQ(Find(Digest(4), 0), "<none>");
    // A new block goes behind the data already in the file, not over the duplicate's bytes.
    EXPECT_TRUE(Add(Digest(5), 0, "CCCC"));
    EXPECT_EQ(ReadHostFile(Host("Game/Data/Repair.data")), "AAAABBBBCCCC");
    // The head file ended in a 20-byte fragment. The new record can be read back only if it starts
    // on a record boundary and not behind that fragment.
    RepairCache::Initialize();
    EXPECT_EQ(Find(Digest(5), 0), "CCCC");
}

TEST_F(RepairCacheFiles, ADataFileShorterThanItsRecordFailsTheLookupAndIsLogged)
{
    WriteHostFile(Host("Game/Data/Repair.head"), Record(Digest(6), 0, 2, 10));
    WriteHostFile(Host("Game/Data/Repair.data"), "short");
    RepairCache::Initialize();
    // The record asks for 10 bytes from offset 2, but the file has only 3 there. The lookup fails
    // as a whole and does not return the part it could read.
    EXPECT_EQ(Find(Digest(6), 0), "<none>");
    // The log file is closed before its text is read from the host side.
    if (Log::Lock(Log::kConfigDefault)) {
        Log::CloseIdleFiles(true);
        Log::Unlock();
    }
    const std::string log = ReadHostFile(Host("Game/Logs/Repair.log"));
    EXPECT_NE(log.find(" ERROR - Unable to read C:\\Game\\Data\\Repair.data -- offset 2, length 10.\n"), std::string::npos)
        << log;
}

TEST_F(RepairCacheFiles, TheHundredAndFirstNewBlockOfARunIsRefused)
{
    for (int block = 0; block < 100; ++block)
        ASSERT_TRUE(Add(Digest(7), block, "b" + std::to_string(block)));
    // Offsets 0 to 99 used up the limit. The refused block is not kept in memory either, while the
    // earlier ones can still be found.
    EXPECT_FALSE(Add(Digest(7), 100, "one too many"));
    ASSERT_NE(ErrorState::Get()->GetRecords(), nullptr);
    EXPECT_STREQ(ErrorState::Get()->GetRecords()->message, "Maximum New Repaired Blocks Exceeded");
    EXPECT_EQ(Find(Digest(7), 100), "<none>");
    EXPECT_EQ(Find(Digest(7), 99), "b99");
}

TEST_F(RepairCacheFiles, ABlockThatCannotBeWrittenIsKeptInMemoryAndWrittenWithTheNext)
{
    std::filesystem::remove_all(Host("Game/Data"));
    // A plain file under the folder's name keeps the cache from opening its files there.
    WriteHostFile(Host("Game/Data"), "a file where the folder should be");
    EXPECT_FALSE(Add(Digest(8), 0, "held"));
    EXPECT_EQ(RepairCache::PendingCount(), 1u);
    EXPECT_EQ(Find(Digest(8), 0), "held");
    std::filesystem::remove(Host("Game/Data"));
    std::filesystem::create_directories(Host("Game/Data"));
    EXPECT_TRUE(Add(Digest(9), 0, "next"));
    EXPECT_EQ(RepairCache::PendingCount(), 0u);
    // Reading the files anew shows that the held block reached the disk together with the next
    // one.
    RepairCache::Initialize();
    EXPECT_EQ(Find(Digest(8), 0), "held");
    EXPECT_EQ(Find(Digest(9), 0), "next");
}
