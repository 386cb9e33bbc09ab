// The streaming file stack over real folders: which opens are streamed, shared Files and numbered
// ".part" files, reads that download only the missing chunks, information, listings and refused writes.
#include "streaming/StreamingFixture.h"

#include "packages/iounit/StreamingHooks.h"
#include "packages/ruzak/ArchiveHooks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

using namespace Tarnvale;
using TarnvaleTest::PatternData;
using TarnvaleTest::ReadHostFile;
using TarnvaleTest::WriteHostFile;

namespace {

// Files named in a manifest are opened, read, listed and written through the ordinary File calls,
// and the tests check which of these the streaming stack serves and which pass to the stack below.
// A test puts content in the server folder, prepares the game folder, starts streaming with
// manifest lines and then opens paths under C:\Game. Downloaded chunks are kept in a ".part" file
// next to the real path, so many checks look at the host folder as well as at the File. The chunk
// size throughout is 16384 bytes.
constexpr uint32_t kOpenRead = kFileModeRead | kFileModeShareRead | kFileModeOpenExisting;

class StreamingStack : public TarnvaleTest::StreamingFixture {
protected:
    // A manifest of the given entry lines with the server folder as its "file://" source.
    bool StartWith(const std::string& entries) { return StartStreaming("source=" + FileSource() + "\n" + entries); }

    // Tells whether some other open of the host file holds a lock on it. An flock lock belongs to
    // one open of a file, so this fresh open conflicts even with a lock held by this same process.
    // The attempt does not wait, and a lock it does get goes away with the close. A missing file
    // counts as not locked.
    static bool HostLocked(const std::string& host)
    {
        int fd = open(host.c_str(), O_RDONLY);
        bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            close(fd);
        return locked;
    }
};

// Keeps the entries in the order they are delivered, which the listing test compares as well.
std::vector<std::pair<std::string, bool>> List(const char* path, bool* ok)
{
    std::vector<std::pair<std::string, bool>> names;
    *ok = File::EnumerateDirectory(
        path, &names,
        [](const DirectoryEntry& entry) {
            // The user pointer is the vector passed to the enumeration; the name is copied into a
            // string of its own.
            static_cast<std::vector<std::pair<std::string, bool>>*>(entry.user)->emplace_back(entry.name,
                                                                                               entry.isDirectory != 0);
            return true;
        },
        0);
    return names;
}

} // namespace

TEST_F(StreamingStack, UnlistedAndCompleteFilesOpenBelowAndNeverTouchStorage)
{
    const std::string data = PatternData(40000);
    Serve("Data/a.bin", data);
    WriteHostFile(Host("Game/plain.txt"), "plain");
    std::filesystem::create_directories(Host("Game/Data"));
    WriteHostFile(Host("Game/Data/done.bin"), data);
    // The size in the entry equals the size on disk, which makes done.bin complete; plain.txt is
    // not listed at all.
    ASSERT_TRUE(StartWith("Data/done.bin;40000;src;0\n"));

    for (const char* path : {"C:\\Game\\plain.txt", "C:\\Game\\Data\\done.bin"}) {
        SCOPED_TRACE(path);
        File* file = nullptr;
        ASSERT_TRUE(File::Open(path, kOpenRead, &file));
        // No streaming data on the File means that the stack below opened it.
        EXPECT_EQ(file->streaming, nullptr);
        char byte = 0;
        EXPECT_TRUE(File::Read(file, &byte, uint32_t{1})); // sequential reads work below
        File::Close(file);
    }
    EXPECT_EQ(Storage::RecordCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Host("Game/Data/done.bin.part")));
}

TEST_F(StreamingStack, OpensOfOneStreamedFileShareOneFileAndTheLastCloseLetsTheCopyGo)
{
    const std::string data = PatternData(40000);
    Serve("Data/a.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_TRUE(StartWith("Data/a.bin;40000;src;0\n"));

    File* first = nullptr;
    File* second = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &first));
    // Other slashes and other letter case still name the same manifest entry.
    ASSERT_TRUE(File::Open("c:/game/data/A.BIN", kOpenRead, &second));
    EXPECT_EQ(first, second);
    ASSERT_NE(RecordOf(first), nullptr);
    // The size comes from the manifest, before any chunk is downloaded.
    EXPECT_EQ(File::GetInfoOfFile(first)->size, 40000u);
    EXPECT_EQ(ReadRange(first, 0, 40000), data);
    // This gives back one of two opens, so the File must stay valid for the second.
    EXPECT_TRUE(File::Close(first));
    EXPECT_TRUE(HostLocked(Host("Game/Data/a.bin.part"))); // the shared File still holds it
    EXPECT_TRUE(File::Close(second));
    // The recorder lets the File go once the chunks the last close wrote are on the disk and recorded.
    Storage::RecordAll();
    EXPECT_FALSE(HostLocked(Host("Game/Data/a.bin.part")));
    // The last close wrote every chunk: 52 + 20 x 3 bytes of header and table, then three chunk slots.
    EXPECT_EQ(std::filesystem::file_size(Host("Game/Data/a.bin.part")), 52u + 60u + 3u * 16384u);
}

