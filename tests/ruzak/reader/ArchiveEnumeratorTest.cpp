// Enumerating archives from their list files and folders on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/KFile.h"
#include "ruzak/reader/ReaderFixture.h"

namespace Tarnvale::ReaderTest {
namespace {

using Entries = std::vector<std::pair<int32_t, std::string>>;

// Collects an enumerator's whole output into a list of code and name pairs and compares it with a
// literal list, so order, codes and names are checked in one step. In the expected lists 2 is a
// file, 3 a folder, 4 a delete marker, 0 the end, 1 the end when the list file is incomplete and 6
// a name longer than the buffer; -1 is the helper's own code for an enumerator that could not be
// opened. A test builds its archive on disk first, then opens it and hands the handle to the
// helper. One test goes below the enumerator, to the name set that lives between acquiring and
// releasing the list file.
class ArchiveEnumeratorTest : public ReaderFixture {
protected:
    // Every entry up to the end, and the end's code as the last pair (with an empty name).
    static Entries Enumerate(KFileArchive archive, const char* subPath, uint32_t flags, uint32_t length = 260)
    {
        Entries entries;
        KFileEnumerator enumerator = nullptr;
        // A refused open returns before there is an enumerator, so nothing has to be closed on
        // this path.
        if (!KFileOpenArchiveEnumerator(archive, subPath, flags, &enumerator)) {
            entries.emplace_back(-1, "");
            return entries;
        }
        std::vector<char> buffer(length);
        // The bound turns an enumerator that never reports an end into a failed comparison after
        // 1000 entries instead of a test that hangs.
        for (int guard = 0; guard < 1000; ++guard) {
            const int32_t code = KFileGetEnumeratorName(enumerator, buffer.data(), length);
            if (code == kEnumerateEnd || code == kEnumerateEndIncomplete || code == kEnumerateNameTooLong) {
                entries.emplace_back(code, "");
                // After a name that does not fit, one more call records what the enumerator
                // answers next. The expected lists hold 6 and then 0, so the enumeration must be
                // over and not resume with the following name.
                if (code == kEnumerateNameTooLong)
                    entries.emplace_back(KFileGetEnumeratorName(enumerator, buffer.data(), length), "");
                break;
            }
            // The name is copied into the list, since the next call writes over the same buffer.
            entries.emplace_back(code, buffer.data());
        }
        KFileCloseArchiveEnumerator(enumerator);
        return entries;
    }
};

TEST_F(ArchiveEnumeratorTest, FoldersComeOutermostFirstBeforeTheirFiles)
{
    // Only files and a marker are asked for here. The folders "a", "a\b" and "a\b\c" come from the
    // names alone.
    const std::string path = Create("a.ruz", File("a\\b\\c\\x.txt", "x") + " " + File("a\\y.txt", "y") + " " +
                                                 File("top.txt", "t") + " --marker " + Quote("a\\gone.txt"));
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    const struct {
        // Names come back relative to this path: under "a", the file "a\b\c\x.txt" is reported as
        // "b\c\x.txt". Null and the empty string both start at the root, and a trailing separator
        // of either kind changes nothing.
        const char* subPath;
        uint32_t flags;
        Entries expected;
    } cases[] = {
        {"a", kEnumerateFiles | kEnumerateFolders, {{3, "b"}, {2, "y.txt"}, {0, ""}}},
        {"a\\", kEnumerateFiles | kEnumerateFolders, {{3, "b"}, {2, "y.txt"}, {0, ""}}},
        {"a/", kEnumerateFiles | kEnumerateFolders, {{3, "b"}, {2, "y.txt"}, {0, ""}}},
        {"a",
         kEnumerateFiles | kEnumerateFolders | kEnumerateRecursive,
         {{3, "b"}, {3, "b\\c"}, {2, "b\\c\\x.txt"}, {2, "y.txt"}, {0, ""}}},
        {"a", kEnumerateFiles | kEnumerateDeleteMarkers, {{4, "gone.txt"}, {2, "y.txt"}, {0, ""}}},
        {"a", kEnumerateFolders | kEnumerateRecursive, {{3, "b"}, {3, "b\\c"}, {0, ""}}},
        {nullptr, kEnumerateFiles | kEnumerateFolders, {{3, "a"}, {2, "top.txt"}, {0, ""}}},
        {"", kEnumerateFiles | kEnumerateRecursive, {{2, "a\\b\\c\\x.txt"}, {2, "a\\y.txt"}, {2, "top.txt"}, {0, ""}}},
        {"none", kEnumerateFiles, {{0, ""}}},
        {"a", kEnumerateDeleteMarkers, {{-1, ""}}}, // neither files nor folders: refused
    };
    for (const auto& c : cases)
        EXPECT_EQ(Enumerate(archive, c.subPath, c.flags), c.expected)
            << (c.subPath ? c.subPath : "null") << " " << c.flags;
    // The last error belongs to the refused case, which therefore has to stay the last row of the
    // table.
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_PARAMETER));
}

TEST_F(ArchiveEnumeratorTest, ATooSmallBufferEndsTheEnumeration)
{
    // "abcde" needs six bytes with its terminating zero, so 5 and 6 lie on the two sides of the
    // limit.
    const std::string path = Create("a.ruz", File("abcde", "x") + " " + File("zz", "z"));
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    // "zz" would fit into five bytes, yet it is not reported, because the name before it already
    // ended the enumeration.
    EXPECT_EQ(Enumerate(archive, nullptr, kEnumerateFiles, 5), (Entries{{6, ""}, {0, ""}}));
    EXPECT_EQ(Enumerate(archive, nullptr, kEnumerateFiles, 6), (Entries{{2, "abcde"}, {2, "zz"}, {0, ""}}));
}

