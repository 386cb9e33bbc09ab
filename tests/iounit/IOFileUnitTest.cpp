// The plain and the aligned file unit over real files of a mapped drive.
#include "ReadCases.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/StreamingHooks.h"
#include "support/TempFolder.h"
#include "system/error/ErrorState.h"
#include "system/file/FileStack_Fault.h"
#include "system/thread/ThreadLocalStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tarnvale;
using TarnvaleTest::ReadHostFile;
using TarnvaleTest::WriteHostFile;

// The default mode of the fixture's Open. It names neither creating nor opening an existing file,
// and the tests use it for both: new.bin comes into being and mid.bin keeps its content.
constexpr uint32_t kUnbuffered = kFileModeRead | kFileModeWrite | kFileModeWriteThrough;

class IOFileUnitTest : public TarnvaleTest::DriveFixture {};

TEST_F(IOFileUnitTest, ReadsAtTheEndOfTheFileWithAndWithoutACount)
{
    WriteHostFile(Host("data.bin"), "0123456789");
    IOFileUnit* unit = IOFileUnit::Create("C:\\data.bin", kFileModeRead | kFileModeOpenExisting);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetIdentifier(), FourCC("file"));
    EXPECT_NE(unit->GetFile(), nullptr);
    // Each row gives the offset, the size, whether a count is passed, whether the read succeeds,
    // and the bytes expected. With a count, 8 bytes asked at offset 6 are cut to the 4 that exist;
    // without one the read must be complete or it fails. A start at or past the end, 10, fails
    // even with a count.
    TarnvaleTest::ExpectReads(unit, {
        {6, 8, true, true, "6789"},
        {6, 8, false, false, ""},
        {0, 10, false, true, "0123456789"},
        {10, 4, true, false, ""},
        {20, 4, true, false, ""},
        {20, 4, false, false, ""},
    });
    int64_t size = 0;
    EXPECT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 10);
    EXPECT_TRUE(IOUnit::Release(unit));
}

TEST_F(IOFileUnitTest, WritesSetSizeAndAFailedOpen)
{
    IOFileUnit* unit = IOFileUnit::Create("C:\\out.bin", kFileModeWrite | kFileModeCreate);
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(unit->Write("abcdef", 0, 6));
    EXPECT_TRUE(unit->SetSize(4));
    EXPECT_TRUE(unit->Flush());
    EXPECT_TRUE(IOUnit::Release(unit));
    EXPECT_EQ(ReadHostFile(Host("out.bin")), "abcd");

    EXPECT_EQ(IOFileUnit::Create("C:\\missing\\none.bin", kFileModeRead | kFileModeOpenExisting), nullptr);
    EXPECT_EQ(ErrorState::Get()->GetLastError(), kFileErrorOpen);
}

// Says yes only to paths that contain data.bin, wherever in the path the name stands.
bool AnswerYes(const char* path)
{
    return std::string(path).find("data.bin") != std::string::npos;
}

TEST_F(IOFileUnitTest, ARetriedReadOfAFileTheStreamingStoreAllowsGoesStraightToDisk)
{
    // The alphabet does not divide a page evenly (4096 leaves 14 over after division by 26), so
    // bytes taken from the wrong page would show up in the comparison.
    std::string content(10000, '\0');
    for (size_t index = 0; index < content.size(); ++index)
        content[index] = char('a' + index % 26);
    WriteHostFile(Host("data.bin"), content);
    IOFileUnit* unit = IOFileUnit::Create("C:\\data.bin", kFileModeRead | kFileModeOpenExisting);
    ASSERT_NE(unit, nullptr);
    // Reads through the file stacks fail from here on; only a read past them can succeed.
    ASSERT_NE(FileFault::Install(), nullptr);
    FileFault::FailOperation(kFileOpReadAt, nullptr, 0, 0, kFileErrorRead);
    char buffer[6000];
    uint32_t count = 0;
    EXPECT_FALSE(unit->Read(buffer, 4000, 100, &count)); // no retry flag
    // The conditions are added one at a time: the retry flag alone is not enough, and only
    // together with the hook's consent does the read get past the failing file stack.
    SetThreadRetryFlag(true);
    EXPECT_FALSE(unit->Read(buffer, 4000, 100, &count)); // no streaming store registered
    StreamingHooks::SetCanReadDirect(AnswerYes);
    EXPECT_TRUE(unit->Read(buffer, 4090, 5000, nullptr)); // spans pages, starts inside one
    EXPECT_EQ(std::string(buffer, 5000), content.substr(4090, 5000));
    // 9000 + 6000 runs past the 10000 bytes of the file, so the direct read is cut to 1000 and
    // reports that through the count.
    EXPECT_TRUE(unit->Read(buffer, 9000, 6000, &count));
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(std::string(buffer, count), content.substr(9000));
    // The hook, the thread's flag and the injected fault all outlive the unit, so each is undone
    // here to keep it from affecting later tests.
    StreamingHooks::SetCanReadDirect(nullptr);
    SetThreadRetryFlag(false);
    FileFault::Clear();
    EXPECT_TRUE(FileFault::Remove());
    EXPECT_TRUE(IOUnit::Release(unit));
}

