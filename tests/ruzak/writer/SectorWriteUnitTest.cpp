// The sector write unit over a memory unit: the stored form it lays out, the writes it refuses, and
// the same bytes whatever the number of jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/iounit/IOMemoryUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "packages/ruzak/SectorWriteUnit.h"
#include "packages/ruzak/codec/System_KComp.h"
#include "system/hash/ByteOrder.h"
#include "ruzak/reader/ReaderFixture.h"
#include "system/error/ErrorState.h"
#include "system/hash/Checksum.h"
#include "system/time/System.h"
#include "ruzak/writer/WriterFixture.h"

namespace Tarnvale::WriterTest {
namespace {

const std::vector<uint16_t> kZlib = {0x0002};

std::string Random(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t x = seed | 1;
    for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return data;
}

// Passes everything to its inner unit, except that writes fail while `failWrites` is set.
class FailingWrites : public IOUnitWithIdentifier<FourCC("fail")> {
public:
    explicit FailingWrites(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        return !failWrites && IOUnit::Write(buffer, offset, size);
    }
    bool failWrites = false;
};

// A sector write unit over a memory unit (through a unit that can fail writes); the memory unit stays
// referenced for reading back.
struct Written {
    IOUnit* memory = IOMemoryUnit::Create();
    FailingWrites* below = nullptr;
    IOUnit* unit = nullptr;

    Written(uint32_t sectorSize, uint32_t fileSize, const std::vector<uint16_t>& list = kZlib, bool single = false)
    {
        IOUnit::AddRef(memory);
        below = IOUnitContainer::Place<FailingWrites>(nullptr, memory);
        unit = single ? IORuzakSectorWriteUnit::CreateSingle(nullptr, fileSize, list, below)
                      : IORuzakSectorWriteUnit::Create(nullptr, sectorSize, fileSize, list, below);
    }
    ~Written()
    {
        IOUnit::Release(unit);
        IOUnit::Release(memory);
    }
    // Writes `data` from offset 0 in pieces of `piece` bytes; true when every write succeeded.
    bool WriteInPieces(const std::string& data, size_t piece)
    {
        bool ok = true;
        for (size_t done = 0; ok && done < data.size(); done += piece)
            ok = unit->Write(data.data() + done, int64_t(done), uint32_t(std::min(piece, data.size() - done)));
        return ok;
    }
    std::string Bytes() const
    {
        int64_t size = 0;
        memory->GetSize(&size);
        std::string bytes(size_t(size), '\0');
        memory->Read(bytes.data(), 0, uint32_t(size), nullptr);
        return bytes;
    }
    uint32_t Word(const std::string& bytes, size_t index) const
    {
        return LoadLittleEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4 * index);
    }
};

TEST(SectorWriteUnit, OneSectorGetsAThreeEntryTableAndAOneEntryChecksumTable)
{
    const std::string data = MakeData(4096, 1);
    Written w(4096, 4096);
    ASSERT_TRUE(w.unit->Write(data.data(), 0, 4096));
    const std::string bytes = w.Bytes();
    EXPECT_EQ(w.Word(bytes, 0), 12u);
    const uint32_t sectorEnd = w.Word(bytes, 1);
    EXPECT_LT(sectorEnd, 12u + 4096);
    EXPECT_EQ(uint8_t(bytes[12]), 0x02);  // the dispatcher's type byte
    EXPECT_EQ(w.Word(bytes, 2), bytes.size());
    // A 4-byte checksum table that sparse coding cannot shrink is stored raw.
    ASSERT_EQ(bytes.size() - sectorEnd, 4u);
    EXPECT_EQ(LoadLittleEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + sectorEnd),
              Adler32(bytes.data() + 12, sectorEnd - 12));
    EXPECT_FALSE(w.unit->Write(data.data(), 0, 4096));  // complete: closed to writes
}

TEST(SectorWriteUnit, IncompressibleSectorsAreRawAndTheLastSectorIsShort)
{
    const std::string data = Random(4096 * 2 + 100, 7);
    Written w(4096, uint32_t(data.size()));
    ASSERT_TRUE(w.unit->Write(data.data(), 0, uint32_t(data.size())));
    const std::string bytes = w.Bytes();
    EXPECT_EQ(w.Word(bytes, 0), 5u * 4);
    EXPECT_EQ(w.Word(bytes, 1), 20u + 4096);
    EXPECT_EQ(w.Word(bytes, 2), 20u + 8192);
    EXPECT_EQ(w.Word(bytes, 3), 20u + 8192 + 100);
    EXPECT_EQ(bytes.substr(20, data.size()), data);
    EXPECT_EQ(w.Word(bytes, 4), bytes.size());
}

