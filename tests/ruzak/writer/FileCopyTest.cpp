// Copies between archives: stored bytes and entry fields kept by the fast copy, enciphered sources and
// other sector sizes copied anew, and failed copies that leave the destination as it was.
#include <gtest/gtest.h>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/RuzakUnit.h"
#include "ruzak/writer/WriterFixture.h"
#include "system/file/FileStack_Fault.h"

namespace Tarnvale::WriterTest {
namespace {

// Builds src.ruz with the fixture's Create, copies its entries into dst.ruz with KFileCopyFile and
// checks the result through both the library and the fixture tool. EntryOf and StoredBytes take
// what the source and the copy are compared by: the entry's fields and its raw bytes in the host
// file. The destination has to be closed before it is reopened or given to the tool. The failure
// test adds read errors through the FileFault layer, whose state is shared beyond one fixture
// object and so is reset after each test.
class FileCopyTest : public WriterFixture {
protected:
    void TearDown() override
    {
        // Runs for the tests that never install the layer too, and also after an ASSERT has left a
        // test early, so no rule reaches the next test.
        FileFault::Clear();
        FileFault::Remove();
        WriterFixture::TearDown();
    }

    // The stored bytes of `name`'s entry in the host file `archive`.
    std::string StoredBytes(const std::string& archive, const std::string& name)
    {
        // The library only supplies the entry's offset and stored size; the bytes are cut from the
        // host file itself, so nothing is decompressed or deciphered on the way.
        KFileArchive handle = nullptr;
        EXPECT_TRUE(KFileOpenArchive(("C:\\" + archive).c_str(), 0, 0, &handle));
        IOUnit* unit = nullptr;
        EXPECT_EQ(KFileOpenFileEx(handle, name.c_str(), 0, &unit), kOpenFileInArchive);
        const std::string bytes =
            HostBytes(archive).substr(size_t(KFileGetFileOffset(unit)), KFileGetCompressedSize(unit));
        IOUnit::Release(unit);
        KFileCloseArchive(handle);
        return bytes;
    }
};

struct Entry {
    uint32_t fileSize, storedSize, flags, crc;
    uint64_t time;
    std::string md5;
    bool operator==(const Entry&) const = default;
};

// The digest is copied with an explicit length of 16 because it may contain zero bytes. The copy
// also lets an Entry be compared after its unit is released.
Entry EntryOf(IOUnit* unit)
{
    IORuzakUnit* file = IORuzakUnit::From(unit);
    return {KFileGetFileSize(unit), KFileGetCompressedSize(unit), file->GetFileFlags(), file->GetFileCRC(),
            file->GetFileTime(), std::string(reinterpret_cast<const char*>(file->GetFileMD5()), 16)};
}

TEST_F(FileCopyTest, TheFastCopyKeepsStoredBytesAndEntryFields)
{
    const std::string data = MakeData(100000, 1);
    // Four stored forms of input: compressed sectors, a single unit, plain data and an empty file.
    // Only a.bin is given a time, 77, so a copy that dropped it would differ.
    Create("src.ruz", File("a.bin", data, "zlib,time=77") + " " + File("s.bin", data, "single") + " " +
                          File("p.bin", data, "plain") + " " + File("empty.bin", "", "zlib") + " --md5");
    ScopedArchive source;
    ASSERT_TRUE(KFileOpenArchive("C:\\src.ruz", 0, 0, &source));
    KFileArchive destination = CreateArchive("dst.ruz");
    ASSERT_TRUE(AddFile(destination, "first.txt", "first", 0));
    std::map<std::string, Entry> entries;
    for (const char* name : {"a.bin", "s.bin", "p.bin", "empty.bin"}) {
        IOUnit* unit = nullptr;
        ASSERT_EQ(KFileOpenFileEx(source, name, 0, &unit), kOpenFileInArchive);
        entries[name] = EntryOf(unit);
        // The same compress flag is passed for each file, yet p.bin must stay plain and s.bin
        // single: the entry's form comes from the source, not from this argument.
        ASSERT_TRUE(KFileCopyFile(unit, destination, (std::string("copy\\") + name).c_str(), kCreateFileCompress));
        IOUnit::Release(unit);
    }
    uint32_t flags = 0;
    ASSERT_TRUE(KFileGetChecksumFlags(destination, &flags));
    EXPECT_EQ(flags, 1u);
    ASSERT_TRUE(KFileCloseArchive(destination));

    ScopedArchive copied;
    ASSERT_TRUE(KFileOpenArchive("C:\\dst.ruz", 0, 0, &copied));
    for (const auto& [name, entry] : entries) {
        const std::string copyName = "copy\\" + name;
        IOUnit* unit = nullptr;
        ASSERT_EQ(KFileOpenFileEx(copied, copyName.c_str(), 0, &unit), kOpenFileInArchive);
        EXPECT_TRUE(EntryOf(unit) == entry) << name;
        IOUnit::Release(unit);
        // Equal plain data would not be enough here, since a recompressed copy could also read
        // back correctly.
        EXPECT_TRUE(StoredBytes("dst.ruz", copyName) == StoredBytes("src.ruz", name)) << name;
        EXPECT_TRUE(ToolRead("dst.ruz", copyName) == (name == "empty.bin" ? "" : data)) << name;
    }
}

TEST_F(FileCopyTest, EncipheredSourcesAndOtherSectorSizesAreCopiedAnew)
{
    const std::string data = MakeData(50000, 2);
    Create("src.ruz", File("e.bin", data, "zlib,encrypt,poskey,time=5") + " " + File("z.bin", data, "zlib") +
                          " --sector-size 4096");
    ScopedArchive source;
    ASSERT_TRUE(KFileOpenArchive("C:\\src.ruz", 0, 0, &source));
    // The source has sectors of 4096 bytes and this archive 8192, so even the unenciphered z.bin
    // cannot have its stored sectors taken over.
    KFileArchive destination = CreateArchive("dst.ruz", 0, 8192);
    for (const char* name : {"e.bin", "z.bin"}) {
        IOUnit* unit = nullptr;
        ASSERT_EQ(KFileOpenFileEx(source, name, 0, &unit), kOpenFileInArchive);
        ASSERT_TRUE(KFileCopyFile(unit, destination, name, kCreateFileCompress));
        IOUnit::Release(unit);
    }
    ASSERT_TRUE(KFileCloseArchive(destination));
    ScopedArchive copied;
    ASSERT_TRUE(KFileOpenArchive("C:\\dst.ruz", 0, 0, &copied));
    for (const char* name : {"e.bin", "z.bin"}) {
        EXPECT_TRUE(ReaderFixture::Load(copied, name) == data) << name;
        EXPECT_TRUE(ToolRead("dst.ruz", name) == data) << name;
        IOUnit* unit = nullptr;
        ASSERT_EQ(KFileOpenFileEx(copied, name, 0, &unit), kOpenFileInArchive);
        EXPECT_EQ(IORuzakUnit::From(unit)->GetFileFlags(), 0x84000200u) << name;  // deciphered, compressed anew
        // The time survives although the data is written anew: 5 for e.bin, and 0 for z.bin, which
        // was given none.
        EXPECT_EQ(IORuzakUnit::From(unit)->GetFileTime(), std::string(name) == "e.bin" ? 5u : 0u);
        IOUnit::Release(unit);
    }
}

TEST_F(FileCopyTest, AFailedCopyDeletesItsFileAndRestoresTheChecksumFlags)
{
    // At 128 KiB a piece, 300000 bytes take three reads of the plain b.bin: 131072, 131072 and
    // 37856. Letting one pass therefore fails the copy in its middle.
    const std::string data = MakeData(300000, 3);
    Create("src.ruz", File("a.bin", data, "zlib") + " " + File("b.bin", data, "plain"));
    ASSERT_NE(FileFault::Install(), nullptr);
    ScopedArchive source;
    ASSERT_TRUE(KFileOpenArchive("C:\\src.ruz", 0, 0, &source));
    KFileArchive destination = CreateArchive("dst.ruz");
    // Differs from the 1 that the first test finds after its copies, so a value left behind by a
    // failed copy would show.
    ASSERT_TRUE(KFileSetChecksumFlags(destination, 5));
    ASSERT_TRUE(AddFile(destination, "taken.bin", "taken", 0));

    IOUnit* a = nullptr;
    IOUnit* b = nullptr;
    ASSERT_EQ(KFileOpenFileEx(source, "a.bin", 0, &a), kOpenFileInArchive);
    ASSERT_EQ(KFileOpenFileEx(source, "b.bin", 0, &b), kOpenFileInArchive);
    // The name is already in use and no replace flag is given, so the copy is refused; the last
    // check of the test confirms the old content.
    EXPECT_FALSE(KFileCopyFile(a, destination, "taken.bin", kCreateFileCompress));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_CANNOT_CREATE_COPY_FILE));

