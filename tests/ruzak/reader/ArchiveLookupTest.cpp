// Finding names: priorities, delete markers, views, loose disk files and the open flags.
#include <gtest/gtest.h>

#include <filesystem>

#include "packages/ruzak/ArchiveOpen.h"
#include "packages/ruzak/FileLookup.h"
#include "packages/ruzak/KFile.h"
#include "ruzak/reader/ReaderFixture.h"

namespace Tarnvale::ReaderTest {
namespace {

// Checks which source answers for a name when several hold it. The same name is stored with
// different content in each place, so the loaded text tells where it came from. A null handle
// searches the open archives in order, and a handle limits the search to that archive or view. The
// tests go from priorities and delete markers to views, then to files on disk that the open flags
// put before the archives, and end with entries that are found by name but refused.
class ArchiveLookupTest : public ReaderFixture {};

TEST_F(ArchiveLookupTest, TheLaterOfEqualPrioritiesAndTheHigherPriorityWin)
{
    const std::string a = Create("a.ruz", File("x.txt", "from a") + " " + File("only-a.txt", "a"));
    const std::string b = Create("b.ruz", File("x.txt", "from b"));
    const std::string c = Create("c.ruz", File("x.txt", "from c"));
    ScopedArchive first, second, low;
    // The third archive is opened last but with 999 against 1000. If the order of opening alone
    // decided, "from c" would win; the expected "from b" needs the priority first and the later
    // opening second.
    ASSERT_TRUE(KFileOpenArchive(a.c_str(), 1000, 0, &first));
    ASSERT_TRUE(KFileOpenArchive(b.c_str(), 1000, 0, &second));
    ASSERT_TRUE(KFileOpenArchive(c.c_str(), 999, 0, &low));
    EXPECT_EQ(Load(nullptr, "x.txt"), "from b");
    // A name missing from the archive searched first is still looked for in the next ones.
    EXPECT_EQ(Load(nullptr, "only-a.txt"), "a");
    EXPECT_EQ(Load(first, "x.txt"), "from a");
    KFileArchive found = nullptr;
    // The upper-case spelling finds the same entry, and the call reports the handle of the archive
    // that holds it.
    EXPECT_EQ(KFileLocateFile(nullptr, "X.TXT", 0, &found), kLocateInArchive);
    EXPECT_EQ(found, second.handle);

    // Once its handle is closed an archive is no longer searched without a handle.
    ASSERT_TRUE(KFileCloseArchive(second));
    // The handle is spent once it is closed, so the scoped holder must not carry it to the end of
    // the test.
    second.handle = nullptr;
    // With b gone, a at 1000 still comes before c at 999, although c was opened later.
    EXPECT_EQ(Load(nullptr, "x.txt"), "from a");
}

TEST_F(ArchiveLookupTest, ADeleteMarkerHidesTheNameInEveryLowerArchive)
{
    const std::string lower = Create("lower.ruz", File("x.txt", "old") + " " + File("y.txt", "kept"));
    const std::string upper = Create("upper.ruz", "--marker x.txt " + File("z.txt", "z"));
    ScopedArchive low, high;
    ASSERT_TRUE(KFileOpenArchive(lower.c_str(), 1000, 0, &low));
    // Both archives have priority 1000, so the one opened later is searched first and its marker
    // is met before the old x.txt.
    ASSERT_TRUE(KFileOpenArchive(upper.c_str(), 1000, 0, &high));
    IOUnit* unit = nullptr;
    // The marker ends the search with the same error as a name that exists nowhere; a caller
    // cannot tell the two apart from this call.
    EXPECT_EQ(KFileOpenFileEx(nullptr, "x.txt", 0, &unit), kOpenFileFailed);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(unit, nullptr);
    // A null in place of the archive to report is accepted.
    EXPECT_EQ(KFileLocateFile(nullptr, "x.txt", 0, nullptr), kLocateNotFound);
    // The marker hides only its own name, so y.txt still comes from the lower archive.
    EXPECT_EQ(Load(nullptr, "y.txt"), "kept");
    EXPECT_EQ(Load(low, "x.txt"), "old"); // the lower archive itself still has it

    // Only the name hidden by the marker counts as deleted: not the names found before any marker,
    // not a name nowhere, and not the name in the lower archive searched alone.
    EXPECT_TRUE(Ruzak::IsNameDeleted(nullptr, "x.txt"));
    EXPECT_TRUE(Ruzak::IsNameDeleted(high, "X.TXT"));
    EXPECT_FALSE(Ruzak::IsNameDeleted(nullptr, "y.txt"));
    EXPECT_FALSE(Ruzak::IsNameDeleted(nullptr, "z.txt"));
    EXPECT_FALSE(Ruzak::IsNameDeleted(nullptr, "missing.txt"));
    EXPECT_FALSE(Ruzak::IsNameDeleted(low, "x.txt"));
}

TEST_F(ArchiveLookupTest, ViewsPutTheirSubPathBeforeEveryName)
{
    // The same file name lies at three depths, so a sub-path that was dropped or joined twice
    // would load the wrong text or nothing.
    const std::string path = Create("a.ruz", File("Sub\\x.txt", "sub x") + " " + File("Sub\\Deeper\\x.txt", "deep x") +
                                                 " " + File("x.txt", "root x"));
    ScopedArchive archive, view, deeper;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    ASSERT_TRUE(KFileOpenArchiveView(archive, "Sub", 0, &view));
    // A view opened on a view joins both paths, here to "Sub\Deeper". The trailing forward slash
    // must not become part of the names.
    ASSERT_TRUE(KFileOpenArchiveView(view, "Deeper/", 0, &deeper));
    EXPECT_EQ(Load(view, "x.txt"), "sub x");
    EXPECT_EQ(Load(deeper, "x.txt"), "deep x");
    char name[260];
    ASSERT_TRUE(KFileGetArchiveName(deeper, name, sizeof name));
    // A view answers with the path of the archive file under it, without its own sub-path.
    EXPECT_STREQ(name, path.c_str());

    // The view keeps the archive alive after its own handle is closed.
    ASSERT_TRUE(KFileCloseArchive(archive));
    archive.handle = nullptr;
    EXPECT_EQ(Load(view, "x.txt"), "sub x");
    ASSERT_TRUE(KFileCloseArchive(view));
    view.handle = nullptr;
    // Both handles this view was built on are closed by now, so it must hold the archive by
    // itself.
    EXPECT_EQ(Load(deeper, "x.txt"), "deep x");
}

TEST_F(ArchiveLookupTest, LooseFilesComeBeforeArchivesWithTheLooseFlags)
{
    std::filesystem::create_directories(Host("base/folder"));
    // The two files on disk and the archived one differ in content, which shows which place
    // answered: "bare" lies directly under the base path, "named" under the folder given in the
    // name.
    TarnvaleTest::WriteHostFile(Host("base/x.txt"), "bare");
    TarnvaleTest::WriteHostFile(Host("base/folder/x.txt"), "named");
    const std::string path = Create("a.ruz", File("folder\\x.txt", "archived"));
    // The base path outlives this test's variables, so the last line sets it to the drive's root
    // again.
    ASSERT_TRUE(KFileSetBasePath("C:\\base\\"));
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    const struct {
        uint32_t flags;
        int32_t result;
        const char* content;
    } cases[] = {
        {0, kOpenFileInArchive, "archived"},
        {kOpenFileLooseBareName, kOpenFileOnDisk, "bare"},
        {kOpenFileLooseName, kOpenFileOnDisk, "named"},
        {kOpenFileLooseName | kOpenFileLooseBareName, kOpenFileOnDisk, "bare"},
        {kOpenFileNoArchives, kOpenFileFailed, ""},
    };
    // With both loose flags "bare" is expected, so the bare name is tried before the full one.
    // Excluding the archives without a loose flag leaves nowhere to look, and the open fails
    // although two matching files lie on disk.
    for (const auto& c : cases) {
        IOUnit* unit = nullptr;
        EXPECT_EQ(KFileOpenFileEx(nullptr, "folder\\x.txt", c.flags, &unit), c.result) << c.flags;
        // A failed open leaves the unit null, with nothing to read or release.
        if (unit == nullptr)
            continue;
        std::string data(KFileGetFileSize(unit), '\0');
        EXPECT_TRUE(KFileReadFile(data.data(), unit, uint32_t(data.size())));
        EXPECT_EQ(data, c.content) << c.flags;
        // Every successful open hands the test a unit that it has to release itself.
        IOUnit::Release(unit);
    }
    EXPECT_EQ(KFileLocateFile(nullptr, "folder\\x.txt", kOpenFileLooseBareName, nullptr), kLocateLooseFile);

    // The base path joined with the bare file name, as MakeBasePath makes it; a name without folder
    // is its own bare name.
    const struct {
        const char* name;
        const char* bare;
    } names[] = {{"folder\\x.txt", "x.txt"}, {"some/other\\y.txt", "y.txt"}, {"z.txt", "z.txt"}, {"folder\\", ""}};
    // Either separator ends a folder, and the last one counts: "some/other\y.txt" gives "y.txt". A
    // name that ends in a separator has an empty bare name, so the base path alone is expected.
    for (const auto& c : names) {
        char joined[260];
        char expected[260];
        Ruzak::MakeBaseFileName(c.name, joined);
        Ruzak::MakeBasePath(c.bare, expected);
        EXPECT_STREQ(joined, expected) << c.name;
    }
    char base[260];
    Ruzak::MakeBasePath("x.txt", base);
    // "C:\" takes positions 0 to 2, so the folder name has to start at 3.
    EXPECT_EQ(std::string(base).find("base"), 3u) << base;
    KFileSetBasePath("C:\\");
}

TEST_F(ArchiveLookupTest, EntriesThatCannotBeOpenedFailWithFileInvalid)
{
    // Block 0 is "a.txt", block 1 "b.txt", block 2 "ok.txt" (the writer's order).
    const std::string path = Create("a.ruz", File("a.txt", "aaaa", "plain") + " " + File("b.txt", "bbbb", "plain") +
                                                 " " + File("ok.txt", "ok", "plain") + " --no-attributes");
    // The entries are changed in the file between writing and opening. a.txt loses its exists
    // flag, and b.txt keeps four stored bytes but claims three.
    Tamper(Host("a.ruz"), [](std::string&, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
        blocks[0].flags &= ~uint32_t(0x80000000); // exists flag clear
        blocks[1].fileSize = 3;                   // plain entry whose sizes differ
    });
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    // Both names are still found in the archive, so the error tells a bad entry from a missing
    // one: file invalid here, file not found for missing.txt below.
    for (const char* name : {"a.txt", "b.txt"}) {
        IOUnit* unit = nullptr;
        EXPECT_EQ(KFileOpenFileEx(archive, name, 0, &unit), kOpenFileFailed) << name;
        EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_INVALID)) << name;
        EXPECT_EQ(unit, nullptr);
    }
    // The two damaged entries must not affect their neighbour.
    EXPECT_EQ(Load(archive, "ok.txt"), "ok");
    IOUnit* unit = nullptr;
    EXPECT_EQ(KFileOpenFileEx(archive, "missing.txt", 0, &unit), kOpenFileFailed);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_NOT_FOUND));
}

} // namespace
} // namespace Tarnvale::ReaderTest
