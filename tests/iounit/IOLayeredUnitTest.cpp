// The align, range, verify and lock units over memory and file units.
#include "ReadCases.h"
#include "RecordingUnit.h"
#include "packages/iounit/IOAlignUnit.h"
#include "packages/iounit/IOChecksumUnit.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IOLockUnit.h"
#include "packages/iounit/IOMemoryUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "packages/iounit/IORangeUnit.h"
#include "packages/iounit/IOVerifyUnit.h"
#include "support/TempFolder.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/file/FileStack_Fault.h"
#include "system/file/FileStacks.h"
#include "system/thread/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tarnvale;
using TarnvaleTest::RecordingUnit;
using Transfer = RecordingUnit::Transfer;

int64_t SizeOf(IOUnit* unit)
{
    int64_t size = -1;
    EXPECT_TRUE(unit->GetSize(&size));
    return size;
}

IOUnit* MemoryWith(const std::string& content)
{
    IOUnit* memory = IOMemoryUnit::Create();
    EXPECT_TRUE(memory->Write(content.data(), 0, uint32_t(content.size())));
    return memory;
}

// ---- align unit ----

TEST(IOAlignUnit, FlushWritesAWholeBlockUnlessTheSizeIsExact)
{
    for (bool exact : {false, true}) {
        IOUnit* memory = IOMemoryUnit::Create();
        IOUnit::AddRef(memory);
        IOAlignUnit* align = IOAlignUnit::Create(0, 4096, 1, true, exact, 1, memory);
        ASSERT_NE(align, nullptr);
        EXPECT_EQ(align->GetIdentifier(), FourCC("alig"));
        ASSERT_TRUE(align->Write("0123456789", 0, 10));
        EXPECT_EQ(SizeOf(align), 10);
        ASSERT_TRUE(align->Flush());
        EXPECT_EQ(SizeOf(memory), exact ? 10 : 4096) << exact;
        char tail[4086];
        if (!exact) {
            ASSERT_TRUE(memory->Read(tail, 10, sizeof tail, nullptr));
            EXPECT_EQ(std::string(tail, sizeof tail), std::string(sizeof tail, '\0'));
        }
        EXPECT_TRUE(IOUnit::Release(align));
        EXPECT_TRUE(IOUnit::Release(memory));
    }
}

TEST(IOAlignUnit, ReadsAtAndPastTheLogicalSize)
{
    IOAlignUnit* align = IOAlignUnit::Create(0, 4096, 1, false, true, 1, MemoryWith("abcdefghij"));
    ASSERT_NE(align, nullptr);
    char buffer[8];
    uint32_t count = 99;
    EXPECT_TRUE(align->Read(buffer, 10, 8, &count));
    EXPECT_EQ(count, 0u);
    ErrorState::Get()->SetLastError(0);
    EXPECT_FALSE(align->Read(buffer, 11, 1, &count));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), kFileErrorRange);
    ErrorRecord* record = ErrorState::Get()->GetRecords();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->message, "IOAlignUnit::Read - Range Error");
    EXPECT_EQ(record->code, kFileErrorRange);
    EXPECT_EQ(record->domain, kErrorDomainFile);
    EXPECT_TRUE(align->Read(buffer, 6, 8, &count));
    EXPECT_EQ(std::string(buffer, count), "ghij");
    // Without a count pointer a read at the logical size answers true with nothing read; one that
    // reaches past it, or starts beyond it, fails.
    TarnvaleTest::ExpectReads(align, {
        {6, 8, false, false, ""},
        {10, 8, false, true, ""},
        {11, 1, false, false, ""},
        {0, 10, false, true, "abcdefghij"},
    });
    EXPECT_TRUE(IOUnit::Release(align));
}