TEST_F(StreamingStack, ASecondHolderOfThePartFileGetsTheNextNumberForThisAndLaterNames)
{
    Serve("Data/a.bin", PatternData(20000, 1));
    Serve("Data/b.bin", PatternData(20000, 2));
    std::filesystem::create_directories(Host("Game/Data"));
    WriteHostFile(Host("Game/Data/a.bin.part"), "");
    // The test locks a.bin's ".part" file through its own descriptor and so plays another program
    // that is using it.
    int holder = open(Host("Game/Data/a.bin.part").c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    Serve("Data/c.bin", PatternData(20000, 3));
    ASSERT_TRUE(StartWith("Data/a.bin;20000;src;0\nData/b.bin;20000;src;0\nData/c.bin;20000;src;0\n"));
    File* c = nullptr;
    // c.bin is stored while the number is still 0, so its chunks go to "c.bin.part".
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\c.bin", kOpenRead, &c));
    ASSERT_EQ(ReadRange(c, 0, 20000), PatternData(20000, 3));
    File::Close(c);

    File* a = nullptr;
    File* b = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &a));
    // Opening a.bin found its ".part" file locked, which raised the number for the whole process.
    EXPECT_EQ(FileStack_Streaming::GetUniqueInstance(), 1);
    EXPECT_TRUE(std::filesystem::exists(Host("Game/Data/a.bin.1.part")));
    EXPECT_EQ(ReadRange(a, 0, 20000), PatternData(20000, 1));
    // Nobody holds "b.bin.part", yet b.bin takes the number too, because the number is not kept
    // for each file.
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\b.bin", kOpenRead, &b));
    EXPECT_TRUE(std::filesystem::exists(Host("Game/Data/b.bin.1.part")));
    // A file stored before the number rose keeps its own ".part" file.
    std::filesystem::remove(Host("server/Data/c.bin"));
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\c.bin", kOpenRead, &c));
    EXPECT_EQ(ReadRange(c, 0, 20000), PatternData(20000, 3));
    EXPECT_FALSE(std::filesystem::exists(Host("Game/Data/c.bin.1.part")));
    // The redirect writes the longer name back into the same buffer, so it needs room for the
    // suffix.
    char redirected[260] = "C:\\Game\\Data\\c.bin";
    FileStack_Streaming::RedirectToPartFile(redirected);
    EXPECT_STREQ(redirected, "C:\\Game\\Data\\c.bin.part");
    File::Close(c);
    File::Close(a);
    File::Close(b);
    close(holder);
    EXPECT_EQ(ReadHostFile(Host("Game/Data/a.bin.part")), ""); // the other holder's file is untouched
}

