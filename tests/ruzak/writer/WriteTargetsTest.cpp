// Where new files go besides a RUZ archive: disk files, directory archives and views, and the size
// limit of a version 0 archive.
#include <gtest/gtest.h>

#include "ruzak/writer/WriterFixture.h"

namespace Tarnvale::WriterTest {
namespace {

// These tests create files through the library in four kinds of target: the host disk, an archive
// view, a directory archive and a version 0 archive close to its size limit. AddFile carries each
// small file through create, write and release, and the result is then read back from the host
// folder, through the library, or with the fixture tool once the archive is closed.
class WriteTargetsTest : public WriterFixture {};

TEST_F(WriteTargetsTest, DiskFilesDirectoryArchivesAndViews)
{
    KFileArchive archive = CreateArchive("a.ruz");
    ASSERT_TRUE(AddFile(archive, "C:\\out\\deep\\disk.txt", "disk", kCreateFileOnDisk));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("out/deep/disk.txt")), "disk");
    EXPECT_FALSE(AddFile(archive, "C:\\out\\deep\\disk.txt", "again", kCreateFileOnDisk));
    ASSERT_TRUE(AddFile(archive, "C:\\out\\deep\\disk.txt", "again", kCreateFileOnDisk | kCreateFileReplace));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("out/deep/disk.txt")), "again");
    // The file is deleted by its disk path with no archive at hand, and the result tells where it
    // was found.
    EXPECT_EQ(KFileDeleteFile(nullptr, "C:\\out\\deep\\disk.txt", kOpenFileLooseName | kOpenFileNoArchives),
              kDeleteFileOnDisk);
    EXPECT_EQ(File::GetKind("C:\\out\\deep\\disk.txt"), kFileKindNone);

    // Names given to the view land below its prefix, so "in.txt" becomes "Sub\in.txt" in the
    // archive underneath.
    KFileArchive view = nullptr;
    ASSERT_TRUE(KFileOpenArchiveView(archive, "Sub", 0, &view));
    ASSERT_TRUE(AddFile(view, "in.txt", "through the view", kCreateFileCompress));
    EXPECT_EQ(ReaderFixture::Load(archive, "Sub\\in.txt"), "through the view");
    EXPECT_EQ(KFileDeleteFile(view, "in.txt", 0), kDeleteFileInArchive);
    ASSERT_TRUE(AddFile(view, "kept.txt", "kept", 0));
    ASSERT_TRUE(KFileCloseArchive(view));
    ASSERT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(ToolList("a.ruz"), "Sub\\kept.txt\n");

    std::filesystem::create_directories(Host("folder"));
    KFileArchive folder = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\folder", 0, 0, &folder));
    // Folder "x" does not exist yet, and the compress flag has no effect here: the disk file holds
    // the plain bytes.
    ASSERT_TRUE(AddFile(folder, "x\\y.txt", "on disk", kCreateFileCompress));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("folder/x/y.txt")), "on disk");
    ASSERT_TRUE(KFileCloseArchive(folder));
}

TEST_F(WriteTargetsTest, AVersion0ArchiveRefusesFilesThatWouldTakeItPast4GiB)
{
    Create("v0.ruz", File("a.bin", "old", "plain") + " --version 0");
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\v0.ruz", 0, kOpenArchiveWritable, &archive));
    IOUnit* unit = nullptr;
    // The size is 0x100000 bytes (1 MiB) short of 4 GiB, and the create itself refuses it, before
    // a byte is written.
    EXPECT_FALSE(KFileCreateFile(archive, "huge.bin", 0xFFF00000u, 0, &unit));
    EXPECT_FALSE(KFileCreateFile(archive, "huge.bin", 0xFFF00000u, kCreateFileCompress, &unit));
    // A refused create must leave the archive usable for files that do fit.
    ASSERT_TRUE(AddFile(archive, "small.bin", "small", kCreateFileCompress));
    ASSERT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(HeaderAt("v0.ruz").formatVersion, 0u);
    EXPECT_EQ(HeaderAt("v0.ruz").headerSize, 32u);
    EXPECT_EQ(ToolRead("v0.ruz", "small.bin"), "small");
    EXPECT_EQ(ToolRead("v0.ruz", "a.bin"), "old");

    // A version 1 archive takes the same size (the unit released unwritten takes its entry away).
    KFileArchive created = CreateArchive("v1.ruz");
    ASSERT_TRUE(KFileCreateFile(created, "huge.bin", 0xFFF00000u, 0, &unit));
    IOUnit::Release(unit);
    ASSERT_TRUE(KFileCloseArchive(created));
    EXPECT_EQ(ToolList("v1.ruz"), "");
}

} // namespace
} // namespace Tarnvale::WriterTest