TEST(IOAlignUnit, BlocksStartAtTheOrigin)
{
    IOUnit* memory = IOMemoryUnit::Create();
    RecordingUnit* recorder = RecordingUnit::Create(memory);
    IOUnit::AddRef(recorder);
    // An origin of one block and 512 is taken modulo the block size.
    IOAlignUnit* align = IOAlignUnit::Create(4096 + 512, 4096, 1, false, false, 1, recorder);
    ASSERT_NE(align, nullptr);
    char buffer[4];
    ErrorState::Get()->SetLastError(0);
    EXPECT_FALSE(align->Read(buffer, 100, 4, nullptr));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), kFileErrorRange);
    EXPECT_FALSE(align->Write("abcd", 100, 4));
    EXPECT_TRUE(align->Write("abcd", 4600, 4));
    EXPECT_TRUE(align->Write("wxyz", 5000, 4));
    EXPECT_TRUE(IOUnit::Release(align));
    EXPECT_EQ(recorder->writes, (std::vector<Transfer>{{512, 4096}, {4608, 4096}}));
    EXPECT_TRUE(IOUnit::Release(recorder));
}

TEST(IOAlignUnit, TheLeastRecentlyUsedDirtyBlockIsWrittenOutBeforeItsSlotIsReused)
{
    RecordingUnit* recorder = RecordingUnit::Create(IOMemoryUnit::Create());
    IOUnit::AddRef(recorder);
    IOAlignUnit* align = IOAlignUnit::Create(0, 100, 2, false, true, 1, recorder);
    ASSERT_NE(align, nullptr);
    EXPECT_TRUE(align->Write("a", 10, 1));
    EXPECT_TRUE(align->Write("b", 110, 1));
    EXPECT_TRUE(recorder->writes.empty());
    EXPECT_TRUE(align->Write("c", 210, 1));
    EXPECT_EQ(recorder->writes, (std::vector<Transfer>{{0, 100}}));
    EXPECT_TRUE(IOUnit::Release(align));
    EXPECT_EQ(recorder->writes, (std::vector<Transfer>{{0, 100}, {100, 100}, {200, 11}}));
    EXPECT_TRUE(IOUnit::Release(recorder));
}

TEST(IOAlignUnit, RunsOfWholeBlocksGoStraightToTheInnerUnit)
{
    for (bool large : {false, true}) {
        RecordingUnit* recorder = RecordingUnit::Create(IOMemoryUnit::Create());
        IOUnit::AddRef(recorder);
        IOAlignUnit* align = IOAlignUnit::Create(0, 100, 2, large, true, 1, recorder);
        ASSERT_NE(align, nullptr);
        std::string data(350, 'x');
        EXPECT_TRUE(align->Write(data.data(), 50, 300));
        const std::vector<Transfer> direct = large ? std::vector<Transfer>{{100, 200}}
                                                   : std::vector<Transfer>{{100, 100}, {200, 100}};
        EXPECT_EQ(recorder->writes, direct) << large;
        EXPECT_TRUE(IOUnit::Release(align));
        // The release writes the two partial blocks behind the direct runs.
        const std::vector<Transfer> released = large
                                                   ? std::vector<Transfer>{{100, 200}, {0, 100}, {300, 50}}
                                                   : std::vector<Transfer>{{100, 100}, {200, 100}, {0, 100}, {300, 50}};
        EXPECT_EQ(recorder->writes, released) << large;
        EXPECT_TRUE(IOUnit::Release(recorder));
    }
}

TEST(IOAlignUnit, AReadStraightFromTheInnerUnitSeesWhatIsStillCached)
{
    // Exact size with large transfers reads a rest that ends at the size straight from the inner unit.
    IOUnit* memory = MemoryWith(std::string(300, 'o'));
    IOAlignUnit* align = IOAlignUnit::Create(0, 100, 2, true, true, 1, memory);
    ASSERT_NE(align, nullptr);
    EXPECT_TRUE(align->Write("new", 250, 3));
    EXPECT_TRUE(align->Write("NEW", 120, 3));
    char buffer[300];
    ASSERT_TRUE(align->Read(buffer, 0, 300, nullptr));
    std::string expected(300, 'o');
    expected.replace(250, 3, "new");
    expected.replace(120, 3, "NEW");
    EXPECT_EQ(std::string(buffer, 300), expected);
    EXPECT_TRUE(IOUnit::Release(align));
}