TEST(SectorWriteUnit, WritesOutOfOrderOrPastTheEndAreRefused)
{
    const std::string data = MakeData(5 * 512, 3);
    Written w(512, 5 * 512 - 10);
    EXPECT_FALSE(w.unit->Write(data.data(), 512, 512));       // not the next sector
    EXPECT_FALSE(w.unit->Write(data.data(), 0, 5 * 512));     // past the file's end
    EXPECT_FALSE(w.unit->Write(data.data(), 0, 700));         // not whole sectors, not the last write
    EXPECT_FALSE(w.unit->Write(data.data(), 100, 512));       // not at a sector start
    EXPECT_TRUE(w.unit->Write(data.data(), 0, 0));
    int64_t size = -1;
    EXPECT_TRUE(w.unit->GetSize(&size));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(w.Bytes(), "");
    ASSERT_TRUE(w.unit->Write(data.data(), 0, 1024));
    EXPECT_FALSE(w.unit->Write(data.data(), 0, 512));         // already written
    EXPECT_TRUE(w.unit->GetSize(&size));
    EXPECT_EQ(size, 1024);
    ASSERT_TRUE(w.unit->Write(data.data() + 1024, 1024, 5 * 512 - 10 - 1024));
    EXPECT_TRUE(w.unit->GetSize(&size));
    EXPECT_EQ(size, 5 * 512 - 10);
    EXPECT_FALSE(w.unit->Read(nullptr, 0, 0, nullptr));
    EXPECT_FALSE(w.unit->SetSize(0));
}

TEST(SectorWriteUnit, AnUnknownCompressionTypeFailsTheWriteAndTheSectorsCanBeWrittenAgain)
{
    const std::string data = MakeData(8192, 5);
    Written bad(4096, 8192, {0x0001});
    EXPECT_FALSE(bad.unit->Write(data.data(), 0, 8192));
    EXPECT_EQ(bad.Bytes(), "");
    Written w(4096, 8192);
    ASSERT_TRUE(w.unit->Write(data.data(), 0, 4096));
    ASSERT_TRUE(w.unit->Write(data.data() + 4096, 4096, 4096));
    Written once(4096, 8192);
    ASSERT_TRUE(once.unit->Write(data.data(), 0, 8192));
    EXPECT_EQ(w.Bytes(), once.Bytes());
}

TEST(SectorWriteUnit, ASingleUnitIsOnePieceAndAZeroFileOrAnEmptyListGetsNoUnit)
{
    const std::string data = MakeData(10000, 9);
    Written w(0, 10000, kZlib, true);
    ASSERT_TRUE(w.unit->Write(data.data(), 0, 10000));
    const std::string bytes = w.Bytes();
    uint32_t size = 10000;
    std::string plain(10000, '\0');
    ASSERT_TRUE(Ruzak::System_KComp::Decompress(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                                                reinterpret_cast<uint8_t*>(plain.data()), &size));
    EXPECT_EQ(plain, data);
    IOUnit* memory = IOMemoryUnit::Create();
    EXPECT_EQ(IORuzakSectorWriteUnit::Create(nullptr, 4096, 0, kZlib, memory), memory);
    EXPECT_EQ(IORuzakSectorWriteUnit::CreateSingle(nullptr, 0, kZlib, memory), memory);
    EXPECT_EQ(IORuzakSectorWriteUnit::CreateSingle(nullptr, 100, {}, memory), memory);
    EXPECT_EQ(IORuzakSectorWriteUnit::Create(nullptr, 4096, 100, kZlib, nullptr), nullptr);
    IOUnit::Release(memory);
}

// The stored form of one write of `data`, with `processors` processors per package reported.
std::string StoredWith(uint32_t processors, const std::string& data, uint32_t sectorSize)
{
    System::OverrideLogicalProcessorsPerPackage(processors);
    Written w(sectorSize, uint32_t(data.size()));
    EXPECT_TRUE(w.unit->Write(data.data(), 0, uint32_t(data.size())));
    System::OverrideLogicalProcessorsPerPackage(0);
    return w.Bytes();
}

TEST(SectorWriteUnitConcurrency, ManyJobsWriteWhatOneJobWrites)
{
    // 1 MB in 4,096-byte sectors: 256 sectors, 4 jobs of 64 with 4 processors; the staging area is
    // allocated. Odd counts leave jobs of different lengths.
    const std::string data = MakeData(1 << 20, 21) + Random(50000, 3) + MakeData(333, 4);
    const std::string one = StoredWith(1, data, 4096);
    for (uint32_t processors : {2u, 3u, 4u, 7u, 8u, 64u})
        EXPECT_TRUE(StoredWith(processors, data, 4096) == one) << processors;
    const std::string small = MakeData(9 * 512 + 1, 2);
    EXPECT_TRUE(StoredWith(8, small, 512) == StoredWith(1, small, 512));
}

