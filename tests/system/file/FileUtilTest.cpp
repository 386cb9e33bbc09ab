// Tree removal and listings with folders last, on real folders.
#include "support/TempFolder.h"
#include "system/file/File.h"
#include "system/string/String.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Tarnvale::File;
using TarnvaleTest::ReadHostFile;
using TarnvaleTest::WriteHostFile;

namespace {

// Plants folders, files, links and modes with host calls, then acts on them through File under
// drive paths: Host("tree") and "C:\\tree" name the same folder. Planting from the host side sets
// up states independently of the code under test, such as exact permission bits or a symbolic
// link. Results are checked through File, or on the host where contents and modes matter. MakeTree
// gives the removal and listing tests a common starting tree, while the temporary-folder tests
// point TMPDIR at a test folder before each call.
class FileUtil : public TarnvaleTest::DriveFixture {
protected:
    // Three nested levels with one file in each, so a removal has to empty the deepest folder
    // before its parents can go. Parents come first because mkdir makes a single level.
    void MakeTree()
    {
        mkdir(Host("tree").c_str(), 0755);
        mkdir(Host("tree/sub").c_str(), 0755);
        mkdir(Host("tree/sub/deeper").c_str(), 0755);
        WriteHostFile(Host("tree/top.txt"), "t");
        WriteHostFile(Host("tree/sub/mid.txt"), "m");
        WriteHostFile(Host("tree/sub/deeper/low.txt"), "l");
    }
};

} // namespace

TEST_F(FileUtil, RemoveDirectoryTreeRemovesEverything)
{
    MakeTree();
    EXPECT_TRUE(File::RemoveDirectoryTree("C:\\tree", false));
    EXPECT_EQ(File::GetKind("C:\\tree"), 0);
}

TEST_F(FileUtil, RemoveDirectoryTreeKeepsReadOnlyFilesUnlessIncluded)
{
    MakeTree();
    // One read-only file in the middle level is enough to keep "sub" and "tree", which cannot be
    // removed while they hold something. The first call therefore fails, yet still removes what it
    // can.
    chmod(Host("tree/sub/mid.txt").c_str(), 0444);
    EXPECT_FALSE(File::RemoveDirectoryTree("C:/tree/", false));
    EXPECT_EQ(ReadHostFile(Host("tree/sub/mid.txt")), "m");
    EXPECT_EQ(File::GetKind("C:\\tree\\sub\\deeper"), 0); // the rest went
    EXPECT_TRUE(File::RemoveDirectoryTree("C:/tree/", true));
    EXPECT_EQ(File::GetKind("C:\\tree"), 0);
}

// The path must name a folder. Even with read-only files included, a plain file is refused and its
// contents stay.
TEST_F(FileUtil, RemoveDirectoryTreeOfAFileDeletesNothing)
{
    WriteHostFile(Host("lonely"), "x");
    EXPECT_FALSE(File::RemoveDirectoryTree("C:\\lonely", true));
    EXPECT_EQ(ReadHostFile(Host("lonely")), "x");
}