TEST(IOAlignUnit, ABlockWrittenOutToTheExactSizeReadsBackAfterItsSlotWasReused)
{
    IOAlignUnit* align = IOAlignUnit::Create(0, 100, 1, false, true, 1, IOMemoryUnit::Create());
    ASSERT_NE(align, nullptr);
    EXPECT_TRUE(align->Write("abc", 0, 3));
    EXPECT_TRUE(align->Write("z", 150, 1)); // reuses the slot: block 0 goes out as 3 bytes
    char buffer[4] = {};
    ASSERT_TRUE(align->Read(buffer, 0, 3, nullptr));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(align->SetSize(2));
    EXPECT_TRUE(align->Write("q", 60, 1));
    char grown[61];
    ASSERT_TRUE(align->Read(grown, 0, 61, nullptr));
    EXPECT_EQ(std::string(grown, 61), "ab" + std::string(58, '\0') + "q");
    EXPECT_TRUE(IOUnit::Release(align));
}

TEST(IOAlignUnit, CreationFailuresReleaseTheInnerUnit)
{
    EXPECT_EQ(IOAlignUnit::Create(0, 4096, 1, false, false, 1, nullptr), nullptr);
    // A block cache larger than the allocator serves.
    EXPECT_EQ(IOAlignUnit::Create(0, 0x80000000u, 4, false, false, 1, IOMemoryUnit::Create()), nullptr);
}

// ---- range unit ----

TEST(IORangeUnit, AWindowOfTheInnerUnit)
{
    std::string content(300, '\0');
    for (size_t index = 0; index < content.size(); ++index)
        content[index] = char(index);
    IORangeUnit* range = IORangeUnit::Create(nullptr, 100, 200, MemoryWith(content));
    ASSERT_NE(range, nullptr);
    TarnvaleTest::ExpectReads(range, {
        {80, 50, true, true, content.substr(180, 20)},
        {80, 50, false, false, ""},
        {0, 100, false, true, content.substr(100, 100)},
        {100, 1, true, false, ""},
        {-1, 1, true, false, ""},
    });
    EXPECT_TRUE(range->SetSize(100));
    EXPECT_FALSE(range->SetSize(99));
    EXPECT_EQ(SizeOf(range), 100);
    EXPECT_TRUE(range->Write("ab", 98, 2));
    EXPECT_FALSE(range->Write("ab", 99, 2));
    EXPECT_FALSE(range->Write("ab", -1, 2));
    EXPECT_TRUE(IOUnit::Release(range));
}

TEST(IORangeUnit, SizeFollowsTheInnerUnitAndAnEndBeforeTheStartFails)
{
    struct Case {
        size_t inner;
        int64_t size;
    } cases[] = {{50, 0}, {100, 0}, {150, 50}, {250, 100}};
    for (const Case& c : cases) {
        IORangeUnit* range = IORangeUnit::Create(nullptr, 100, 200, MemoryWith(std::string(c.inner, 'x')));
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(SizeOf(range), c.size) << c.inner;
        EXPECT_TRUE(IOUnit::Release(range));
    }
    EXPECT_EQ(IORangeUnit::Create(nullptr, 200, 100, IOMemoryUnit::Create()), nullptr);
    EXPECT_EQ(IORangeUnit::Create(nullptr, 0, 100, nullptr), nullptr);
}

// ---- verify unit ----

TEST(IOVerifyUnit, WritesStartAtBlocksAndFlushChecksWhatWasWritten)
{
    IOUnit* memory = IOMemoryUnit::Create();
    IOUnit::AddRef(memory);
    IOVerifyUnit* verify = IOVerifyUnit::Create(0, 1024, memory);
    ASSERT_NE(verify, nullptr);
    std::string data(1500, 'v');
    EXPECT_FALSE(verify->Write(data.data(), 50, 100));
    EXPECT_TRUE(verify->Write(data.data(), 0, 1500));
    EXPECT_EQ(SizeOf(verify), 1500);
    // Inside the unit only whole blocks may be written.
    EXPECT_FALSE(verify->Write(data.data(), 0, 1000));
    EXPECT_TRUE(verify->Flush());
    // Both blocks were checked, so damage after the check goes unseen.
    EXPECT_TRUE(memory->Write("X", 1200, 1));
    EXPECT_TRUE(verify->Flush());
    EXPECT_TRUE(IOUnit::Release(verify));
    EXPECT_TRUE(IOUnit::Release(memory));
}

