// The sector read unit with a repair registered in the archive library's hooks: a recording stand-in
// for the repair shows which spans a read reports, what each status of Repair::RepairFile does to the
// read, and that a read that keeps finding damage ends.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/SectorReadUnit.h"
#include "ruzak/writer/WriterFixture.h"
#include "system/error/ErrorState.h"

namespace Tarnvale::WriterTest {
namespace {

struct Report {
    uint64_t offset;
    uint64_t fileOffset;
    uint32_t length;
    int32_t kind;
    int32_t escalation;
    uint32_t storedLength;
};

// What the stand-in answers and what it saw. It hands out its own address as every context.
struct StandIn {
    int contexts = 0;
    int freed = 0;
    int damaged = 0;    // 1: a range is damaged until a repair succeeds; -1: always
    int32_t status = 0; // what the next RepairFile answers; later ones answer 0
    int repairs = 0;
    std::vector<Report> reports;
} g_standIn;

RepairContext* CreateContext(Ruzak::Archive*)
{
    ++g_standIn.contexts;
    return reinterpret_cast<RepairContext*>(&g_standIn);
}
void FreeContext(RepairContext*)
{
    ++g_standIn.freed;
}
bool HasFailed(RepairContext*)
{
    return false;
}
bool HasDamagedRanges(RepairContext*, int32_t)
{
    return g_standIn.damaged != 0;
}
int32_t RepairFile(RepairContext*, int32_t)
{
    ++g_standIn.repairs;
    const int32_t status = g_standIn.status;
    g_standIn.status = 0;
    if (status == 0 && g_standIn.damaged > 0)
        g_standIn.damaged = 0;
    return status;
}
bool AddDamagedRange(RepairContext*, int32_t, uint64_t offset, uint64_t fileOffset, uint32_t length, int32_t kind,
                     int32_t escalation, uint32_t storedLength, bool)
{
    g_standIn.reports.push_back({offset, fileOffset, length, kind, escalation, storedLength});
    if (g_standIn.damaged == 0)
        g_standIn.damaged = 1;
    return true;
}
uint64_t ToArchiveOffset(RepairContext*, int32_t, uint64_t offset)
{
    return offset;
}
uint32_t CountCoveredSectors(const Ruzak::IORuzakSectorReadUnitInternal*, uint32_t, uint32_t)
{
    return 0;
}
bool CoversRange(RepairContext*, int32_t, uint64_t, uint32_t)
{
    return false;
}
bool ReadRepairedTable(RepairContext*, int32_t, int64_t, void*, uint32_t*)
{
    return false;
}
bool ReadRepairedSectors(RepairContext*, int32_t, uint64_t, uint32_t, void*, uint32_t*)
{
    return false;
}
void Log(const char*, ...) {}

const Ruzak::ArchiveHooks::RepairFunctions kStandIn = {
    CreateContext,   FreeContext,         HasFailed,         HasDamagedRanges,    RepairFile,
    AddDamagedRange, ToArchiveOffset,     CountCoveredSectors, CoversRange,        ReadRepairedTable,
    ReadRepairedSectors, Log,
};

const std::string kText = MakeData(40000, 5); // ten sectors of 4,096 bytes, compressed
const std::string kSmall = MakeData(3000, 6); // one piece

class RepairHooksTest : public WriterFixture {
protected:
    void SetUp() override
    {
        WriterFixture::SetUp();
        g_standIn = StandIn{};
        KFileArchive archive = CreateArchive("a.ruz");
        ASSERT_TRUE(AddFile(archive, "text.txt", kText, kCreateFileCompress));
        ASSERT_TRUE(AddFile(archive, "small.txt", kSmall, kCreateFileCompress | kCreateFileSingleUnit));
        ASSERT_TRUE(KFileCloseArchive(archive));
        Ruzak::ArchiveHooks::SetRepairFunctions(&kStandIn);
    }

    void TearDown() override
    {
        Close();
        Ruzak::ArchiveHooks::SetRepairFunctions(nullptr);
        ErrorState::Get()->SetRecords(nullptr);
        WriterFixture::TearDown();
    }

