// The hash table probe over in-memory tables.
#include <gtest/gtest.h>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/FileLookup.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/FileFlags.h"

namespace Tarnvale::Ruzak {
namespace {

// Checks which slot index FindHashEntry answers for a name, using an eight-slot hash table and a
// four-entry block table filled by hand. Slots are placed relative to a name's home slot, so the
// cases hold whatever value the hash gives. Each test arranges slots on the archive that SetUp
// creates and TearDown releases, then probes it.
constexpr uint32_t kDeleted = kHashSlotDeleted;

class FileLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        archive_ = Archive::Create(0, 0, "probe");
        archive_->tablesLoaded = true;
        // A default entry has to count as empty, since Fill and the tests that end at an untouched
        // slot rely on it.
        archive_->hashTable.assign(8, HashEntry{});
        archive_->blockTable.assign(4, FileEntry{});
        for (FileEntry& entry : archive_->blockTable)
            entry.flags = kFileExists;
    }
    void TearDown() override { ReleaseArchivePtr(archive_); }

    // The slot `offset` places after the home slot of `name`.
    HashEntry& Slot(const char* name, uint32_t offset)
    {
        // The mask wraps within eight slots: home 5 with offset 7 gives 12 & 7 = 4.
        return archive_->hashTable[(HashFileName(name, kHashHomeSlot) + offset) & 7];
    }
    int64_t Home(const char* name) const { return HashFileName(name, kHashHomeSlot) & 7; }
    void Name(HashEntry& slot, const char* name, uint32_t block, uint16_t locale = 0)
    {
        slot = {HashFileName(name, kHashNameCheckA), HashFileName(name, kHashNameCheckB), locale, 0, 0, block};
    }
    // Takes only the empty slots, so named ones stay and nothing is left to stop a walk early.
    void Fill(uint32_t blockIndex)
    {
        for (HashEntry& slot : archive_->hashTable)
            if (slot.blockIndex == kHashSlotEmpty)
                slot = {1, 2, 0, 0, 0, blockIndex};
    }

    Archive* archive_ = nullptr;
};

TEST_F(FileLookupTest, DeletedSlotsAndOtherNamesDoNotStopTheProbe)
{
    Slot("x.txt", 0).blockIndex = kDeleted;
    Name(Slot("x.txt", 1), "other", 1);
    Name(Slot("x.txt", 2), "x.txt", 2);
    // Starts true so that the check below proves the probe cleared it.
    bool marker = true;
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, &marker), (Home("x.txt") + 2) & 7);
    EXPECT_FALSE(marker);
    EXPECT_EQ(FindHashEntry(archive_, "X.TXT", true, nullptr), (Home("x.txt") + 2) & 7);
}

TEST_F(FileLookupTest, AnEmptySlotEndsTheProbe)
{
    Name(Slot("x.txt", 2), "x.txt", 2); // behind an empty slot at the home slot + 1
    // An occupied home slot makes the walk go on to the empty one.
    Name(Slot("x.txt", 0), "other", 1);
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, nullptr), -1);
    Slot("x.txt", 0).blockIndex = kHashSlotEmpty; // an empty home slot answers at once
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, nullptr), -1);
}

TEST_F(FileLookupTest, AFullTableEndsBackAtTheHomeSlot)
{
    Fill(0);
    // With no empty slot, only the return to the home slot can end the walk.
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, nullptr), -1);
    Name(Slot("x.txt", 7), "x.txt", 3); // the last slot before the walk returns home
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, nullptr), (Home("x.txt") + 7) & 7);
}

TEST_F(FileLookupTest, OnlyNeutralLocalesAreFoundAndMarkersAreReported)
{
    Name(Slot("x.txt", 0), "x.txt", 1, 0x409);
    // The name matches but its locale is not 0, so the walk passes on to an empty slot.
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, nullptr), -1);
    Name(Slot("x.txt", 1), "x.txt", 2);
    archive_->blockTable[2].flags |= kFileDeleteMarker;
    bool marker = false;
    // A delete marker is still found; only the flag tells it apart.
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, &marker), (Home("x.txt") + 1) & 7);
    EXPECT_TRUE(marker);
}

TEST_F(FileLookupTest, SlotsPastTheBlockTableArePassed)
{
    Name(Slot("x.txt", 0), "x.txt", 4); // the block table has four entries
    Name(Slot("x.txt", 1), "x.txt", 3);
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, nullptr), (Home("x.txt") + 1) & 7);
    // Now both named slots point past the block table, and the walk ends at the empty third slot.
    Slot("x.txt", 1).blockIndex = 0x7FFFFFFF;
    EXPECT_EQ(FindHashEntry(archive_, "x.txt", true, nullptr), -1);
}

} // namespace
} // namespace Tarnvale::Ruzak