TEST_F(FileUtil, RemoveDirectoryTreeNeverFollowsALinkOutOfTheTree)
{
    MakeTree();
    TarnvaleTest::TempFolder outside;
    WriteHostFile(outside.Host("precious.txt"), "keep");
    // Read-only on purpose: a removal that includes read-only files and followed the link would
    // have to alter this mode before deleting, which the last check would show.
    chmod(outside.Host("precious.txt").c_str(), 0444);
    symlink(outside.Path().c_str(), Host("tree/sub/folder-link").c_str());
    symlink(outside.Host("precious.txt").c_str(), Host("tree/file-link").c_str());
    // Success here means the links themselves were removed as entries of the tree, since the tree
    // could not go while they remained.
    EXPECT_TRUE(File::RemoveDirectoryTree("C:\\tree", true));
    EXPECT_EQ(File::GetKind("C:\\tree"), 0);
    EXPECT_EQ(ReadHostFile(outside.Host("precious.txt")), "keep");
    struct stat st;
    ASSERT_EQ(stat(outside.Host("precious.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u); // not even its attributes changed
}

TEST_F(FileUtil, ForEachDirectoryEntryReportsFilesBeforeFolders)
{
    MakeTree();
    // The names work against the expected order: sorted by name alone, "a-first" would come before
    // "top.txt" and "z-last.txt". The expected list has both files first, then "a-first" and
    // "sub".
    mkdir(Host("tree/a-first").c_str(), 0755);
    WriteHostFile(Host("tree/z-last.txt"), "z");
    std::vector<std::string> seen;
    EXPECT_TRUE(File::ForEachDirectoryEntry(
        "C:\\tree", &seen,
        [](const Tarnvale::DirectoryEntry& entry) {
            static_cast<std::vector<std::string>*>(entry.user)->push_back(
                std::string(entry.directory) + "|" + entry.name + (entry.isDirectory ? "/" : ""));
            return true;
        },
        0));
    EXPECT_EQ(seen, (std::vector<std::string>{"C:\\tree|top.txt", "C:\\tree|z-last.txt", "C:\\tree|a-first/",
                                              "C:\\tree|sub/"}));
}

TEST_F(FileUtil, ForEachDirectoryEntryLetsTheCallbackRemoveFolders)
{
    MakeTree();
    EXPECT_TRUE(File::ForEachDirectoryEntry(
        "C:\\tree\\", nullptr,
        [](const Tarnvale::DirectoryEntry& entry) {
            // The directory arrives as the caller spelled it, here with its trailing backslash, so
            // the name is appended directly. In the test above it came without one, and a
            // separator had to be added.
            std::string path = std::string(entry.directory) + entry.name;
            return entry.isDirectory ? File::RemoveDirectoryTree(path.c_str(), false) : File::Delete(path.c_str());
        },
        0));
    // Removing a single folder succeeds once it is empty, so this proves the callback reached each
    // entry.
    EXPECT_TRUE(File::RemoveDirectory("C:\\tree"));
    int count = 0;
    EXPECT_FALSE(File::ForEachDirectoryEntry(
        "C:\\missing", &count, [](const Tarnvale::DirectoryEntry&) { return true; }, 0));
}

TEST_F(FileUtil, CreateUniqueTempDirectoryMakesAFreshFolder)
{
    ::setenv("TMPDIR", Root().c_str(), 1);
    char first[260];
    char second[260];
    ASSERT_TRUE(File::CreateUniqueTempDirectory(nullptr, first, sizeof first));
    ASSERT_TRUE(File::CreateUniqueTempDirectory("Patch", second, sizeof second));
    // Eight bytes cannot hold even the "C:\\Tarnvale\\" part, which is 12 characters, so the call
    // must fail rather than return a cut path.
    char tiny[8];
    EXPECT_FALSE(File::CreateUniqueTempDirectory(nullptr, tiny, sizeof tiny));
    ::unsetenv("TMPDIR");
    std::string name = Tarnvale::String::FindFilename(first);
    EXPECT_EQ(std::string(first), "C:\\Tarnvale\\" + name);
    // Without a given prefix the name is "Temp_" plus eight uppercase hexadecimal digits: 5 + 8 =
    // 13. The search below starts at index 5 to skip the prefix.
    EXPECT_EQ(name.size(), 13u);
    EXPECT_EQ(name.rfind("Temp_", 0), 0u);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 5), std::string::npos);
    EXPECT_EQ(std::string(Tarnvale::String::FindFilename(second)).rfind("Patch_", 0), 0u);
    EXPECT_TRUE(File::IsDirectory(first));
    EXPECT_TRUE(File::IsDirectory(second));
    // Both the shared folder and the new one are this user's alone.
    struct stat st;
    ASSERT_EQ(stat(Host("Tarnvale").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(Host("Tarnvale/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileUtil, CreateUniqueTempDirectoryRefusesASharedFolderThatOthersControl)
{
    // "Tarnvale" made by someone else's rules: open to others, or a link to a folder elsewhere.
    const struct {
        const char* what;
        // Puts the unwanted "Tarnvale" in place before the call; "elsewhere" is used by the link
        // case alone.
        void (*plant)(const std::string& base, const std::string& elsewhere);
    } cases[] = {
        {"writable by others",
         [](const std::string& base, const std::string&) {
             mkdir(base.c_str(), 0777);
             // mkdir's mode is reduced by the process's umask, so chmod sets the full 0777
             // afterwards.
             chmod(base.c_str(), 0777);
         }},
        {"readable by others",
         [](const std::string& base, const std::string&) { mkdir(base.c_str(), 0755); }},
        {"a link",
         [](const std::string& base, const std::string& elsewhere) {
             // The target is private itself, which leaves the link as the sole reason to refuse.
             mkdir(elsewhere.c_str(), 0700);
             symlink(elsewhere.c_str(), base.c_str());
         }},
    };
    for (const auto& c : cases) {
        // A new folder per case, so that what one case planted cannot decide the next.
        TarnvaleTest::TempFolder temp;
        ::setenv("TMPDIR", temp.Path().c_str(), 1);
        c.plant(temp.Host("Tarnvale"), temp.Host("elsewhere"));
        char path[260];
        EXPECT_FALSE(File::CreateUniqueTempDirectory(nullptr, path, sizeof path)) << c.what;
        ::unsetenv("TMPDIR");
        // In the link case the target exists and must still be empty: nothing was created through
        // the link before the refusal.
        EXPECT_TRUE(!std::filesystem::exists(temp.Host("elsewhere")) || std::filesystem::is_empty(temp.Host("elsewhere")))
            << c.what;
    }
}

TEST_F(FileUtil, CreateDirectoryWithMakesPrivateAndNewOnlyFolders)
{
    // Private accepts an existing folder that already meets its rule, whereas new-only refuses an
    // existing one, with or without private.
    ASSERT_TRUE(File::CreateDirectoryWith("C:\\own", Tarnvale::kDirectoryPrivate));
    EXPECT_TRUE(File::CreateDirectoryWith("C:\\own", Tarnvale::kDirectoryPrivate)); // ours and private
    EXPECT_FALSE(File::CreateDirectoryWith("C:\\own", Tarnvale::kDirectoryPrivate | Tarnvale::kDirectoryNewOnly));
    EXPECT_FALSE(File::CreateDirectoryWith("C:\\own", Tarnvale::kDirectoryNewOnly));
    ASSERT_TRUE(File::CreateDirectoryWith("C:\\fresh", Tarnvale::kDirectoryNewOnly));
    EXPECT_FALSE(File::CreateDirectoryWith("C:\\fresh", Tarnvale::kDirectoryPrivate)); // open to others
    WriteHostFile(Host("file"), "x");
    EXPECT_FALSE(File::CreateDirectoryWith("C:\\file", Tarnvale::kDirectoryPrivate));
    // A missing parent is not created along the way.
    EXPECT_FALSE(File::CreateDirectoryWith("C:\\missing\\below", Tarnvale::kDirectoryPrivate));
}