TEST_F(StreamingStack, AReadDownloadsOnlyTheFirstMissingRunAndARepeatFetchesTheRest)
{
    const std::string data = PatternData(5 * 16384);
    Serve("Data/a.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_TRUE(StartStreaming("source=" + Nginx().Url("/") + "\nData/a.bin;81920;src;0\n"));
    ASSERT_NE(Nginx().Port(), 0);

    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    // 100 bytes are wanted, but the whole chunk around them is fetched: bytes 32768 to 49151.
    EXPECT_EQ(ReadRange(file, 2 * 16384 + 5, 100), data.substr(2 * 16384 + 5, 100)); // chunk 2 stored

    std::string buffer(data.size(), '\0');
    uint32_t delivered = 0;
    // The read fails because it is incomplete, yet the buffer and the count are valid up to the
    // first chunk still missing. Callers have to look at the count and ask again.
    EXPECT_FALSE(ReadAt(file, buffer.data(), uint32_t(data.size()), 0, &delivered));
    EXPECT_EQ(delivered, 3u * 16384u); // chunks 0 and 1 fetched, chunk 2 stored, then chunk 3 missing
    EXPECT_EQ(buffer.substr(0, delivered), data.substr(0, delivered));
    // Chunks 0 to 2 are stored by now, so this downloads only 3 and 4, in one request.
    EXPECT_EQ(ReadRange(file, 0, uint32_t(data.size())), data);
    EXPECT_EQ(ReadRange(file, 0, uint32_t(data.size())), data); // nothing is fetched twice
    File::Close(file);

    std::vector<std::string> ranges;
    for (const TarnvaleTest::NginxRequest& request : Nginx().Requests()) {
        EXPECT_EQ(request.path, "/Data/a.bin");
        EXPECT_EQ(request.status, 206);
        ranges.push_back(request.range);
    }
    // In order: chunk 2 for the small read, chunks 0 and 1 as one run, then chunks 3 and 4. The
    // run stops before chunk 2 because that one is stored.
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=32768-49151", "bytes=0-32767", "bytes=49152-81919"}));
}

TEST_F(StreamingStack, ReadsAtOrBeyondTheEndDeliverNothingAndSequentialReadsFail)
{
    Serve("Data/a.bin", PatternData(1000));
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_TRUE(StartWith("Data/a.bin;1000;src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    char buffer[16];
    uint32_t delivered = 99;
    // Offset 1000 is just past the last byte of a 1000 byte file; the count is set to 0 even
    // though the call fails.
    EXPECT_FALSE(ReadAt(file, buffer, 16, 1000, &delivered));
    EXPECT_EQ(delivered, 0u);
    EXPECT_FALSE(ReadAt(file, buffer, 16, 5000, &delivered));
    // Only 1000 - 990 = 10 of the 16 bytes exist.
    EXPECT_EQ(ReadRange(file, 990, 16), PatternData(1000).substr(990)); // cut at the end
    // A streamed File has no sequential reading; each read must give its offset.
    EXPECT_FALSE(File::Read(file, buffer, uint32_t{1}));
    File::Close(file);
}

TEST_F(StreamingStack, InformationKindsAndListingsOfManifestEntries)
{
    Serve("Data/a.bin", PatternData(100));
    std::filesystem::create_directories(Host("Game/Data"));
    WriteHostFile(Host("Game/Data/local.txt"), "x");
    WriteHostFile(Host("Game/Data/a.bin"), "short"); // incomplete on disk: the manifest wins
    // b.bin is on neither the server nor the disk, so what is reported of it can come only from
    // its entry. The slash at its end makes Sub a directory.
    ASSERT_TRUE(StartWith("Data/a.bin;100;src;0\nData/b.bin;7;src;0\nData/Sub/;0\nData/Empty;0;src;0\n"));

    FileInfo info;
    ASSERT_TRUE(File::GetInfo("C:\\Game\\Data\\b.bin", &info));
    EXPECT_EQ(info.size, 7u);
    EXPECT_EQ(info.kind, kFileKindFile);
    EXPECT_EQ(info.attributes, uint32_t{kFileAttributeNormal});
    ASSERT_TRUE(File::GetInfo("C:\\Game\\Data\\Sub\\", &info));
    EXPECT_EQ(info.kind, kFileKindDirectory);
    EXPECT_EQ(File::GetKind("C:\\Game\\Data\\Sub\\"), kFileKindFile); // every listed path is a file to GetKind
    EXPECT_EQ(File::GetKind("C:\\Game\\Data\\b.bin"), kFileKindFile);
    EXPECT_EQ(File::GetKind("C:\\Game\\Data\\none"), kFileKindNone);
    // The test did not make this folder on the host; it comes from the manifest entry.
    EXPECT_TRUE(std::filesystem::is_directory(Host("Game/Data/Sub")));

    bool ok = false;
    auto names = List("C:\\Game\\Data\\", &ok);
    ASSERT_TRUE(ok);
    // Entries of the disk and the manifest are merged: a.bin is in both and appears once. Empty
    // has size 0 and no slash, yet it is listed as a directory.
    EXPECT_EQ(names, (std::vector<std::pair<std::string, bool>>{
                         {"Empty", true}, {"Sub", true}, {"a.bin", false}, {"b.bin", false}, {"local.txt", false}}));

    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    // 100 is the manifest's size, not the 5 bytes of the file on disk.
    EXPECT_EQ(File::GetInfoOfFile(file)->size, 100u);
    EXPECT_EQ(ReadRange(file, 0, 100), PatternData(100));
    File::Close(file);
}

TEST_F(StreamingStack, WritesSizeAndModeChangesOfAStreamedFileAreRefusedAndWritingOpensGoBelow)
{
    Serve("Data/a.bin", PatternData(20000));
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_TRUE(StartWith("Data/a.bin;20000;src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    ASSERT_EQ(ReadRange(file, 0, 20000), PatternData(20000));
    // The chunks must be on disk before the copy below is taken, or a later write of them would
    // look like a change made by the refused calls.
    ASSERT_TRUE(File::Flush(file));
    const std::string part = ReadHostFile(Host("Game/Data/a.bin.part"));

    // Cleared so that the error checked next can come only from this write.
    ErrorState::Get()->SetLastError(0);
    EXPECT_FALSE(File::WriteAt(file, "x", uint32_t{1}, 0));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), kFileErrorInvalid);
    EXPECT_FALSE(File::Write(file, "x", uint32_t{1}));
    EXPECT_FALSE(File::SetSize(file, 0, kFileOriginBegin));
    // The mode change is sent as a raw request, and it must be refused like the writes.
    FileRequest mode;
    mode.op = kFileOpSetMode;
    mode.file = file;
    mode.mode = 0x403;
    EXPECT_FALSE(File::Run(&mode));
    EXPECT_EQ(ReadHostFile(Host("Game/Data/a.bin.part")), part);
    EXPECT_EQ(ReadRange(file, 0, 20000), PatternData(20000));

    // Opens that write or create reach the real path, never the ".part" file.
    File* writer = nullptr;
    // This creates an empty a.bin at the real path while the streamed File stays open on its
    // ".part" file.
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kFileModeWrite | kFileModeShareRead | kFileModeCreateAlways, &writer));
    EXPECT_EQ(writer->streaming, nullptr);
    File::Close(writer);
    EXPECT_EQ(ReadHostFile(Host("Game/Data/a.bin")), "");
    File::Close(file);
    EXPECT_EQ(ReadHostFile(Host("Game/Data/a.bin.part")), part);
}

TEST_F(StreamingStack, ServicesForTheLibrariesBelow)
{
    const std::string data = PatternData(30000);
    Serve("Data/direct.bin", data);
    Serve("Data/a.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    WriteHostFile(Host("Game/Data/direct.bin"), data);
    // The last field holds the flags; direct.bin and short.bin have flag 2, a.bin does not.
    ASSERT_TRUE(StartWith("Data/direct.bin;30000;src;2\nData/a.bin;30000;src;0\nData/short.bin;30000;src;2\n"));
    // 5 bytes where the entry says 30000, so the flag alone is not enough for direct reading.
    WriteHostFile(Host("Game/Data/short.bin"), "short");

    EXPECT_TRUE(StreamingHooks::CanReadDirect("C:\\Game\\Data\\direct.bin"));
    EXPECT_FALSE(StreamingHooks::CanReadDirect("C:\\Game\\Data\\short.bin")); // not complete
    EXPECT_FALSE(StreamingHooks::CanReadDirect("C:\\Game\\Data\\a.bin"));     // no flag 2
    EXPECT_FALSE(StreamingHooks::CanReadDirect("C:\\Game\\Data\\none.bin"));
    EXPECT_FALSE(StreamingHooks::CanReadDirect(nullptr));

    char path[260] = "C:\\Game\\Data\\a.bin";
    Ruzak::ArchiveHooks::RedirectToPartFile(path);
    EXPECT_STREQ(path, "C:\\Game\\Data\\a.bin"); // no record yet
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    // The open made a record, and from then on the same call changes the path.
    Ruzak::ArchiveHooks::RedirectToPartFile(path);
    EXPECT_STREQ(path, "C:\\Game\\Data\\a.bin.part");
    File::Close(file);

    StopStreaming();
    // Once streaming stops, the stack is gone and the hook refuses even the complete file it
    // accepted before.
    EXPECT_EQ(File::FindStreamingStack(), nullptr);
    EXPECT_FALSE(StreamingHooks::CanReadDirect("C:\\Game\\Data\\direct.bin"));
}

TEST_F(StreamingStack, PartNamesCarryTheInfixAndTheUniqueNumber)
{
    char name[260];
    FileStack_Streaming::MakePartFileName("C:\\G\\a.ruz", name, "part");
    EXPECT_STREQ(name, "C:\\G\\a.ruz.part");
    // The infix is kept between calls and goes between the file name and the ending.
    FileStack_Streaming::SetPartNameInfix("eu");
    FileStack_Streaming::MakePartFileName("C:\\G\\a.ruz", name, "part");
    EXPECT_STREQ(name, "C:\\G\\a.ruz.eu.part");
    FileStack_Streaming::MakePartFileName("C:\\G\\index", name, "");
    // With an empty ending, no dot is left at the end of the name.
    EXPECT_STREQ(name, "C:\\G\\index.eu");
    // The infix is shared by the whole process, so it is taken back before the next names are
    // made.
    FileStack_Streaming::SetPartNameInfix(nullptr);
    const std::string longPath = "C:\\" + std::string(300, 'x');
    FileStack_Streaming::MakePartFileName(longPath.c_str(), name, "part");
    // The path alone has 303 characters; the result is cut to 259 and its terminating zero, which
    // just fills the 260 byte buffer.
    EXPECT_EQ(std::strlen(name), 259u);
}
