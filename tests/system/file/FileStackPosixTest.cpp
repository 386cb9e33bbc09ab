// The POSIX file stack on real files: open modes, transfers, information, folders, moves, copies,
// deletion, the error records and the case-insensitive path model.
#include "support/TempFolder.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/file/FileStacks.h"
#include "system/file/PathLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <cctype>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Tarnvale::ErrorState;
using Tarnvale::File;
using Tarnvale::FileInfo;
using Tarnvale::FileRequest;
using TarnvaleTest::ReadHostFile;
using TarnvaleTest::WriteHostFile;

namespace {

// Drives the file layer against real files: a test prepares the host side with POSIX calls, acts
// through `C:\` paths, and then looks at the host again to see what really happened. `Host("x")`
// and `C:\x` name the same file. The base fixture sets up first, then the error list and last
// error code are cleared, because both belong to the thread and would otherwise carry over from
// the test before. Most operations go through the File wrappers; those that need a flag or an
// unusual field fill a FileRequest and pass it to File::Run.
class FileStackPosix : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        ErrorState::Get()->SetRecords(nullptr);
        ErrorState::Get()->SetLastError(0);
    }

    static int32_t LastError() { return ErrorState::Get()->GetLastError(); }
    // Gives the message of the newest record, or an empty string when there is no record, so a
    // comparison fails cleanly instead of reading through null.
    static std::string LastRecord()
    {
        const Tarnvale::ErrorRecord* record = ErrorState::Get()->GetRecords();
        return record != nullptr && record->message != nullptr ? record->message : "";
    }
    // The one flag is stored as both `overwrite` and `recursive`, so the same helper serves moves
    // and copies as well as folder removal.
    static bool RunRequest(int32_t op, const char* path, const char* path2, bool flag)
    {
        FileRequest request;
        request.op = op;
        request.path = path;
        request.path2 = path2;
        request.overwrite = flag;
        request.recursive = flag;
        return File::Run(&request);
    }
};

// Collects the names in the order they are reported, with a slash behind each folder. The callback
// has no captures, so the vector reaches it through the entry's `user` pointer; returning true
// asks for the next entry. `ok` may be null when the caller does not need the result.
std::vector<std::string> List(const char* path, bool* ok = nullptr)
{
    std::vector<std::string> names;
    bool result = File::EnumerateDirectory(
        path, &names,
        [](const Tarnvale::DirectoryEntry& entry) {
            static_cast<std::vector<std::string>*>(entry.user)->push_back(
                std::string(entry.name) + (entry.isDirectory ? "/" : ""));
            return true;
        },
        0);
    if (ok != nullptr)
        *ok = result;
    return names;
}

} // namespace

TEST_F(FileStackPosix, OpenModeTable)
{
    // The rows show how the modes differ: 0x1005 and 0x1002 fail on a missing file, 0x402 creates
    // or empties, 0x102 empties an existing file, 0xC02 and 0x902 refuse an existing one and leave
    // "old" in it, and 0x2 creates a missing one. 0x3 and 0x205 open the file with its content
    // kept.
    struct Case {
        uint32_t mode;
        bool exists;
        bool opens;
        const char* after; // content afterwards; null: no file
    } cases[] = {
        {0x1005, false, false, nullptr},  {0x1005, true, true, "old"},
        {0x1002, false, false, nullptr},  {0x100E, true, true, "old"},
        {0x402, false, true, ""},         {0x402, true, true, ""},
        {0x102, true, true, ""},          {0xC02, false, true, ""},
        {0xC02, true, false, "old"},      {0x902, true, false, "old"},
        {0x802, false, true, ""},         {0x2, false, true, ""},
        {0x3, true, true, "old"},         {0x205, true, true, "old"},
    };
    for (const Case& c : cases) {
        std::string host = Host("mode.txt");
        // The rows share one name, so what the row before left behind must go first; that the file
        // may not exist is fine.
        unlink(host.c_str());
        if (c.exists)
            WriteHostFile(host, "old");
        File* file = nullptr;
        bool opened = File::Open("C:\\mode.txt", c.mode, &file);
        EXPECT_EQ(opened, c.opens) << std::hex << c.mode << " exists " << c.exists;
        if (opened) {
            int64_t position = -1;
            EXPECT_TRUE(File::GetPosition(file, &position));
            // With 0x200 in the mode the position starts at the end, 3 for "old"; in the other
            // rows it starts at 0.
            EXPECT_EQ(position, (c.mode & 0x200) ? 3 : 0) << std::hex << c.mode;
            File::Close(file);
        } else {
            EXPECT_EQ(LastError(), Tarnvale::kFileErrorOpen);
        }
        struct stat st;
        bool present = stat(host.c_str(), &st) == 0;
        EXPECT_EQ(present, c.after != nullptr) << std::hex << c.mode;
        if (present && c.after != nullptr) {
            EXPECT_EQ(ReadHostFile(host), c.after) << std::hex << c.mode;
        }
    }
}

TEST_F(FileStackPosix, OpenFailureRecordsThePathInBackslashForm)
{
    File* file = nullptr;
    // The path is given with forward slashes, while the record shows it with backslashes. The file
    // pointer must stay null on failure.
    EXPECT_FALSE(File::Open("C:/missing/file.txt", 0x1005, &file));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(LastError(), 4);
    EXPECT_EQ(LastRecord(), "Win32 Open - C:\\missing\\file.txt");
    EXPECT_EQ(ErrorState::Get()->GetRecords()->domain, 1);
}

TEST_F(FileStackPosix, DirectoriesAreRefusedByOpen)
{
    mkdir(Host("folder").c_str(), 0755);
    // On POSIX, open(2) accepts a folder for reading, so the modes that merely read need a refusal
    // by the layer itself; the host would refuse just the writing ones.
    for (uint32_t mode : {0x1005u, 0x1u, 0x3u, 0x2u}) {
        File* file = nullptr;
        EXPECT_FALSE(File::Open("C:\\folder", mode, &file)) << mode;
        EXPECT_EQ(LastError(), 4);
    }
}

