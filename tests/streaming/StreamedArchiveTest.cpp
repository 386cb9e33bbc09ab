// A RUZ archive written by the archive library, streamed from nginx: it opens through the manifest,
// reads back byte-exact while only missing chunks are asked for, and a second process reads it from the
// ".part" file without asking the server anything.
#include "streaming/StreamingFixture.h"

#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/DriveMap.h"
#include "system/file/PathLookup.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

using namespace Tarnvale;
using TarnvaleTest::PatternData;

namespace {

struct ArchivedFile {
    const char* name;
    size_t size;
    uint32_t flags;
};

// Compressible and stored files, one larger than the sector and the chunk sizes.
const ArchivedFile kFiles[] = {
    {"Data\\small.txt", 700, kCreateFileCompress},
    {"Data\\big.bin", 150000, 0},
    {"Data\\text.txt", 90000, kCreateFileCompress},
    {"empty.dat", 0, 0},
};

std::string Content(size_t index)
{
    std::string data = PatternData(kFiles[index].size, uint32_t(index + 3));
    if (kFiles[index].flags & kCreateFileCompress)
        for (char& c : data)
            c = "streaming "[uint8_t(c) % 10];
    return data;
}

bool WriteArchive(const char* path)
{
    constexpr uint32_t kMode = kFileModeRead | kFileModeWrite | kFileModeShareRead | kFileModeCreateAlways;
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, path, kMode);
    KFileArchive archive = nullptr;
    if (unit == nullptr || !KFileCreateArchive(unit, "game.ruz", 0, 0, &archive, 4096))
        return false;
    IOUnit::Release(unit);
    bool ok = true;
    for (size_t index = 0; index < std::size(kFiles); ++index) {
        const std::string data = Content(index);
        IOUnit* file = nullptr;
        ok = ok && KFileCreateFile(archive, kFiles[index].name, uint32_t(data.size()), kFiles[index].flags, &file) &&
             (data.empty() || KFileWriteFile(file, data.data(), uint32_t(data.size())));
        if (file != nullptr)
            ok = IOUnit::Release(file) && ok;
    }
    return KFileCloseArchive(archive) && ok;
}

// Reads every file of the streamed archive; the names of those that differ.
std::string ReadBack(KFileArchive archive, size_t only = SIZE_MAX)
{
    std::string wrong;
    for (size_t index = 0; index < std::size(kFiles); ++index) {
        if (only != SIZE_MAX && index != only)
            continue;
        void* buffer = nullptr;
        uint32_t size = 0;
        bool loaded = KFileLoadFile(kFiles[index].name, archive, &buffer, &size);
        if (!loaded && kFiles[index].size == 0)
            continue; // an empty file has nothing to load
        if (!loaded || std::string(static_cast<const char*>(buffer), size) != Content(index))
            wrong += std::string(kFiles[index].name) + " ";
        if (loaded)
            KFileUnloadFile(buffer);
    }
    return wrong;
}

class StreamedArchive : public TarnvaleTest::StreamingFixture {};

struct Range {
    uint64_t first;
    uint64_t last;
};

Range ParseRange(const std::string& header)
{
    unsigned long long first = 0, last = 0;
    std::sscanf(header.c_str(), "bytes=%llu-%llu", &first, &last);
    return {first, last};
}

} // namespace

TEST_F(StreamedArchive, ReadsBackByteExactFetchingMissingChunksOnlyAndASecondProcessAsksNothing)
{
    std::filesystem::create_directories(Host("server/Data"));
    ASSERT_TRUE(WriteArchive("C:\\server\\Data\\game.ruz"));
    const uint64_t size = std::filesystem::file_size(Host("server/Data/game.ruz"));
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_NE(Nginx().Port(), 0);
    ASSERT_TRUE(StartStreaming("source=" + Nginx().Url("/") + "\nData/game.ruz;" + std::to_string(size) + ";src;0\n"));

    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    EXPECT_EQ(ReadBack(archive, 0), "");
    uint64_t fetched = 0;
    for (const auto& request : Nginx().Requests())
        fetched += ParseRange(request.range).last - ParseRange(request.range).first + 1;
    EXPECT_LT(fetched, size); // one small file did not bring the whole archive
    EXPECT_EQ(ReadBack(archive), "");
    EXPECT_EQ(ReadBack(archive), "");
    ASSERT_TRUE(KFileCloseArchive(archive));

    // Every request asked for whole missing chunks, and no chunk was asked for twice.
    std::set<uint64_t> chunks;
    const auto requests = Nginx().Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        SCOPED_TRACE(request.range);
        EXPECT_EQ(request.path, "/Data/game.ruz");
        EXPECT_EQ(request.status, 206);
        Range range = ParseRange(request.range);
        EXPECT_EQ(range.first % kChunkSize, 0u);
        EXPECT_TRUE((range.last + 1) % kChunkSize == 0 || range.last + 1 == size);
        for (uint64_t chunk = range.first / kChunkSize; chunk <= range.last / kChunkSize; ++chunk)
            EXPECT_TRUE(chunks.insert(chunk).second) << "chunk " << chunk << " fetched twice";
    }
    StopStreaming();

    // Another process reads the archive from what this one stored.
    char self[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string command = "TARNVALE_STREAMING_CHILD='" + Root() + "' '" + self +
                          "' --gtest_filter=StreamedArchiveChild.ReadsFromTheStoredPartFile > '" + Host("child.log") +
                          "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << TarnvaleTest::ReadHostFile(Host("child.log"));
    EXPECT_NE(TarnvaleTest::ReadHostFile(Host("child.log")).find("[  PASSED  ] 1 test"), std::string::npos);
    EXPECT_EQ(Nginx().Requests().size(), requests.size());
}

// The second process of the test above; skipped when run on its own.
TEST(StreamedArchiveChild, ReadsFromTheStoredPartFile)
{
    const char* root = std::getenv("TARNVALE_STREAMING_CHILD");
    if (root == nullptr)
        GTEST_SKIP() << "runs as the second process of StreamedArchive";
    ASSERT_TRUE(DriveMap::SetRoot('C', root));
    PathLookup::Clear();
    ASSERT_TRUE(File::SetWorkingDirectory("C:\\Game"));
    ASSERT_TRUE(FileManifest::Initialize("C:\\Game\\Ebh.mfil"));
    ASSERT_TRUE(Storage::InitializeWithoutIndex());
    ASSERT_NE(FileStack_Streaming::Push(), nullptr);
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    EXPECT_EQ(ReadBack(archive), "");
    EXPECT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(FileStack_Streaming::GetUniqueInstance(), 0); // the same ".part" file, not a fresh one
    ShutdownStreaming();
}