    // Opens the archive and loads its tables and attributes file, which are read through sector units
    // too, before a case sets what the stand-in answers.
    void Open()
    {
        ASSERT_TRUE(KFileOpenArchive("C:\\a.ruz", 0, 0, &archive_));
        IOUnit* unit = nullptr;
        ASSERT_EQ(KFileOpenFileEx(archive_, "small.txt", 0, &unit), 1);
        IOUnit::Release(unit);
    }

    void Close()
    {
        if (archive_ != nullptr)
            KFileCloseArchive(archive_);
        archive_ = nullptr;
    }

    IOUnit* OpenFile(const char* name)
    {
        IOUnit* unit = nullptr;
        EXPECT_EQ(KFileOpenFileEx(archive_, name, 0, &unit), 1);
        return unit;
    }

    // Reads the whole file through one read of its unit (KFileReadFile would try a second time).
    static bool Read(IOUnit* unit, std::string* out = nullptr)
    {
        if (unit == nullptr)
            return false;
        std::string data(KFileGetFileSize(unit), '\0');
        uint32_t count = 0;
        const bool ok = unit->Read(data.data(), 0, uint32_t(data.size()), &count);
        if (out != nullptr)
            *out = data;
        return ok;
    }

    bool Read(const char* name)
    {
        IOUnit* unit = OpenFile(name);
        const bool ok = Read(unit);
        IOUnit::Release(unit);
        return ok;
    }

    // The stored offset table of text.txt and where its stored data lies in the archive.
    std::vector<uint32_t> SectorTable(uint64_t* position)
    {
        IOUnit* unit = nullptr;
        EXPECT_EQ(KFileOpenFileEx(archive_, "text.txt", 0, &unit), 1);
        *position = KFileGetFileOffset(unit);
        IOUnit::Release(unit);
        const std::string bytes = HostBytes("a.ruz");
        std::vector<uint32_t> table(12);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = LoadLittleEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + *position + 4 * i);
        return table;
    }

    void FlipByte(uint64_t at)
    {
        std::string bytes = HostBytes("a.ruz");
        bytes[at] ^= 0x10;
        TarnvaleTest::WriteHostFile(Host("a.ruz"), bytes);
    }

    static std::string NewestMessage()
    {
        const ErrorRecord* record = ErrorState::Get()->GetRecords();
        return record != nullptr && record->message != nullptr ? record->message : "";
    }

    KFileArchive archive_ = nullptr;
};

TEST_F(RepairHooksTest, ArchivesReadFromAUnitGetAContextThatTheirLastReleaseFrees)
{
    Open();
    EXPECT_EQ(g_standIn.contexts, 1);
    EXPECT_EQ(Ruzak::GetArchivePtr(archive_, false)->repairContext, reinterpret_cast<RepairContext*>(&g_standIn));
    KFileArchive view = nullptr;
    ASSERT_TRUE(KFileOpenArchiveView(archive_, "Sub", 0, &view));
    EXPECT_EQ(Ruzak::GetArchivePtr(view, false)->repairContext, nullptr);
    EXPECT_TRUE(KFileCloseArchive(view));
    KFileArchive created = CreateArchive("b.ruz");
    EXPECT_EQ(Ruzak::GetArchivePtr(created, false)->repairContext, nullptr);
    EXPECT_TRUE(KFileCloseArchive(created));
    EXPECT_EQ(g_standIn.contexts, 1);
    Close();
    EXPECT_EQ(g_standIn.freed, 1);
}

TEST_F(RepairHooksTest, DamagedSectorsAndTablesAreReportedWithTheirSpans)
{
    Open();
    uint64_t position = 0;
    const std::vector<uint32_t> table = SectorTable(&position);
    Close();
    FlipByte(position + table[3] + 5);
    Open();
    g_standIn.status = 1;
    EXPECT_FALSE(Read("text.txt"));
    ASSERT_EQ(g_standIn.reports.size(), 1u);
    const Report sector = g_standIn.reports[0];
    EXPECT_EQ(sector.kind, 0);
    EXPECT_EQ(sector.escalation, 5);
    EXPECT_EQ(sector.offset, table[3]);
    EXPECT_EQ(sector.storedLength, table[4] - table[3]);
    EXPECT_EQ(sector.fileOffset, 3u * 4096);
    EXPECT_EQ(sector.length, 4096u);
    // The read repeated its pass, asked for the repair and ended with its status.
    EXPECT_EQ(g_standIn.repairs, 1);
    EXPECT_EQ(NewestMessage(), "Failed to Repair Bad File Data");

    // A sector end below its start: the whole offset table is reported.
    Close();
    FlipByte(position + table[3] + 5);
    std::string bytes = HostBytes("a.ruz");
    StoreLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()) + position + 4 * 4, table[2]);
    TarnvaleTest::WriteHostFile(Host("a.ruz"), bytes);
    Open();
    g_standIn.reports.clear();
    g_standIn.status = 7;
    EXPECT_FALSE(Read("text.txt"));
    ASSERT_EQ(g_standIn.reports.size(), 1u);
    EXPECT_EQ(g_standIn.reports[0].kind, 1);
    EXPECT_EQ(g_standIn.reports[0].escalation, 7);
    EXPECT_EQ(g_standIn.reports[0].offset, 0u);
    EXPECT_EQ(g_standIn.reports[0].storedLength, 12u * 4);
    EXPECT_EQ(NewestMessage(), "Corrupt Block/Hash Table");
}