TEST(IOVerifyUnit, SetSizeStopsCheckingTheBlocksItCuts)
{
    IOUnit* memory = IOMemoryUnit::Create();
    IOUnit::AddRef(memory);
    IOVerifyUnit* verify = IOVerifyUnit::Create(0, 10, memory);
    ASSERT_NE(verify, nullptr);
    std::string data(40 * 10, 'v');
    ASSERT_TRUE(verify->Write(data.data(), 0, uint32_t(data.size())));
    EXPECT_TRUE(memory->Write("XX", 335, 2)); // block 33, in the second group
    EXPECT_TRUE(verify->SetSize(330));
    EXPECT_TRUE(verify->Flush());
    EXPECT_TRUE(memory->Write("X", 0, 1));
    EXPECT_TRUE(verify->Flush()); // nothing pending any more
    EXPECT_TRUE(IOUnit::Release(verify));
    EXPECT_TRUE(IOUnit::Release(memory));
    EXPECT_EQ(IOVerifyUnit::Create(0, 0, IOMemoryUnit::Create()), nullptr);
}

// A pool registered for the checksum units (or none) while it lives.
struct RegisteredPool {
    explicit RegisteredPool(bool pooled) { IOChecksumUnit::SetWorkerPool(pooled ? &pool : nullptr); }
    ~RegisteredPool() { IOChecksumUnit::SetWorkerPool(nullptr); }
    WorkerPool pool;
};

// Read back on the pool's workers or alone, a flush stops at the first damaged block: the blocks before
// it are checked and no longer pending, it and every block after it stay pending.
TEST(IOVerifyUnit, AFailedFlushLeavesTheFirstDamagedBlockAndAllAfterItPending)
{
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "alone");
        const RegisteredPool registered(pooled);
        IOUnit* memory = IOMemoryUnit::Create();
        IOUnit::AddRef(memory);
        IOVerifyUnit* verify = IOVerifyUnit::Create(0, 10, memory);
        ASSERT_NE(verify, nullptr);
        const std::string data(40 * 10 + 4, 'v');
        ASSERT_TRUE(verify->Write(data.data(), 0, uint32_t(data.size())));
        EXPECT_TRUE(memory->Write("X", 51, 1)); // block 5
        EXPECT_FALSE(verify->Flush());
        // Block 2 was checked: its damage goes unseen. Block 6, which a worker may have read, was not.
        EXPECT_TRUE(memory->Write("X", 22, 1));
        EXPECT_TRUE(memory->Write("X", 66, 1));
        EXPECT_TRUE(memory->Write("v", 51, 1));
        EXPECT_FALSE(verify->Flush());
        EXPECT_TRUE(memory->Write("v", 66, 1));
        EXPECT_TRUE(memory->Write("X", 402, 1)); // the partial last block
        EXPECT_FALSE(verify->Flush());
        EXPECT_TRUE(memory->Write("v", 402, 1));
        EXPECT_TRUE(verify->Flush());
        EXPECT_TRUE(memory->Write("X", 300, 1));
        EXPECT_TRUE(verify->Flush()); // nothing pending any more
        EXPECT_TRUE(IOUnit::Release(verify));
        EXPECT_TRUE(IOUnit::Release(memory));
    }
}

// A unit over memory whose writes fail, with a record, while `failing` is set.
class FailingWrites : public IOUnitWithIdentifier<FourCC("fail")> {
public:
    explicit FailingWrites(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        if (failing.load())
            return FailWithRecord(kFileErrorWrite, "FailingWrites::Write - the disk refused %s", "it");
        return IOUnit::Write(buffer, offset, size);
    }
    std::atomic<bool> failing{false};
};