    // Reading the source fails: at once, or after a first piece of 128 KiB was copied.
    const struct {
        IOUnit* source;
        const char* name;
        uint32_t flags;
        // Counts the reads let through before the failure, so 0 fails the first one. The second
        // case can reuse fast.bin only because the first leaves no entry behind.
        uint32_t passingReads;
    } copies[] = {{a, "fast.bin", kCreateFileCompress, 0}, {b, "fast.bin", kCreateFileCompress, 1},
                  {b, "C:\\disk\\slow.bin", kCreateFileOnDisk, 1}};
    for (const auto& c : copies) {
        // The rule matches only reads of src.ruz, so the destination can still be written and
        // cleaned up. It is cleared before the checks and set afresh for each copy.
        FileFault::FailOperation(kFileOpReadAt, "src.ruz", c.passingReads, 0, kFileErrorRead);
        EXPECT_FALSE(KFileCopyFile(c.source, destination, c.name, c.flags)) << c.name;
        EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_COPY_READ_FAILED)) << c.name;
        FileFault::Clear();
        uint32_t flags = 0;
        ASSERT_TRUE(KFileGetChecksumFlags(destination, &flags));
        EXPECT_EQ(flags, 5u);
        EXPECT_EQ(KFileLocateFile(destination, c.name, 0, nullptr), kLocateNotFound) << c.name;
    }
    // The lookup in the archive says nothing about a file created on disk, so the partial one is
    // checked for separately.
    EXPECT_EQ(File::GetKind("C:\\disk\\slow.bin"), kFileKindNone);
    IOUnit::Release(a);
    IOUnit::Release(b);
    ASSERT_TRUE(KFileCloseArchive(destination));
    // Read from the closed archive, this shows that the failed copies left no entry in what was
    // finally written either.
    EXPECT_EQ(ToolList("dst.ruz"), "taken.bin\n");
    EXPECT_EQ(ToolRead("dst.ruz", "taken.bin"), "taken");
}

} // namespace
} // namespace Tarnvale::WriterTest