TEST_F(RepairHooksTest, EachRepairStatusEndsTheReadOrSuspectsTheNextStructure)
{
    const struct {
        int32_t status;
        const char* file;
        bool readBefore; // an earlier read found the file's checksum table
        const char* message;
        int32_t reportedKind; // -1: nothing reported
        int32_t escalation;
    } cases[] = {
        {0, "text.txt", false, "", -1, 0},
        {1, "text.txt", false, "Failed to Repair Bad File Data", -1, 0},
        {2, "text.txt", false, "Can't Repair Bad Sector Table Data", -1, 0},
        {3, "text.txt", false, "Can't Repair Bad Checksum Data", -1, 0},
        {4, "text.txt", false, "Can't Repair Bad Block/Hash Table Data", -1, 0},
        {7, "text.txt", false, "Corrupt Block/Hash Table", -1, 0},
        {8, "text.txt", false, "Failed to Write Repair Data to Disk", -1, 0},
        // Intact sector bytes: the checksum table is suspect, or without one the offset table.
        {5, "text.txt", true, "", 2, 6},
        {5, "text.txt", false, "", 1, 7},
        {6, "text.txt", true, "", 1, 7},
        // A file of one piece has no table to suspect.
        {6, "small.txt", false, "Corrupt Block/Hash Table", -1, 0},
        {5, "small.txt", false, "Corrupt Block/Hash Table", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " " << c.file << (c.readBefore ? " again" : ""));
        g_standIn = StandIn{};
        Open();
        IOUnit* unit = OpenFile(c.file);
        if (c.readBefore) {
            ASSERT_TRUE(Read(unit));
        }
        g_standIn.damaged = 1;
        g_standIn.status = c.status;
        std::string data;
        const bool ok = Read(unit, &data);
        IOUnit::Release(unit);
        // A suspect table is reported and the next pass repairs it.
        EXPECT_EQ(ok, c.status == 0 || c.reportedKind >= 0);
        EXPECT_EQ(g_standIn.repairs, c.reportedKind >= 0 ? 2 : 1);
        if (ok) {
            EXPECT_TRUE(data == (std::string(c.file) == "small.txt" ? kSmall : kText));
        } else {
            EXPECT_EQ(NewestMessage(), c.message);
        }
        ASSERT_EQ(g_standIn.reports.size(), c.reportedKind >= 0 ? 1u : 0u);
        if (c.reportedKind >= 0) {
            EXPECT_EQ(g_standIn.reports[0].kind, c.reportedKind);
            EXPECT_EQ(g_standIn.reports[0].escalation, c.escalation);
        }
        Close();
    }
}

// As with a server that sends other wrong bytes every time: each repair succeeds, and the damage stays.
TEST_F(RepairHooksTest, AReadThatKeepsFindingDamageEndsAfterItsPasses)
{
    Open();
    g_standIn.damaged = -1;
    EXPECT_FALSE(Read("text.txt"));
    EXPECT_EQ(g_standIn.repairs, 64);
    EXPECT_EQ(NewestMessage(), "Failed to Repair Bad File Data");
}

} // namespace
} // namespace Tarnvale::WriterTest
