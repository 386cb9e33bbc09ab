// A rewrite that fails at any of its writes or flushes leaves the archive on disk as it was before:
// readable, with its old files, by the library and by the fixture tool.
#include <gtest/gtest.h>

#include "ruzak/writer/WriterFixture.h"
#include "system/file/FileStack_Fault.h"

namespace Tarnvale::WriterTest {
namespace {

class InterruptedRewriteTest : public WriterFixture {
protected:
    void SetUp() override
    {
        WriterFixture::SetUp();
        ASSERT_NE(FileFault::Install(), nullptr);
    }
    void TearDown() override
    {
        FileFault::Clear();
        FileFault::Remove();
        WriterFixture::TearDown();
    }

    // Opens the archive, changes it, and closes it while operation `op` fails from the `pass`-th call
    // on. True when the close succeeded.
    bool ChangeAndClose(int32_t op, uint32_t pass)
    {
        KFileArchive archive = nullptr;
        EXPECT_TRUE(KFileOpenArchive("C:\\old.ruz", 0, kOpenArchiveWritable, &archive));
        EXPECT_EQ(KFileDeleteFile(archive, "b.bin", 0), kDeleteFileInArchive);
        EXPECT_TRUE(AddFile(archive, "new.bin", MakeData(90000, 3), kCreateFileCompress));
        EXPECT_TRUE(AddFile(archive, "a.bin", MakeData(500, 4), kCreateFileReplace));
        FileFault::FailOperation(op, "old.ruz", pass, 0, kFileErrorWrite);
        const bool closed = KFileCloseArchive(archive);
        FileFault::Clear();
        return closed;
    }

    // The archive on disk is whole: the old one, or (when only the flush after its header failed)
    // the new one.
    void ExpectWholeArchive(const std::string& context, bool mayBeNew)
    {
        const bool isNew = ToolList("old.ruz") == "a.bin\nnew.bin\n";
        if (isNew) {
            EXPECT_TRUE(mayBeNew) << context;
            EXPECT_TRUE(ToolRead("old.ruz", "a.bin") == MakeData(500, 4)) << context;
            EXPECT_TRUE(ToolRead("old.ruz", "new.bin") == MakeData(90000, 3)) << context;
            return;
        }
        EXPECT_EQ(ToolList("old.ruz"), "a.bin\nb.bin\n") << context;
        EXPECT_TRUE(ToolRead("old.ruz", "a.bin") == old_) << context;
        EXPECT_TRUE(ToolRead("old.ruz", "b.bin") == old_) << context;
        ScopedArchive reopened;
        ASSERT_TRUE(KFileOpenArchive("C:\\old.ruz", 0, 0, &reopened)) << context;
        EXPECT_TRUE(ReaderFixture::Load(reopened, "a.bin") == old_) << context;
        EXPECT_TRUE(ReaderFixture::Load(reopened, "b.bin") == old_) << context;
        EXPECT_EQ(KFileLocateFile(reopened, "new.bin", 0, nullptr), kLocateNotFound) << context;
    }

    const std::string old_ = MakeData(60000, 1);
};

TEST_F(InterruptedRewriteTest, AFailedWriteOrFlushAnywhereKeepsTheOldArchive)
{
    const std::string original = File("a.bin", old_, "zlib") + " " + File("b.bin", old_, "plain") + " --md5";
    for (int32_t op : {int32_t(kFileOpWriteAt), int32_t(kFileOpFlush)}) {
        // The rule is set after the new files were written: every failure is the rewrite's own.
        bool closed = false;
        uint32_t pass = 0;
        for (; !closed && pass < 40; ++pass) {
            Create("old.ruz", original);
            closed = ChangeAndClose(op, pass);
            if (!closed) {
                ExpectWholeArchive("operation " + std::to_string(op) + ", failing from call " + std::to_string(pass),
                                   op == kFileOpFlush && pass > 0);
            }
        }
        EXPECT_TRUE(closed) << op;
        EXPECT_GT(pass, 1u) << op;
        EXPECT_EQ(ToolList("old.ruz"), "a.bin\nnew.bin\n");
        EXPECT_TRUE(ToolRead("old.ruz", "a.bin") == MakeData(500, 4));
        EXPECT_TRUE(ToolRead("old.ruz", "new.bin") == MakeData(90000, 3));
    }
}

TEST_F(InterruptedRewriteTest, ANewArchiveWhoseRewriteFailsIsNoArchive)
{
    TarnvaleTest::WriteHostFile(Host("new.ruz"), std::string(5000, 'x'));
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, "C:\\new.ruz", kFileModeRead | kFileModeWrite | kFileModeOpenExisting);
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileCreateArchive(unit, "new.ruz", 0, 0, &archive, 4096));
    IOUnit::Release(unit);
    ASSERT_TRUE(AddFile(archive, "f.bin", MakeData(10000, 2), kCreateFileCompress));
    FileFault::FailOperation(kFileOpWriteAt, "new.ruz", 2, 0, kFileErrorWrite);
    EXPECT_FALSE(KFileCloseArchive(archive));
    FileFault::Clear();
    KFileArchive reopened = nullptr;
    EXPECT_FALSE(KFileOpenArchive("C:\\new.ruz", 0, 0, &reopened));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_NOT_ARCHIVE));
}

// The file of a rewrite that ends short of where the file ended is cut to the new end; a cut that
// fails fails the close, since the old bytes after the new end stay.
TEST_F(InterruptedRewriteTest, ARewriteWhoseFileCannotBeCutFailsItsClose)
{
    for (const bool cutFails : {false, true}) {
        SCOPED_TRACE(cutFails ? "the cut fails" : "the cut is made");
        TarnvaleTest::WriteHostFile(Host("long.ruz"), std::string(1 << 20, 'x'));
        IOUnit* unit =
            IOCoreFileUnit::Create(nullptr, "C:\\long.ruz", kFileModeRead | kFileModeWrite | kFileModeOpenExisting);
        KFileArchive archive = nullptr;
        ASSERT_TRUE(KFileCreateArchive(unit, "long.ruz", 0, 0, &archive, 4096));
        IOUnit::Release(unit);
        ASSERT_TRUE(AddFile(archive, "f.bin", MakeData(10000, 2), kCreateFileCompress));
        if (cutFails)
            FileFault::FailOperation(kFileOpSetSize, "long.ruz", 0, 0, kFileErrorWrite);
        EXPECT_EQ(KFileCloseArchive(archive), !cutFails);
        FileFault::Clear();
        EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("long.ruz")).size() == 1u << 20, cutFails);
    }
}

} // namespace
} // namespace Tarnvale::WriterTest