TEST_F(FileStackPosix, ReadWriteAndPositions)
{
    File* file = nullptr;
    // 0x403 creates the file and allows both directions, so what is written can be read back
    // through the same record.
    ASSERT_TRUE(File::Open("C:\\data.bin", 0x403, &file));
    uint32_t size = 11;
    ASSERT_TRUE(File::Write(file, "hello world", &size));
    EXPECT_EQ(size, 11u);
    int64_t position = 0;
    ASSERT_TRUE(File::GetPosition(file, &position));
    EXPECT_EQ(position, 11);

    char buffer[32] = {};
    ASSERT_TRUE(File::SetPosition(file, 6, Tarnvale::kFileOriginBegin));
    // The size goes in as the room available, 32, and comes back as the bytes read: 5, from
    // position 6 to the end at 11.
    size = sizeof buffer;
    ASSERT_TRUE(File::Read(file, buffer, &size)); // a short read at the end is success
    EXPECT_EQ(std::string(buffer, size), "world");
    EXPECT_FALSE(File::ReadAt(file, buffer, uint32_t{12}, 0)); // the by-value form wants every byte
    EXPECT_TRUE(File::ReadAt(file, buffer, uint32_t{5}, 0));
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Positioned transfers leave the position behind the bytes moved.
    ASSERT_TRUE(File::WriteAt(file, "HELLO", uint32_t{5}, 0));
    ASSERT_TRUE(File::GetPosition(file, &position));
    EXPECT_EQ(position, 5);
    // Five before the end of 11 bytes is 6. Reading five bytes moves on to 11, and two back from
    // there gives the 9 checked below.
    ASSERT_TRUE(File::SetPosition(file, -5, Tarnvale::kFileOriginEnd));
    ASSERT_TRUE(File::Read(file, buffer, uint32_t{5}));
    EXPECT_EQ(std::string(buffer, 5), "world");
    ASSERT_TRUE(File::SetPosition(file, -2, Tarnvale::kFileOriginCurrent));
    ASSERT_TRUE(File::GetPosition(file, &position));
    EXPECT_EQ(position, 9);
    // A target before the start of the file is refused.
    EXPECT_FALSE(File::SetPosition(file, -100, Tarnvale::kFileOriginBegin));

    // A transfer of no bytes succeeds, even at offset 1000 in a file of 11 bytes, where any real
    // read would fall short.
    size = 0;
    EXPECT_TRUE(File::Read(file, buffer, &size));
    EXPECT_TRUE(File::ReadAt(file, buffer, uint32_t{0}, 1000));
    File::Close(file);
    EXPECT_EQ(ReadHostFile(Host("data.bin")), "HELLO world");
}

TEST_F(FileStackPosix, LargeTransfersAreLoopedToTheEnd)
{
    // 3145745 bytes, an odd length, so the last piece cannot fill a whole block. The pattern
    // repeats every 256 bytes, which makes a lost or shifted byte show up in the comparison.
    std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
    for (size_t index = 0; index < data.size(); ++index)
        data[index] = static_cast<uint8_t>(index * 7);
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\big.bin", 0x403, &file));
    // The by-value size has no way to report a partial count, so success here has to mean that
    // every byte was moved.
    ASSERT_TRUE(File::WriteAt(file, data.data(), static_cast<uint32_t>(data.size()), 0));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(File::ReadAt(file, back.data(), static_cast<uint32_t>(back.size()), 0));
    EXPECT_EQ(back, data);
    File::Close(file);
}