// Each aligned-unit case runs with the host's unbuffered transfers and with the buffered fallback.
class IOAlignedFileUnitTest : public TarnvaleTest::DriveFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The transfer setting is static, so it is chosen before a test opens its unit and put back to
    // true in TearDown for the tests that follow.
    void SetUp() override
    {
        DriveFixture::SetUp();
        IOCoreAlignedFileUnit::SetDirectTransfers(GetParam());
    }
    void TearDown() override
    {
        IOCoreAlignedFileUnit::SetDirectTransfers(true);
        DriveFixture::TearDown();
    }

    // Answers null if creation fails or gives another kind of unit. In the unbuffered run it also
    // releases and refuses a unit that fell back to buffered transfers, so that OPEN_ALIGNED can
    // skip the test instead of passing it on the wrong path.
    IOCoreAlignedFileUnit* Open(const char* path, uint32_t mode = kUnbuffered)
    {
        auto* unit = dynamic_cast<IOCoreAlignedFileUnit*>(IOFileUnit::Create(path, mode));
        if (unit != nullptr && GetParam() && !unit->IsDirect()) {
            IOUnit::Release(unit);
            return nullptr;
        }
        return unit;
    }
    uint64_t HostSize(const char* name) { return std::filesystem::file_size(Host(name)); }
};

// A macro because GTEST_SKIP and ASSERT_NE return from the function they stand in, which has to be
// the test body. It expands to several statements and declares `unit`, so it cannot be the body of
// an unbraced if.
#define OPEN_ALIGNED(unit, path)                                                          \
    IOCoreAlignedFileUnit* unit = Open(path);                                              \
    if (unit == nullptr && GetParam())                                                     \
        GTEST_SKIP() << "the temporary folder's file system offers no unbuffered transfers"; \
    ASSERT_NE(unit, nullptr)

TEST_P(IOAlignedFileUnitTest, LogicalSizeAgainstPhysicalSizeAndTheTrimAtClose)
{
    OPEN_ALIGNED(unit, "C:\\new.bin");
    if (GetParam())
        EXPECT_LE(unit->GetAlignment(), 4096u);
    else
        EXPECT_EQ(unit->GetAlignment(), IOCoreAlignedFileUnit::kFallbackAlignment);
    EXPECT_TRUE(unit->Write("0123456789", 0, 10));
    int64_t size = 0;
    EXPECT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 10);
    // While the unit is open the file occupies whole sectors: with an alignment of 4096, the 10
    // bytes take 4096 on the host although GetSize says 10. The release trims the file to the
    // logical size.
    EXPECT_EQ(HostSize("new.bin"), unit->GetAlignment());
    EXPECT_TRUE(IOUnit::Release(unit));
    EXPECT_EQ(ReadHostFile(Host("new.bin")), "0123456789");
}

TEST_P(IOAlignedFileUnitTest, AWriteInTheMiddleKeepsTheRestOfItsLastSector)
{
    std::string before(3 * 65536, 'x');
    WriteHostFile(Host("mid.bin"), before);
    OPEN_ALIGNED(unit, "C:\\mid.bin");
    uint32_t alignment = unit->GetAlignment();
    // The offset is aligned but the 5 bytes are not a whole sector. The unit has to keep the
    // sector's other bytes, and the trim at close must not cut the file to the end of this write.
    EXPECT_TRUE(unit->Write("hello", alignment, 5));
    EXPECT_TRUE(IOUnit::Release(unit));
    std::string expected = before;
    expected.replace(alignment, 5, "hello");
    EXPECT_EQ(ReadHostFile(Host("mid.bin")), expected);
}