TEST_F(ArchiveEnumeratorTest, AnIncompleteListFileEndsWithItsOwnCode)
{
    // The archive holds hidden.txt, but its list file does not name it. The entry cannot be
    // enumerated by name, and the end code 1 in place of 0 is the only sign of it.
    const std::string path = Create("a.ruz", File("listed.txt", "x") + " " + File("hidden.txt", "h", "unlisted"));
    ScopedArchive archive, view;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(Enumerate(archive, nullptr, kEnumerateFiles), (Entries{{2, "listed.txt"}, {1, ""}}));
    // A view enumerates its part of the viewed archive.
    const std::string nested = Create("b.ruz", File("v\\in.txt", "x") + " " + File("out.txt", "o"));
    ASSERT_TRUE(KFileOpenArchive(nested.c_str(), 0, 0, &view));
    ScopedArchive sub;
    ASSERT_TRUE(KFileOpenArchiveView(view, "v", 0, &sub));
    // The view drops its own "v\" from the name and leaves out.txt aside. Its end code is 0, as
    // the list file of this archive is complete.
    EXPECT_EQ(Enumerate(sub, nullptr, kEnumerateFiles), (Entries{{2, "in.txt"}, {0, ""}}));
}

TEST_F(ArchiveEnumeratorTest, TheNameSetLivesWhileItIsAcquired)
{
    // A hand-made list file that names one file twice (case differs) and one that does not exist.
    const std::string path =
        Create("a.ruz", "--no-listfile " + File("a.txt", "a") + " " + File("b.txt", "b") + " " +
                            File("(listfile)", "a.txt\r\nA.TXT\nmissing.txt\r\nb.txt\r\n", "plain,unlisted"));
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    Ruzak::Archive* record = Ruzak::GetArchivePtr(archive, false);
    ASSERT_NE(record, nullptr);
    // The capture spans both acquisitions, while the expected text holds the message once: the
    // second one must not report missing.txt again.
    testing::internal::CaptureStderr();
    {
        // The inner scope gives the lock back before the end of the test takes it again for the
        // two releases.
        MutexGuard guard(&record->lock);
        // Two acquisitions need two releases. The counts are paired with the calls at the end of
        // the test.
        EXPECT_TRUE(Ruzak::AcquireListfile(record));
        EXPECT_TRUE(Ruzak::AcquireListfile(record));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Listfile references unknown file \"missing.txt\"!\n");
    // The map is case-sensitive, so both spellings of a.txt stay as separate keys and the
    // upper-case one sorts first. missing.txt is dropped. The two special files carry false, and
    // the composed list file below holds just the names that carry true.
    const std::map<std::string, bool> expected = {
        {"(attributes)", false}, {"(listfile)", false}, {"A.TXT", true}, {"a.txt", true}, {"b.txt", true}};
    EXPECT_EQ(record->nameSet, expected);
    EXPECT_EQ(Ruzak::ComposeListfile(record), "A.TXT\r\na.txt\r\nb.txt\r\n");
    MutexGuard guard(&record->lock);
    Ruzak::ReleaseListfile(record);
    // One acquisition is still open after the first release, so the five names must remain; the
    // second release empties the set.
    EXPECT_EQ(record->nameSet.size(), expected.size());
    Ruzak::ReleaseListfile(record);
    EXPECT_TRUE(record->nameSet.empty());
}

TEST_F(ArchiveEnumeratorTest, ADirectoryArchiveListsFilesBeforeSubFolders)
{
    // "b" is made before "a", yet "a" is expected first below, so the order of creation does not
    // decide the order of the output.
    std::filesystem::create_directories(Host("d/b/c"));
    std::filesystem::create_directories(Host("d/a"));
    for (const char* name : {"d/z.txt", "d/b/c/x.txt", "d/a/y.txt", "d/b/w.txt"})
        TarnvaleTest::WriteHostFile(Host(name), "x");
    ScopedArchive archive;
    // The path names the folder made above, not an archive file; opening it gives a handle that is
    // enumerated like any other.
    ASSERT_TRUE(KFileOpenArchive("C:\\d", 0, 0, &archive));
    // The files of a folder come before its sub-folders here, while in an archive file folder "b"
    // came before "y.txt". Each sub-folder is followed by its own content before the next one
    // starts.
    EXPECT_EQ(Enumerate(archive, nullptr, kEnumerateFiles | kEnumerateFolders | kEnumerateRecursive),
              (Entries{{2, "z.txt"},
                       {3, "a"},
                       {2, "a\\y.txt"},
                       {3, "b"},
                       {2, "b\\w.txt"},
                       {3, "b\\c"},
                       {2, "b\\c\\x.txt"},
                       {0, ""}}));
    // Without the recursive flag the search stays in "b" itself, so x.txt in "b\c" is not
    // reported.
    EXPECT_EQ(Enumerate(archive, "b", kEnumerateFiles), (Entries{{2, "w.txt"}, {0, ""}}));
    // A folder that does not exist refuses the enumerator, whereas an unknown path in an archive
    // file gives an empty enumeration that ends with 0.
    EXPECT_EQ(Enumerate(archive, "missing", kEnumerateFiles), (Entries{{-1, ""}}));
    EXPECT_EQ(Enumerate(archive, nullptr, kEnumerateFiles, 3), (Entries{{6, ""}, {0, ""}}));
}

} // namespace
} // namespace Tarnvale::ReaderTest