TEST_F(FileStackPosix, ShortTransfersOfTheHostAreLooped)
{
    // A pipe hands over what its writer wrote so far: one read(2) sees one piece at most. The stack
    // opens no FIFO, so the record is made here around the pipe's reading end.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The pauses make the pieces arrive one at a time, so a Read that stopped after its first
    // read(2) could return as little as "first ".
    std::thread writer([&] {
        for (const char* piece : {"first ", "second ", "third"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(write(ends[1], piece, std::strlen(piece)), static_cast<ssize_t>(std::strlen(piece)));
        }
        // Closing the writing end is what tells the reader that the data is over. The 18 bytes do
        // not fill the 32-byte buffer, so without it Read would wait forever.
        close(ends[1]);
    });
    char path[] = "C:\\pipe";
    // The record and its path live on the stack, so the pipe's end is closed directly below and
    // not through File::Close.
    File file{};
    file.handle = ends[0];
    file.mode = 0x1005;
    file.path = path;
    char buffer[32] = {};
    uint32_t size = sizeof buffer;
    EXPECT_TRUE(File::Read(&file, buffer, &size)); // everything up to the end, in one call
    writer.join();
    EXPECT_EQ(std::string(buffer, size), "first second third");
    close(ends[0]);
}

// A FIFO, a socket and a device are reported as what they are and never opened, for reading or
// writing: an open of a FIFO that no one writes or reads returns at once.
TEST_F(FileStackPosix, AFifoASocketOrADeviceIsNamedAndNotOpened)
{
    ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket address holds its path in a small fixed array. The strict comparison leaves room
    // for the terminator that strcpy adds.
    ASSERT_LT(Host("socket").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, Host("socket").c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A link to `/dev/null` stands in for a device, since creating a device node needs privileges.
    // The kind reported is that of the link's target.
    ASSERT_EQ(symlink("/dev/null", Host("device").c_str()), 0);
    const struct {
        const char* path;
        int32_t kind;
    } cases[] = {
        {"C:\\PIPE", Tarnvale::kFileKindFifo},
        {"C:\\socket", Tarnvale::kFileKindSocket},
        {"C:\\device", Tarnvale::kFileKindDevice},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        EXPECT_EQ(File::GetKind(each.path), each.kind);
        FileInfo info;
        ASSERT_TRUE(File::GetInfo(each.path, &info));
        EXPECT_EQ(info.kind, each.kind);
        // Exists answers for regular files; these names are present on the host and have a kind,
        // but still give false.
        EXPECT_FALSE(File::Exists(each.path));
        for (const uint32_t mode : {0x1005u, 0x1006u, 0x402u}) {
            File* file = nullptr;
            EXPECT_FALSE(File::Open(each.path, mode, &file)) << mode;
            EXPECT_EQ(File::LastFailureSpecialKind(), each.kind) << mode;
        }
    }
    close(listener);
    // An ordinary failure must clear the special kind left by the loop above, or a missing file
    // would be reported as a device.
    File* file = nullptr;
    EXPECT_FALSE(File::Open("C:\\missing", 0x1005, &file));
    EXPECT_EQ(File::LastFailureSpecialKind(), Tarnvale::kFileKindNone);
}

// Below a held folder every folder on the way is opened without following a link, and the last
// component is acted on itself, never followed: a link in place of a folder, also one put there after
// the folder was opened, leads nowhere outside. Names are still found ignoring case.
TEST_F(FileStackPosix, BelowAHeldFolderNoLinkIsFollowed)
{
    // Parents come before children, because mkdir makes one level. Each file below holds its own
    // relative path as content, so a later read tells which file it was, wherever it ended up.
    for (const char* folder : {"game", "game/Sub", "outside"})
        ASSERT_EQ(mkdir(Host(folder).c_str(), 0755), 0);
    for (const char* file : {"game/Sub/a.txt", "game/Sub/b.txt", "game/Sub/c.txt", "outside/a.txt", "outside/c.txt"})
        WriteHostFile(Host(file), file);
    ASSERT_EQ(symlink(Host("outside").c_str(), Host("game/Link").c_str()), 0);
    ASSERT_EQ(symlink(Host("outside/a.txt").c_str(), Host("game/file-link").c_str()), 0);
    Tarnvale::HeldFolder held("C:\\game");
    ASSERT_TRUE(held.IsOpen());

    FileInfo info;
    EXPECT_TRUE(File::GetInfoBelow(held, "C:\\GAME\\sub\\A.TXT", &info));
    EXPECT_EQ(info.kind, Tarnvale::kFileKindFile);
    // The last component is looked at itself: the link is reported as a link, not as the file it
    // points to.
    ASSERT_TRUE(File::GetInfoBelow(held, "C:\\game\\file-link", &info));
    EXPECT_NE(info.attributes & Tarnvale::kFileAttributeLink, 0u);
    // `outside/a.txt` does exist behind `Link`, so these calls fail because of the link and not
    // for want of a file. For a move, both the source and the target path are checked.
    EXPECT_FALSE(File::GetInfoBelow(held, "C:\\game\\Link\\a.txt", &info));
    EXPECT_FALSE(File::DeleteBelow(held, "C:\\game\\Link\\a.txt"));
    EXPECT_FALSE(File::MoveBelow(held, "C:\\game\\Link\\a.txt", "C:\\game\\x.txt"));
    EXPECT_FALSE(File::MoveBelow(held, "C:\\game\\Sub\\a.txt", "C:\\game\\Link\\x.txt"));
    // A path beside the held folder is refused, and so is the held folder itself: below means
    // strictly inside.
    EXPECT_FALSE(File::DeleteBelow(held, "C:\\outside\\a.txt"));
    EXPECT_FALSE(File::DeleteBelow(held, "C:\\game"));
    // This removes the link; its target `outside/a.txt` is checked at the end and must be
    // untouched.
    EXPECT_TRUE(File::DeleteBelow(held, "C:\\game\\file-link"));
    EXPECT_TRUE(File::MoveBelow(held, "C:\\game\\sub\\B.txt", "C:\\game\\b.txt"));
    EXPECT_EQ(ReadHostFile(Host("game/b.txt")), "game/Sub/b.txt");

    // The folder swapped for a link after it was held.
    ASSERT_EQ(rename(Host("game/Sub").c_str(), Host("game/Sub.away").c_str()), 0);
    ASSERT_EQ(symlink(Host("outside").c_str(), Host("game/Sub").c_str()), 0);
    // `c.txt` exists both in `outside` and in the folder that was moved away. Whether the call
    // followed the new link or reached the old folder, one of the contents checked below would be
    // gone.
    EXPECT_FALSE(File::DeleteBelow(held, "C:\\game\\Sub\\c.txt"));
    EXPECT_FALSE(File::RemoveDirectoryBelow(held, "C:\\game\\Sub\\c.txt"));
    for (const char* file : {"outside/a.txt", "outside/c.txt"})
        EXPECT_EQ(ReadHostFile(Host(file)), file);
    EXPECT_EQ(ReadHostFile(Host("game/Sub.away/c.txt")), "game/Sub/c.txt");
}

// Below as the layer opens it: a folder beside the game whose name differs only in case is not the
// game, however the path spells it.
TEST_F(FileStackPosix, LiesBelowComparesTheResolvedHostPaths)
{
    // While `game` is alone, `GAME` finds it by ignoring case, so the file counts as below. Once a
    // folder `GAME` exists, the exact name wins and the same two paths lead to different folders.
    ASSERT_EQ(mkdir(Host("game").c_str(), 0755), 0);
    EXPECT_TRUE(File::LiesBelow("C:\\game", "C:\\GAME\\victim.txt"));
    ASSERT_EQ(mkdir(Host("GAME").c_str(), 0755), 0);
    // The second folder was made behind the layer's back, so remembered lookups are dropped before
    // asking again.
    Tarnvale::PathLookup::Clear();
    EXPECT_FALSE(File::LiesBelow("C:\\game", "C:\\GAME\\victim.txt"));
    EXPECT_TRUE(File::LiesBelow("C:\\game\\", "C:\\game\\victim.txt"));
    // A folder does not lie below itself, and `gamer` merely begins with the same letters.
    EXPECT_FALSE(File::LiesBelow("C:\\game", "C:\\game"));
    EXPECT_FALSE(File::LiesBelow("C:\\game", "C:\\gamer\\victim.txt"));
}

// Growing a file sets aside its space, as an end of file set on Windows does, where the file system
// can allocate ahead; the new bytes read as zeros either way.
TEST_F(FileStackPosix, AFileThatGrowsHasItsSpaceAllocatedAndReadsAsZeros)
{
    constexpr int64_t kGrown = 1 << 20;
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\grown.bin", 0x403, &file));
    ASSERT_TRUE(File::Write(file, "abc", uint32_t{3}));
    ASSERT_TRUE(File::SetSize(file, kGrown, Tarnvale::kFileOriginBegin));
    // The buffer is filled with 'x', so the 1048573 zeros counted below must have come from the
    // file.
    std::vector<char> bytes(kGrown, 'x');
    uint32_t done = uint32_t(kGrown);
    ASSERT_TRUE(File::ReadAt(file, bytes.data(), &done, 0));
    ASSERT_EQ(done, uint32_t(kGrown));
    EXPECT_EQ(std::string(bytes.data(), 3), "abc");
    EXPECT_EQ(std::count(bytes.begin() + 3, bytes.end(), '\0'), kGrown - 3);
    File::Close(file);

    // Not every file system supports fallocate. The probe finds out on the same one, and the block
    // count is checked just where allocating ahead works.
    int probe = open(Host("probe.bin").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(probe, 0);
    bool canAllocate = fallocate(probe, 0, 0, 4096) == 0;
    close(probe);
    struct stat status {};
    ASSERT_EQ(stat(Host("grown.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, kGrown);
    if (canAllocate) {
        // st_blocks counts units of 512 bytes, so 1 MiB needs at least 2048 of them. A file grown
        // by a hole would have the right size but far fewer blocks.
        EXPECT_GE(int64_t(status.st_blocks) * 512, kGrown);
    }
}

TEST_F(FileStackPosix, SizesAndInformation)
{
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\sized.bin", 0x403, &file));
    ASSERT_TRUE(File::Write(file, "0123456789", uint32_t{10}));
    EXPECT_EQ(File::GetInfoOfFile(file)->size, 10u); // a write makes the cache stale
    ASSERT_TRUE(File::SetPosition(file, 2, Tarnvale::kFileOriginBegin));
    ASSERT_TRUE(File::SetSize(file, 4, Tarnvale::kFileOriginBegin));
    int64_t position = 0;
    ASSERT_TRUE(File::GetPosition(file, &position));
    EXPECT_EQ(position, 2); // SetSize keeps the position
    FileInfo info;
    ASSERT_TRUE(File::GetInfoOfFile(file, &info));
    EXPECT_EQ(info.size, 4u);
    EXPECT_STREQ(info.name, "C:\\sized.bin");
    EXPECT_EQ(info.kind, Tarnvale::kFileKindFile);
    EXPECT_EQ(info.isFile, 1);
    EXPECT_EQ(info.attributes & 0x60u, 0x20u);
    // From the current position, 2, six more bytes give a size of 8: the origin applies to the new
    // size just as it does to a seek.
    ASSERT_TRUE(File::SetSize(file, 6, Tarnvale::kFileOriginCurrent));
    EXPECT_EQ(File::GetInfoOfFile(file)->size, 8u);
    EXPECT_TRUE(File::Flush(file));
    File::Close(file);

    ASSERT_TRUE(File::GetInfo("C:\\sized.bin", &info));
    // Information by path carries no name, while that of an open file points to the path in its
    // record. Code that needs the name must start from the record.
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.size, 8u);
    EXPECT_GT(info.lastWriteTime, 0); // after 2000-01-01
    mkdir(Host("dir").c_str(), 0755);
    ASSERT_TRUE(File::GetInfo("C:\\dir", &info));
    EXPECT_EQ(info.kind, Tarnvale::kFileKindDirectory);
    EXPECT_EQ(info.attributes & 0x60u, 0x40u);
    EXPECT_FALSE(File::GetInfo("C:\\nothing", &info));
    EXPECT_EQ(LastError(), 8);
}

TEST_F(FileStackPosix, GetKind)
{
    WriteHostFile(Host("file"), "x");
    mkdir(Host("dir").c_str(), 0755);
    // The plain numbers pin the values: 0 for nothing there, 1 for a file, 2 for a folder. Null
    // counts as nothing there.
    EXPECT_EQ(File::GetKind("C:\\missing"), 0);
    EXPECT_EQ(File::GetKind("C:\\dir"), 2);
    EXPECT_EQ(File::GetKind("C:/file"), 1);
    EXPECT_EQ(File::GetKind(nullptr), 0);
    EXPECT_TRUE(File::Exists("C:\\file"));
    EXPECT_FALSE(File::Exists("C:\\dir"));
    EXPECT_TRUE(File::IsDirectory("C:\\dir\\"));
    // Links answer for their target; one that points nowhere is a file of its own, which Delete removes.
    symlink(Host("dir").c_str(), Host("dir-link").c_str());
    symlink(Host("missing").c_str(), Host("dangling").c_str());
    EXPECT_EQ(File::GetKind("C:\\dir-link"), 2);
    EXPECT_EQ(File::GetKind("C:\\dangling"), 1);
    EXPECT_TRUE(File::Delete("C:\\dangling"));
    EXPECT_EQ(File::GetKind("C:\\dangling"), 0);
}

TEST_F(FileStackPosix, TransferFailuresSetTheirCodesAndRecords)
{
    WriteHostFile(Host("f.txt"), "abc");
    File* file = nullptr;
    // The file is opened without read access, so the host refuses the read. The path was given
    // with a forward slash and appears with a backslash in the record.
    ASSERT_TRUE(File::Open("C:/f.txt", 0x1002, &file));
    char buffer[4];
    uint32_t size = 3;
    EXPECT_FALSE(File::Read(file, buffer, &size));
    // A failed Read sets the size to 0, while a failed Write further down leaves it at 3; callers
    // cannot treat the two alike.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(LastError(), 5);
    EXPECT_EQ(LastRecord(), "Win32 Read - C:\\f.txt");
    File::Close(file);

    ASSERT_TRUE(File::Open("C:\\f.txt", 0x1001, &file));
    size = 3;
    EXPECT_FALSE(File::Write(file, "xyz", &size));
    EXPECT_EQ(size, 3u); // left alone on failure
    EXPECT_EQ(LastError(), 6);
    EXPECT_EQ(LastRecord(), "Win32 Write - C:\\f.txt");
    File::Close(file);

    // A record without a valid handle fails with code 8 before any transfer, not with the read
    // code 5. An operation that does not exist gives 9.
    File invalid{};
    invalid.handle = File::kInvalidHandle;
    ErrorState::Get()->SetLastError(0);
    EXPECT_FALSE(File::Read(&invalid, buffer, uint32_t{1}));
    EXPECT_EQ(LastError(), 8);
    int64_t position;
    EXPECT_FALSE(File::GetPosition(&invalid, &position));
    EXPECT_FALSE(File::Flush(&invalid));
    EXPECT_FALSE(File::SetSize(&invalid, 0, 0));
    EXPECT_FALSE(RunRequest(Tarnvale::kFileOpUnused, nullptr, nullptr, false));
    EXPECT_EQ(LastError(), 9);
}

TEST_F(FileStackPosix, EnumerationIsSortedAndNeverFollowsLinks)
{
    mkdir(Host("list").c_str(), 0755);
    mkdir(Host("list/b-dir").c_str(), 0755);
    WriteHostFile(Host("list/c.txt"), "");
    WriteHostFile(Host("list/A.txt"), "");
    WriteHostFile(Host("list/a.txt"), "");
    // The link points to the folder above `list`, so following it would lead back to the start. It
    // is listed by name, without the slash that marks a folder.
    symlink(Root().c_str(), Host("list/link").c_str());
    bool ok = false;
    // The order is by byte value, not by letter: `A.txt` comes before `a.txt`, and `b-dir` stands
    // among the files.
    EXPECT_EQ(List("C:\\list", &ok), (std::vector<std::string>{"A.txt", "a.txt", "b-dir/", "c.txt", "link"}));
    EXPECT_TRUE(ok);

    List("C:\\no-such-folder", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(LastError(), 8);

    // The callback returns true at the first entry (1 < 2) and false at the second, which stops
    // the walk after two of the five entries. Stopping early makes the whole call return false.
    int seen = 0;
    EXPECT_FALSE(File::EnumerateDirectory(
        "C:\\list", &seen,
        [](const Tarnvale::DirectoryEntry& entry) { return ++*static_cast<int*>(entry.user) < 2; }, 0));
    EXPECT_EQ(seen, 2);
}

TEST_F(FileStackPosix, CreateDirectory)
{
    WriteHostFile(Host("file"), "x");
    EXPECT_TRUE(File::CreateDirectory("C:\\one", false));
    EXPECT_TRUE(File::CreateDirectory("C:\\one", false)); // an existing folder is success
    EXPECT_FALSE(File::CreateDirectory("C:\\file", false)); // a file of that name is not
    EXPECT_FALSE(File::CreateDirectory("C:\\missing\\two", false));
    // The recursive form makes each missing folder on the way and takes both kinds of slash in one
    // path.
    EXPECT_TRUE(File::CreateDirectory("C:\\a\\b/c", true));
    EXPECT_TRUE(File::IsDirectory("C:\\a\\b\\c"));
    EXPECT_TRUE(File::CreateDirectory("C:\\a\\b\\c", true));
    // An empty path and a bare drive root leave nothing to create, which counts as success.
    EXPECT_TRUE(File::CreateDirectory("", true));
    EXPECT_TRUE(File::CreateDirectory("C:\\", true));
    EXPECT_TRUE(File::CreateDirectory("Z:\\", true));
    ErrorState::Get()->SetLastError(0);
    EXPECT_FALSE(File::CreateDirectory("C:\\file\\below", true));
    EXPECT_EQ(LastError(), 8);
    // A name of 300 characters is beyond the 255 bytes that the usual Linux file systems allow, so
    // the host refuses it.
    EXPECT_FALSE(File::CreateDirectory(("C:\\" + std::string(300, 'n')).c_str(), true));
    EXPECT_EQ(LastError(), 8);
}

TEST_F(FileStackPosix, CreateDirectoryFailsWhenAccessIsDenied)
{
    mkdir(Host("locked").c_str(), 0555);
    // Mode bits do not hold root back, so the calls run without privileges; as root the new folder
    // would simply be created.
    TARNVALE_AS_UNPRIVILEGED(Root(), {
        EXPECT_FALSE(File::CreateDirectory("C:\\locked\\new", false));
        EXPECT_FALSE(File::CreateDirectory("C:\\locked\\new", true));
        EXPECT_TRUE(File::CreateDirectory("C:\\locked", false)); // an existing folder is still success
    });
}

TEST_F(FileStackPosix, OpenFillsARecordTheCallerAllocated)
{
    TarnvaleTest::WriteHostFile(Host("given.txt"), "given");
    // A request that already has a record gets that record filled and no new one. Its path stays
    // the one it was allocated with, turned to backslashes, even though another file is opened.
    File* record = Tarnvale::AllocateFileRecord("C:/kept/name");
    FileRequest request;
    request.op = Tarnvale::kFileOpOpen;
    request.path = "C:\\given.txt";
    request.mode = 0x1005;
    request.file = record;
    ASSERT_TRUE(File::Run(&request));
    EXPECT_EQ(request.file, record);
    EXPECT_STREQ(record->path, "C:\\kept\\name");
    EXPECT_EQ(File::GetInfoOfFile(record)->size, 5u);
    File::Close(record);
}

TEST_F(FileStackPosix, CreateDirectoryWithAccessListGrantsEveryone)
{
    FileRequest request;
    request.op = Tarnvale::kFileOpCreateDirectory;
    request.path = "C:\\shared\\inner";
    request.recursive = 1;
    request.accessList = 1;
    ASSERT_TRUE(File::Run(&request));
    struct stat st;
    ASSERT_EQ(stat(Host("shared/inner").c_str(), &st), 0);
    // The umask usually takes bits away from the mode given to mkdir(2), so full access for
    // everyone has to be set explicitly to arrive at 0777.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST_F(FileStackPosix, RemoveDirectory)
{
    mkdir(Host("full").c_str(), 0755);
    WriteHostFile(Host("full/x"), "x");
    mkdir(Host("empty").c_str(), 0755);
    // Without the recursive flag a folder that still has content is refused; the request further
    // down sets the flag and removes `full` together with its file.
    EXPECT_FALSE(File::RemoveDirectory("C:\\full"));
    EXPECT_TRUE(File::RemoveDirectory("C:\\empty"));
    EXPECT_EQ(File::GetKind("C:\\empty"), 0);
    EXPECT_TRUE(RunRequest(Tarnvale::kFileOpRemoveDirectory, "C:\\full", nullptr, true));
    EXPECT_EQ(File::GetKind("C:\\full"), 0);
}

TEST_F(FileStackPosix, DeletionRules)
{
    WriteHostFile(Host("plain"), "x");
    WriteHostFile(Host("locked"), "x");
    // On POSIX, unlink asks for write access to the folder and not to the file, so the host would
    // delete this one. Keeping it is a rule of the layer.
    chmod(Host("locked").c_str(), 0444);
    mkdir(Host("dir").c_str(), 0755);
    WriteHostFile(Host("target"), "keep");
    symlink(Host("target").c_str(), Host("link").c_str());

    EXPECT_TRUE(File::Delete("C:\\plain"));
    EXPECT_FALSE(File::Delete("C:\\plain"));
    EXPECT_TRUE(File::IsReadOnly("C:\\locked"));
    EXPECT_FALSE(File::Delete("C:\\locked")); // read-only stays, as on Windows
    EXPECT_TRUE(File::ClearAttributes("C:\\locked"));
    EXPECT_FALSE(File::IsReadOnly("C:\\locked"));
    EXPECT_TRUE(File::Delete("C:\\locked"));
    EXPECT_FALSE(File::Delete("C:\\dir"));
    EXPECT_TRUE(File::Delete("C:\\link"));
    EXPECT_EQ(ReadHostFile(Host("target")), "keep");
    // False is also the answer for a missing file; the last error, 8, tells that apart from a
    // writable one.
    EXPECT_FALSE(File::IsReadOnly("C:\\missing"));
    EXPECT_EQ(LastError(), 8);
}

TEST_F(FileStackPosix, ReadOnlyFilesCannotBeOpenedForWriting)
{
    WriteHostFile(Host("ro"), "content");
    chmod(Host("ro").c_str(), 0444);
    File* file = nullptr;
    // 0x402 would empty the file, so the refusal has to come before anything is truncated. No
    // privileges are dropped here, so it must hold for root as well, whom the mode bits would not
    // stop.
    EXPECT_FALSE(File::Open("C:\\ro", 0x402, &file));
    EXPECT_FALSE(File::Open("C:\\ro", 0x1002, &file));
    EXPECT_EQ(ReadHostFile(Host("ro")), "content");
    ASSERT_TRUE(File::Open("C:\\ro", 0x1005, &file));
    File::Close(file);
}

TEST_F(FileStackPosix, ShareModesKeepASecondHolderOut)
{
    WriteHostFile(Host("held"), "precious");
    // `first` stays open while `second` is tried. The rule works both ways: 0x1005 then 0x1003
    // fails because the newcomer wants the file alone, although the first holder would share it.
    struct Case {
        uint32_t first;
        uint32_t second;
        bool opens;
    };
    // An open sharing neither reading nor writing holds the file alone; shared opens live side by side.
    const Case cases[] = {
        {0x1003, 0x1005, false}, {0x1005, 0x1003, false}, {0x1003, 0x1001, false},
        {0x1005, 0x1005, true},  {0x100D, 0x1009, true},  {0x1005, 0x402, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        File* first = nullptr;
        File* second = nullptr;
        ASSERT_TRUE(File::Open("C:\\held", c.first, &first));
        EXPECT_EQ(File::Open("C:\\held", c.second, &second), c.opens);
        if (!c.opens) {
            EXPECT_EQ(LastError(), 4);
        }
        // A refused open leaves the pointer null, so there is nothing to close in that case.
        if (second != nullptr)
            File::Close(second);
        File::Close(first);
        // A refused create-always truncated nothing.
        EXPECT_EQ(ReadHostFile(Host("held")), "precious");
    }
    File* again = nullptr;
    ASSERT_TRUE(File::Open("C:\\held", 0x1003, &again)); // every holder has let go
    File::Close(again);
}

TEST_F(FileStackPosix, SetInfo)
{
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\timed", 0x402, &file));
    FileRequest request;
    request.op = Tarnvale::kFileOpSetInfo;
    request.path = "C:\\timed";
    request.file = file;
    // The request points at its own `info`, so the values set below are the ones applied.
    request.infoPtr = &request.info;
    request.info.lastWriteTime = 123456789012345678; // 2003-11-29 21:33:09.012345678
    request.info.attributes = 0x21;
    request.infoMask = 0x10 | 0x4 | 0x1; // 0x1 is not a field: false after doing the other two
    EXPECT_FALSE(File::Run(&request));
    File::Close(file);
    FileInfo info;
    ASSERT_TRUE(File::GetInfo("C:\\timed", &info));
    // The time must come back to the last digit: the layer keeps the nanoseconds, and rounding to
    // microseconds or seconds would fail here.
    EXPECT_EQ(info.lastWriteTime, 123456789012345678);
    EXPECT_EQ(info.attributes & 1u, 1u);
}

TEST_F(FileStackPosix, SetModeReopensWithoutTruncating)
{
    WriteHostFile(Host("reopen"), "precious");
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\reopen", 0x1005, &file));
    // Changing the mode opens the file anew by its path and keeps the caller's record. The read
    // and the one-byte write that follow show that the new access works in both directions.
    FileRequest request;
    request.op = Tarnvale::kFileOpSetMode;
    request.file = file;
    request.mode = 0x403; // create always: must not empty the file it reopens
    ASSERT_TRUE(File::Run(&request));
    EXPECT_EQ(file->mode & 0x403u, 0x403u);
    char buffer[8];
    ASSERT_TRUE(File::Read(file, buffer, uint32_t{8}));
    EXPECT_EQ(std::string(buffer, 8), "precious");
    ASSERT_TRUE(File::WriteAt(file, "P", uint32_t{1}, 0));
    File::Close(file);
    EXPECT_EQ(ReadHostFile(Host("reopen")), "Precious");

    ASSERT_TRUE(File::Open("C:\\reopen", 0x1005, &file));
    // On POSIX the open handle outlives the name, but opening by path again finds nothing, and
    // 0x403 must not create the file afresh here. The old handle is gone after the failure, yet
    // the record still has to be closed.
    unlink(Host("reopen").c_str());
    request.file = file;
    EXPECT_FALSE(File::Run(&request));
    EXPECT_EQ(LastError(), 4);
    EXPECT_EQ(LastRecord(), "Win32 Close");
    EXPECT_EQ(file->handle, File::kInvalidHandle);
    File::Close(file);
}

TEST_F(FileStackPosix, MoveNeverReplacesUnlessAsked)
{
    WriteHostFile(Host("from"), "new");
    WriteHostFile(Host("to"), "old");
    // rename(2) replaces an existing target without asking, so the layer has to look for one
    // first. Both files must be unchanged after the refusal.
    EXPECT_FALSE(File::Move("C:\\from", "C:\\to"));
    EXPECT_EQ(ReadHostFile(Host("from")), "new");
    EXPECT_EQ(ReadHostFile(Host("to")), "old");
    EXPECT_FALSE(File::Move("C:\\from", "C:\\TO")); // the target exists in another case
    EXPECT_TRUE(RunRequest(Tarnvale::kFileOpMove, "C:\\from", "C:\\to", true));
    EXPECT_EQ(ReadHostFile(Host("to")), "new");
    EXPECT_EQ(File::GetKind("C:\\from"), 0);

    mkdir(Host("folder").c_str(), 0755);
    WriteHostFile(Host("folder/inside"), "i");
    EXPECT_TRUE(File::Move("C:\\folder", "C:\\renamed"));
    EXPECT_EQ(ReadHostFile(Host("renamed/inside")), "i");
    EXPECT_FALSE(File::Move("C:\\nothing", "C:\\else"));
}

TEST_F(FileStackPosix, MoveChangesTheCaseOfAName)
{
    WriteHostFile(Host("Name.txt"), "n");
    // Ignoring case, the target name finds the source itself. That must not count as an existing
    // target, or a name could not change its case.
    EXPECT_TRUE(File::Move("C:\\Name.txt", "C:\\NAME.TXT"));
    EXPECT_EQ(ReadHostFile(Host("NAME.TXT")), "n");
    struct stat st;
    EXPECT_NE(lstat(Host("Name.txt").c_str(), &st), 0);
}

TEST_F(FileStackPosix, MoveAcrossFileSystems)
{
    std::string shm = "/dev/shm";
    struct stat a, b;
    // rename(2) cannot cross file systems, so such a move has to copy the file and delete the
    // source. That needs two different devices; where `/dev/shm` is missing or on the same one,
    // there is nothing to test.
    if (stat(shm.c_str(), &b) != 0 || stat(Root().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    char pattern[] = "/dev/shm/tarnvale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ASSERT_TRUE(Tarnvale::DriveMap::SetRoot('D', pattern));
    WriteHostFile(Host("cross"), "across");
    chmod(Host("cross").c_str(), 0640);
    WriteHostFile(std::string(pattern) + "/taken", "taken");

    EXPECT_FALSE(File::Move("C:\\cross", "D:\\taken"));
    EXPECT_EQ(ReadHostFile(std::string(pattern) + "/taken"), "taken");
    EXPECT_TRUE(File::Move("C:\\cross", "D:\\moved"));
    EXPECT_EQ(ReadHostFile(std::string(pattern) + "/moved"), "across");
    ASSERT_EQ(stat((std::string(pattern) + "/moved").c_str(), &b), 0);
    // The new file gets the source's mode, 0640, rather than the default of a newly created file.
    EXPECT_EQ(b.st_mode & 0777, 0640u);
    EXPECT_EQ(File::GetKind("C:\\cross"), 0);

    std::filesystem::remove_all(pattern);
    // The drive table is shared by the process, so D is taken out again once its folder is gone.
    Tarnvale::DriveMap::SetRoot('D', nullptr);
}

TEST_F(FileStackPosix, Copy)
{
    WriteHostFile(Host("source"), "payload");
    WriteHostFile(Host("empty"), "");
    WriteHostFile(Host("existing"), "old");
    EXPECT_TRUE(RunRequest(Tarnvale::kFileOpCopy, "C:\\source", "C:\\copy", false));
    EXPECT_EQ(ReadHostFile(Host("copy")), "payload");
    // An existing target is refused with the open code 4, while a missing source further down
    // gives 2 and leaves no target behind.
    EXPECT_FALSE(RunRequest(Tarnvale::kFileOpCopy, "C:\\source", "C:\\existing", false));
    EXPECT_EQ(LastError(), 4);
    EXPECT_EQ(ReadHostFile(Host("existing")), "old");
    EXPECT_TRUE(RunRequest(Tarnvale::kFileOpCopy, "C:\\source", "C:\\existing", true));
    EXPECT_EQ(ReadHostFile(Host("existing")), "payload");
    // With no bytes to transfer, the copy must still create its target.
    EXPECT_TRUE(RunRequest(Tarnvale::kFileOpCopy, "C:\\empty", "C:\\empty-copy", false));
    EXPECT_TRUE(File::Exists("C:\\empty-copy"));
    EXPECT_FALSE(RunRequest(Tarnvale::kFileOpCopy, "C:\\missing", "C:\\never", false));
    EXPECT_EQ(LastError(), 2);
    EXPECT_FALSE(File::Exists("C:\\never"));
}

TEST_F(FileStackPosix, FreeSpace)
{
    EXPECT_GT(File::GetFreeSpace("C:\\"), 0u);
    // The file need not exist, but its folder must: a missing folder gives 0 and code 8.
    EXPECT_GT(File::GetFreeSpace("C:\\file-to-be.bin"), 0u);
    EXPECT_EQ(File::GetFreeSpace("C:\\no\\such\\folder\\x"), 0u);
    EXPECT_EQ(LastError(), 8);
    EXPECT_EQ(File::GetFreeSpace(""), 0u);
}

TEST_F(FileStackPosix, WorkingDirectoryAndAbsolutePaths)
{
    mkdir(Host("Work").c_str(), 0755);
    EXPECT_TRUE(File::SetWorkingDirectory("c:/work/"));
    char buffer[260];
    ASSERT_TRUE(File::GetWorkingDirectory(buffer));
    // The drive letter is raised, slashes are turned and the last one dropped, but `work` stays as
    // the caller spelled it, although the folder is `Work` on disk.
    EXPECT_STREQ(buffer, "C:\\work");
    EXPECT_FALSE(File::SetWorkingDirectory("C:\\missing"));
    EXPECT_FALSE(File::SetWorkingDirectory(nullptr));
    EXPECT_EQ(LastError(), 8);

    File* file = nullptr;
    ASSERT_TRUE(File::Open("relative.txt", 0x402, &file));
    File::Close(file);
    EXPECT_TRUE(File::Exists("C:\\Work\\relative.txt"));
    // A leading backslash starts at the root of the current drive, while `C:` without one starts
    // at the working folder.
    EXPECT_TRUE(File::Exists("\\Work\\relative.txt"));
    EXPECT_TRUE(File::Exists("C:relative.txt"));

    ASSERT_TRUE(Tarnvale::MakeAbsolutePath("sub/dir/", buffer));
    EXPECT_STREQ(buffer, "C:/work/sub/dir/");
    // The `..` removes `work` and the `.` vanishes, which leaves `C:/x/y`. This function writes
    // forward slashes, unlike GetWorkingDirectory.
    ASSERT_TRUE(Tarnvale::MakeAbsolutePath("..\\x\\.\\y", buffer));
    EXPECT_STREQ(buffer, "C:/x/y");
    // `C:/work/long-name` needs 18 bytes and the working folder itself 8, so neither fits in six.
    // GetWorkingDirectory leaves an empty string instead of a cut path.
    char tiny[6];
    EXPECT_FALSE(Tarnvale::MakeAbsolutePath("long-name", tiny, sizeof tiny));
    EXPECT_FALSE(File::GetWorkingDirectory(tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "");

    // The root of a network path takes in server and share with the slash behind them: 2 + 3 + 1 +
    // 5 + 1 = 12.
    EXPECT_EQ(File::GetRootLength("//abc/defgh/folder"), 12);
    EXPECT_TRUE(File::IsAbsolutePath("C:\\x"));
    EXPECT_FALSE(File::IsAbsolutePath("C:\\"));
    EXPECT_EQ(LastError(), 8);
}

TEST_F(FileStackPosix, MixedCaseResolutionAndCreationSpelling)
{
    mkdir(Host("Data").c_str(), 0755);
    mkdir(Host("Data/Sub").c_str(), 0755);
    WriteHostFile(Host("Data/Sub/File.TXT"), "found");
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\DATA\\sub\\file.txt", 0x1005, &file));
    char buffer[5];
    ASSERT_TRUE(File::Read(file, buffer, uint32_t{5}));
    EXPECT_EQ(std::string(buffer, 5), "found");
    File::Close(file);

    // New names are created as given, below the existing folders' own spelling.
    ASSERT_TRUE(File::Open("C:\\data\\SUB\\NewFile.Bin", 0x402, &file));
    File::Close(file);
    EXPECT_EQ(ReadHostFile(Host("Data/Sub/NewFile.Bin")), "");
    // Below a folder spelled exactly, one that is not.
    ASSERT_TRUE(File::Open("C:\\Data\\SUB\\Other.bin", 0x402, &file));
    File::Close(file);
    // `DATA` finds the existing `Data`, while `new` and `Deeper` do not exist yet and take the
    // spelling given.
    EXPECT_TRUE(File::CreateDirectory("C:\\DATA\\new\\Deeper", true));
    struct stat st;
    EXPECT_EQ(stat(Host("Data/new/Deeper").c_str(), &st), 0);
    EXPECT_EQ(List("C:\\data\\sub"), (std::vector<std::string>{"File.TXT", "NewFile.Bin", "Other.bin"}));
}

TEST_F(FileStackPosix, CaseFoldedLookupPrefersExactThenLowestName)
{
    WriteHostFile(Host("abc"), "lower");
    WriteHostFile(Host("ABC"), "upper");
    WriteHostFile(Host("aBc"), "mixed");
    // An exact name wins. `Abc` and `ABc` have none, so the lowest name in byte order is taken:
    // `ABC`, since capitals sort before small letters.
    struct Case {
        const char* path;
        const char* content;
    } cases[] = {{"C:\\abc", "lower"}, {"C:\\aBc", "mixed"}, {"C:\\Abc", "upper"}, {"C:\\ABc", "upper"}};
    for (const Case& c : cases) {
        File* file = nullptr;
        ASSERT_TRUE(File::Open(c.path, 0x1005, &file)) << c.path;
        char buffer[5] = {};
        File::Read(file, buffer, uint32_t{5});
        EXPECT_EQ(std::string(buffer, 5), c.content) << c.path;
        File::Close(file);
    }
    // This process's own change is seen at once; so is another's.
    EXPECT_TRUE(File::Delete("C:\\ABC"));
    EXPECT_EQ(File::GetKind("C:\\Abc"), 1);
    FileInfo info;
    // This lookup succeeds just before the files are removed with plain unlink, so an answer
    // remembered from it would show up as a wrong kind below.
    ASSERT_TRUE(File::GetInfo("C:\\Abc", &info));
    unlink(Host("aBc").c_str());
    unlink(Host("abc").c_str());
    EXPECT_EQ(File::GetKind("C:\\Abc"), 0);
    WriteHostFile(Host("ABC"), "again");
    EXPECT_EQ(File::GetKind("C:\\abC"), 1);
}

TEST_F(FileStackPosix, LongPathPrefixIsIgnored)
{
    WriteHostFile(Host("long"), "x");
    // The prefix is dropped and the rest is an ordinary drive path. A network path names no drive
    // and finds nothing.
    EXPECT_EQ(File::GetKind("\\\\?\\C:\\long"), 1);
    EXPECT_EQ(File::GetKind("\\\\server\\share\\long"), 0);
    EXPECT_EQ(File::GetKind("Q:\\long"), 0); // no such drive
}

// Adds nothing to the fixture but a suite name of its own, by which the threaded test can be
// selected.
class FileStackConcurrency : public FileStackPosix {};

TEST_F(FileStackConcurrency, ThreadsCreateAndFindNamesInOneFolder)
{
    mkdir(Host("Shared").c_str(), 0755);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int thread = 0; thread < 4; ++thread) {
        // `thread` is captured by value, because the loop goes on changing it while the workers
        // run. The workers count failures in an atomic that is checked after the join.
        threads.emplace_back([thread, &failures] {
            for (int index = 0; index < 50; ++index) {
                std::string name = "File" + std::to_string(thread) + "_" + std::to_string(index);
                File* file = nullptr;
                if (!File::Open(("C:\\shared\\" + name).c_str(), 0x402, &file) || !File::Close(file))
                    ++failures;
                std::string folded = name;
                for (char& c : folded)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                // The name just created is looked up in capitals at once, while three other
                // threads add names to the same folder. A folder listing remembered from before
                // the create would miss it.
                if (File::GetKind(("C:\\SHARED\\" + folded).c_str()) != Tarnvale::kFileKindFile)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads with 50 distinct names each make 200 entries, so no create was lost or landed
    // on another's name.
    EXPECT_EQ(List("C:\\Shared").size(), 200u);
}