TEST_P(IOAlignedFileUnitTest, UnalignedTransfersGoThroughTheBounceBufferInPieces)
{
    OPEN_ALIGNED(unit, "C:\\big.bin");
    std::vector<char> data(IOCoreAlignedFileUnit::kBounceSize * 2 + 12345 + 1);
    // index * 7 alone repeats every 256 bytes and would make all 4096-byte blocks equal; adding
    // index / 4096 makes neighbouring blocks differ, so misplaced pieces are noticed.
    for (size_t index = 0; index < data.size(); ++index)
        data[index] = char(index * 7 + index / 4096);
    // One byte in, so that the buffer's address is not aligned.
    const uint32_t length = uint32_t(data.size() - 1);
    ASSERT_TRUE(unit->Write(data.data() + 1, 0, length));
    EXPECT_TRUE(IOUnit::Release(unit));
    EXPECT_EQ(HostSize("big.bin"), length);
    // Reopened without the macro, since the first open has already settled whether the test is
    // skipped.
    unit = Open("C:\\big.bin");
    ASSERT_NE(unit, nullptr);
    std::vector<char> back(data.size() + 100);
    uint32_t count = 0;
    // Asks for 100 bytes beyond the end; `back` has room for them after its one-byte shift. The
    // count is cut to the logical length, while the same read without a count fails below.
    ASSERT_TRUE(unit->Read(back.data() + 1, 0, length + 100, &count));
    EXPECT_EQ(count, length);
    EXPECT_TRUE(std::equal(data.begin() + 1, data.end(), back.begin() + 1));
    EXPECT_FALSE(unit->Read(back.data() + 1, 0, length + 100, nullptr));
    // An aligned offset with a size that is not whole sectors, lying inside the file, so it
    // succeeds without a count.
    ASSERT_TRUE(unit->Read(back.data() + 1, unit->GetAlignment(), 1000, nullptr));
    EXPECT_TRUE(std::equal(back.begin() + 1, back.begin() + 1001, data.begin() + 1 + unit->GetAlignment()));
    EXPECT_TRUE(IOUnit::Release(unit));
    EXPECT_EQ(HostSize("big.bin"), length);
}

TEST_P(IOAlignedFileUnitTest, SetSizeKeepsTheLogicalSizeAndRoundsTheFile)
{
    OPEN_ALIGNED(unit, "C:\\size.bin");
    EXPECT_TRUE(unit->SetSize(100));
    int64_t size = 0;
    EXPECT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 100);
    EXPECT_EQ(HostSize("size.bin"), unit->GetAlignment());
    // An empty write succeeds and leaves the logical size alone: the file is still trimmed to 100
    // at the release.
    EXPECT_TRUE(unit->Write("", 0, 0));
    EXPECT_TRUE(IOUnit::Release(unit));
    EXPECT_EQ(HostSize("size.bin"), 100u);
}

// Reads from several threads at once each get their own bytes, also where they need the bounce buffer
// (the read-back of a verify unit reads so).
TEST_P(IOAlignedFileUnitTest, ReadsFromSeveralThreadsAtOnceGetTheirOwnBytes)
{
    std::string content(256 * 1024 + 100, '\0');
    for (size_t index = 0; index < content.size(); ++index)
        content[index] = char('a' + (index * 7 + index / 4096) % 26);
    WriteHostFile(Host("shared.bin"), content);
    OPEN_ALIGNED(unit, "C:\\shared.bin");
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (int reader = 0; reader < 4; ++reader) {
        // `reader` is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads through the joins. Each thread touches only its
        // own element of `wrong`, so the counters need no lock.
        readers.emplace_back([&, reader] {
            std::vector<char> buffer(20000);
            for (int round = 0; round < 50; ++round) {
                // Offsets at the unit's alignment, sizes that are not whole sectors.
                const int64_t offset = int64_t((reader + round) % 3) * unit->GetAlignment();
                // Reader 1 in round 2 reads 1000 + 3001 + 34 = 4035 bytes at offset 0. The modulo
                // keeps sizes below 16000, within the 20000-byte buffer.
                const uint32_t size = 1000 + uint32_t(reader * 3001 + round * 17) % 15000;
                uint32_t count = 0;
                // The strings are compared with their lengths, so a short count is a mismatch as
                // well as wrong bytes.
                if (!unit->Read(buffer.data(), offset, size, &count) ||
                    std::string(buffer.data(), count) != content.substr(size_t(offset), size))
                    ++wrong[reader];
            }
        });
    }
    // All readers must be done before the counters are read and the unit is released.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_TRUE(IOUnit::Release(unit));
}

INSTANTIATE_TEST_SUITE_P(Transfers, IOAlignedFileUnitTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unbuffered" : "BufferedFallback";
                         });

} // namespace