TEST(SectorWriteUnitConcurrency, WritesBehindInAnyPiecesLayOutWhatOneWriteLaysOut)
{
    const std::string data = MakeData(300 * 4096, 31) + Random(40 * 4096, 5) + MakeData(1000, 6);
    for (uint32_t processors : {1u, 4u, 16u}) {
        const std::string one = StoredWith(processors, data, 4096);
        System::OverrideLogicalProcessorsPerPackage(processors);
        // One sector at a time; pieces of one job and of several; a piece larger than the rest.
        for (size_t piece : {size_t(4096), size_t(7 * 4096), size_t(16 * 4096), size_t(200 * 4096)}) {
            Written w(4096, uint32_t(data.size()));
            ASSERT_TRUE(w.WriteInPieces(data, piece)) << piece;
            int64_t size = 0;
            EXPECT_TRUE(w.unit->GetSize(&size));
            EXPECT_EQ(size, int64_t(data.size()));
            EXPECT_TRUE(w.Bytes() == one) << processors << " processors, pieces of " << piece;
        }
        System::OverrideLogicalProcessorsPerPackage(0);
    }
}

TEST(SectorWriteUnit, APieceBehindThatFailsIsReportedByALaterCallAndCanBeWrittenAgain)
{
    // Three pieces of 8 sectors, two jobs each: the first two are accepted at once.
    const std::string data = MakeData(24 * 4096, 12);
    const std::string whole = [&] {
        Written w(4096, uint32_t(data.size()));
        EXPECT_TRUE(w.unit->Write(data.data(), 0, uint32_t(data.size())));
        return w.Bytes();
    }();
    struct Case {
        const char* name;
        bool unknownType;  // else the archive writes fail
        bool byFlush;      // else by the file's last write
    } cases[] = {
        {"archive write, reported by the last write", false, false},
        {"archive write, reported by Flush", false, true},
        {"compression, reported by the last write", true, false},
        {"compression, reported by Flush", true, true},
    };
    System::OverrideLogicalProcessorsPerPackage(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Written w(4096, uint32_t(data.size()), c.unknownType ? std::vector<uint16_t>{0x0001} : kZlib);
        w.below->failWrites = !c.unknownType;
        ErrorState::Get()->SetRecords(nullptr);
        EXPECT_TRUE(w.unit->Write(data.data(), 0, 8 * 4096));
        if (c.byFlush) {
            EXPECT_FALSE(w.unit->Flush());
        } else {
            EXPECT_TRUE(w.unit->Write(data.data() + 8 * 4096, 8 * 4096, 8 * 4096));
            EXPECT_FALSE(w.unit->Write(data.data() + 16 * 4096, 16 * 4096, 8 * 4096));
        }
        // Nothing is accepted from the failed piece on, and nothing of the file's tables is written.
        int64_t size = -1;
        EXPECT_TRUE(w.unit->GetSize(&size));
        EXPECT_EQ(size, 0);
        const ErrorRecord* record = ErrorState::Get()->GetRecords();
        if (c.unknownType) {
            ASSERT_NE(record, nullptr);
            EXPECT_STREQ(record->message, "System_KComp::Compress - Unrecognized Compression Type");
            EXPECT_EQ(record->code, 1);
            continue;
        }
        EXPECT_EQ(record, nullptr);
        EXPECT_FALSE(w.unit->Write(data.data() + 8 * 4096, 8 * 4096, 8 * 4096));
        w.below->failWrites = false;
        ASSERT_TRUE(w.WriteInPieces(data, 8 * 4096));
        EXPECT_TRUE(w.unit->Flush());
        EXPECT_TRUE(w.Bytes() == whole);
    }
    System::OverrideLogicalProcessorsPerPackage(0);
}

class SectorWriteArchiveTest : public WriterFixture {};

TEST_F(SectorWriteArchiveTest, ArchivesWrittenWithOneOrEightJobsAreTheSame)
{
    const std::string data = MakeData(3 << 20, 8);
    for (uint32_t processors : {1u, 8u}) {
        System::OverrideLogicalProcessorsPerPackage(processors);
        KFileArchive archive = CreateArchive("p" + std::to_string(processors) + ".ruz");
        EXPECT_TRUE(AddFile(archive, "big.bin", data, kCreateFileCompress));
        EXPECT_TRUE(KFileCloseArchive(archive));
    }
    System::OverrideLogicalProcessorsPerPackage(0);
    EXPECT_TRUE(HostBytes("p1.ruz") == HostBytes("p8.ruz"));
    EXPECT_TRUE(ToolRead("p8.ruz", "big.bin") == data);
}

} // namespace
} // namespace Tarnvale::WriterTest