// A unit that writes behind answers a write at once and gathers the writes that continue each other;
// a flush, a read, or a write elsewhere hands them to a worker. A write behind that failed fails the
// call that finds it with the failure's record on the caller's thread, and the next call makes it
// again, so nothing accepted is lost and every block is still read back at the flush.
TEST(IOVerifyUnit, AWriteBehindThatFailsFailsTheCallThatFindsItAndIsMadeAgainByTheNext)
{
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "alone");
        const RegisteredPool registered(pooled);
        IOUnit* memory = IOMemoryUnit::Create();
        IOUnit::AddRef(memory);
        auto* failing = IOUnitContainer::Place<FailingWrites>(nullptr, memory);
        IOUnit::AddRef(failing);
        IOVerifyUnit* verify = IOVerifyUnit::Create(0, 10, failing, true);
        ASSERT_NE(verify, nullptr);
        const std::string first(20, 'a'), second(10, 'b'), third(5, 'c');
        failing->failing = true;
        // Alone every write is made at once, and fails at once.
        EXPECT_EQ(verify->Write(first.data(), 0, 20), pooled);
        ErrorState::Get()->SetLastError(0);
        if (pooled) {
            EXPECT_FALSE(verify->Flush());
            EXPECT_EQ(ErrorState::Get()->GetLastError(), kFileErrorWrite);
            const ErrorRecord* record = ErrorState::Get()->GetRecords();
            ASSERT_NE(record, nullptr);
            EXPECT_NE(std::string(record->message).find("the disk refused it"), std::string::npos);
            // While the owed write still fails, so does every call that needs it made.
            EXPECT_FALSE(verify->Flush());
            char byte;
            EXPECT_FALSE(verify->Read(&byte, 0, 1, nullptr));
            failing->failing = false;
        } else {
            failing->failing = false;
            EXPECT_TRUE(verify->Write(first.data(), 0, 20));
        }
        EXPECT_TRUE(verify->Write(second.data(), 20, 10));
        EXPECT_TRUE(verify->Write(third.data(), 30, 5));
        char read[35] = {};
        EXPECT_TRUE(verify->Read(read, 0, 35, nullptr));
        EXPECT_EQ(std::string(read, 35), first + second + third);
        EXPECT_TRUE(memory->Write("X", 12, 1)); // the owed write's second block
        EXPECT_FALSE(verify->Flush());
        EXPECT_TRUE(memory->Write("a", 12, 1));
        EXPECT_TRUE(verify->Flush());
        // A write elsewhere hands the batch over and is accepted; the batch's failure is the flush's.
        failing->failing = true;
        EXPECT_EQ(verify->Write(third.data(), 30, 5), pooled);
        EXPECT_EQ(verify->Write(first.data(), 0, 20), pooled);
        EXPECT_EQ(verify->Flush(), !pooled);
        failing->failing = false;
        EXPECT_TRUE(verify->Flush());
        EXPECT_TRUE(verify->Read(read, 0, 35, nullptr));
        EXPECT_EQ(std::string(read, 35), first + second + third);
        // A last write behind that fails fails the flush, and the release that cannot make it.
        failing->failing = true;
        EXPECT_EQ(verify->Write(third.data(), 30, 5), pooled);
        EXPECT_EQ(verify->Flush(), !pooled);
        EXPECT_EQ(IOUnit::Release(verify), !pooled);
        EXPECT_TRUE(IOUnit::Release(failing));
        EXPECT_TRUE(IOUnit::Release(memory));
    }
}

// A caller that goes on past the call that found a write behind failed (here a resize) sees the write
// made again by the next call, but the close still fails: the failure is never lost.
TEST(IOVerifyUnit, AWriteBehindThatFailedFailsTheCloseWhateverCallFoundIt)
{
    const RegisteredPool registered(true);
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "a write behind failed" : "every write behind passed");
        IOUnit* memory = IOMemoryUnit::Create();
        IOUnit::AddRef(memory);
        auto* failing = IOUnitContainer::Place<FailingWrites>(nullptr, memory);
        IOVerifyUnit* verify = IOVerifyUnit::Create(0, 10, failing, true);
        ASSERT_NE(verify, nullptr);
        const std::string data(40, 'a');
        failing->failing = failed;
        EXPECT_TRUE(verify->Write(data.data(), 0, 40));
        EXPECT_EQ(verify->SetSize(35), !failed);
        failing->failing = false;
        EXPECT_TRUE(verify->Flush());
        EXPECT_EQ(IOUnit::Release(verify), !failed);
        EXPECT_TRUE(IOUnit::Release(memory));
    }
}

class IOVerifyUnitFileTest : public TarnvaleTest::DriveFixture {};

TEST_F(IOVerifyUnitFileTest, BytesChangedOnDiskBeforeTheFlushAreDetected)
{
    IOUnit* file = IOFileUnit::Create("C:\\target.bin", kFileModeRead | kFileModeWrite | kFileModeCreate);
    ASSERT_NE(file, nullptr);
    IOVerifyUnit* verify = IOVerifyUnit::Create(0, 1024, file);
    ASSERT_NE(verify, nullptr);
    std::string data(3000, 'd');
    ASSERT_TRUE(verify->Write(data.data(), 0, 3000));
    std::string tampered = data;
    tampered[2500] = 'T';
    TarnvaleTest::WriteHostFile(Host("target.bin"), tampered);
    EXPECT_FALSE(verify->Flush());
    EXPECT_FALSE(verify->Flush()); // the damaged block stays pending
    TarnvaleTest::WriteHostFile(Host("target.bin"), data);
    EXPECT_TRUE(verify->Flush());
    EXPECT_TRUE(IOUnit::Release(verify));
}

// The read-back on the pool's workers reads what is on the disk: through buffered and unbuffered
// files, bytes changed on the disk after the write are found in a middle block and in the short last
// one, and a read that fails on a worker fails the flush with its failure on the flushing thread.
TEST_F(IOVerifyUnitFileTest, TheReadBackOnThePoolFindsWhatChangedOnTheDisk)
{
    for (const bool unbuffered : {false, true}) {
        SCOPED_TRACE(unbuffered ? "unbuffered" : "buffered");
        const RegisteredPool registered(true);
        const uint32_t mode =
            kFileModeRead | kFileModeWrite | kFileModeCreate | (unbuffered ? uint32_t(kFileModeWriteThrough) : 0u);
        IOUnit* file = IOFileUnit::Create("C:\\pooled.bin", mode);
        ASSERT_NE(file, nullptr);
        // Written at once, so that the changes below come after the write.
        IOVerifyUnit* verify = IOVerifyUnit::Create(0, 4096, file);
        ASSERT_NE(verify, nullptr);
        std::string data(40 * 4096 + 100, '\0');
        for (size_t index = 0; index < data.size(); ++index)
            data[index] = char('a' + index % 23);
        ASSERT_TRUE(verify->Write(data.data(), 0, uint32_t(data.size())));
        for (const size_t at : {size_t(25 * 4096 + 7), data.size() - 1}) {
            SCOPED_TRACE(at);
            std::string changed = data;
            changed[at] = '#';
            TarnvaleTest::WriteHostFile(Host("pooled.bin"), changed);
            EXPECT_FALSE(verify->Flush());
            TarnvaleTest::WriteHostFile(Host("pooled.bin"), data);
        }
        ASSERT_NE(FileFault::Install(), nullptr);
        FileFault::FailOperation(kFileOpReadAt, "pooled", 20, 1, 7777);
        ErrorState::Get()->SetLastError(0);
        ASSERT_TRUE(verify->Write(data.data(), 0, uint32_t(data.size())));
        EXPECT_FALSE(verify->Flush());
        EXPECT_EQ(ErrorState::Get()->GetLastError(), 7777);
        FileFault::Clear();
        EXPECT_TRUE(FileFault::Remove());
        EXPECT_TRUE(verify->Flush());
        EXPECT_TRUE(IOUnit::Release(verify));
    }
}

// ---- lock unit ----

TEST(IOLockUnitConcurrency, TwoReadersNeverRunInsideTheInnerUnitTogether)
{
    RecordingUnit* recorder = RecordingUnit::Create(MemoryWith(std::string(4096, 'l')));
    IOUnit::AddRef(recorder);
    IOLockUnit* lock = IOLockUnit::Create(nullptr, recorder);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetIdentifier(), FourCC("lock"));
    auto reader = [lock] {
        char buffer[64];
        for (int round = 0; round < 2000; ++round)
            EXPECT_TRUE(lock->Read(buffer, round % 4000, 64, nullptr));
    };
    std::thread first(reader);
    std::thread second(reader);
    first.join();
    second.join();
    EXPECT_EQ(recorder->mostInside.load(), 1);
    EXPECT_EQ(recorder->reads.size(), 4000u);
    EXPECT_TRUE(IOUnit::Release(lock));
    EXPECT_TRUE(IOUnit::Release(recorder));
}

} // namespace
