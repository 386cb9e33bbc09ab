// Reading threads, the storage thread and downloads together: readers of one chunk share its download,
// and many readers of one file from nginx get every byte right with each chunk fetched once.
#include "streaming/StreamingFixture.h"

#include "system/memory/StackedAllocator.h"
#include "system/streaming/Downloads.h"

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Tarnvale;
using TarnvaleTest::PatternData;

namespace {

constexpr uint32_t kOpenRead = kFileModeRead | kFileModeShareRead | kFileModeOpenExisting;

class StreamingConcurrency : public TarnvaleTest::StreamingFixture {};

} // namespace

TEST_F(StreamingConcurrency, AReaderOfAChunkInFlightWaitsForItsDownload)
{
    const std::string data = PatternData(40000, 4);
    Serve("Data/a.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/a.bin;40000;src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    StorageRecord* record = RecordOf(file);

    // This thread plays the first reader: it has claimed chunk 1 and downloads it.
    ASSERT_TRUE(Storage::ClaimChunks(record, 16384, 16384));
    std::atomic<bool> done{false};
    std::string seen;
    std::thread second([&] {
        seen = ReadRange(file, 16384 + 10, 100);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    auto* buffer = static_cast<uint8_t*>(Memory::Allocate(16384, 0, __FILE__, __LINE__, "test"));
    ASSERT_TRUE(Transport::Download("file://C:\\server\\Data\\a.bin", buffer, 40000, 16384, 16384));
    ASSERT_TRUE(Storage::StoreChunk(File::FindStreamingStack()->next, file, record, buffer, 16384, 16384));
    second.join();
    EXPECT_EQ(seen, data.substr(16384 + 10, 100));
    File::Close(file);
}

TEST_F(StreamingConcurrency, ManyReadersOfOneFileFetchEachChunkOnce)
{
    constexpr uint32_t kSize = 1 << 20;
    const std::string data = PatternData(kSize, 5);
    Serve("Data/big.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_NE(Nginx().Port(), 0);
    ASSERT_TRUE(StartStreaming("source=" + Nginx().Url("/") + "\nData/big.bin;" + std::to_string(kSize) + ";src;0\n"));

    constexpr int kThreads = 6;
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&, t] {
            File* file = nullptr;
            if (!File::Open("C:\\Game\\Data\\big.bin", kOpenRead, &file)) {
                ++wrong;
                return;
            }
            std::mt19937 random(uint32_t(t) + 1);
            for (int i = 0; i < 40; ++i) {
                uint32_t offset = random() % kSize;
                uint32_t size = std::min<uint32_t>(1 + random() % 70000, kSize - offset);
                // A read that meets a second missing run after stored chunks stops there; repeated, it
                // fetches that run too.
                std::string got = ReadRange(file, offset, size);
                for (int again = 0; again < 8 && got.rfind("<failed", 0) == 0; ++again)
                    got = ReadRange(file, offset, size);
                if (got != data.substr(offset, size))
                    ++wrong;
            }
            if (t % 2 == 0) // every other reader also flushes while the others read
                File::Flush(file);
            File::Close(file);
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);

    std::set<uint64_t> chunks;
    for (const auto& request : Nginx().Requests()) {
        unsigned long long first = 0, last = 0;
        ASSERT_EQ(std::sscanf(request.range.c_str(), "bytes=%llu-%llu", &first, &last), 2);
        for (uint64_t chunk = first / kChunkSize; chunk <= last / kChunkSize; ++chunk)
            EXPECT_TRUE(chunks.insert(chunk).second) << "chunk " << chunk << " fetched twice";
    }

    // What was stored serves a later run without the server.
    StopStreaming();
    ASSERT_TRUE(StartStreaming("source=http://127.0.0.1:1/\nData/big.bin;" + std::to_string(kSize) + ";src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\big.bin", kOpenRead, &file));
    for (uint64_t chunk : chunks) {
        uint32_t offset = uint32_t(chunk * kChunkSize);
        EXPECT_EQ(ReadRange(file, offset, kChunkSize), data.substr(offset, kChunkSize));
    }
    File::Close(file);
}

namespace {

ReadPlanItem ChunkItem(uint32_t chunk, uint32_t size)
{
    ReadPlanItem item;
    item.kind = kItemDeferred;
    item.chunkStart = uint64_t(chunk) * kChunkSize;
    item.fileOffset = item.chunkStart;
    item.chunkLength = std::min<uint32_t>(kChunkSize, size - chunk * kChunkSize);
    return item;
}

// Waits up to about five seconds for `done`.
template <typename Done>
bool WaitFor(Done done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

} // namespace

TEST_F(StreamingConcurrency, BackgroundThreadsFetchQueuedRangesAndFlushAndCloseCancelThem)
{
    constexpr uint32_t kSize = 40 * kChunkSize;
    const std::string data = PatternData(kSize, 6);
    Serve("Data/a.bin", data);
    Serve("Data/b.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_NE(Nginx().Port(), 0);
    ASSERT_TRUE(StartStreaming("source=" + Nginx().Url("/") + "\nbgpreloadsleep=20\nData/a.bin;" +
                               std::to_string(kSize) + ";src;0\nData/b.bin;" + std::to_string(kSize) + ";src;0\n"));
    ASSERT_TRUE(StartStreamingDownloads());
    FileStack* below = File::FindStreamingStack()->next;
    File* a = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &a));
    StorageRecord* record = RecordOf(a);
    for (uint32_t chunk = 0; chunk < 4; ++chunk)
        ASSERT_TRUE(QueueBackgroundFetch(int(chunk % kBackgroundQueues), below, a, ChunkItem(chunk, kSize)));
    auto stored = [record](uint32_t first, uint32_t count) {
        uint32_t n = 0;
        for (uint32_t chunk = first; chunk < first + count; ++chunk) {
            uint32_t state = Storage::GetChunkState(record, chunk);
            n += state == kChunkDownloaded || state == kChunkStored;
        }
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return stored(0, 4) == 4; }));
    const size_t requests = Nginx().Requests().size();
    EXPECT_EQ(ReadRange(a, 0, 4 * kChunkSize), data.substr(0, 4 * kChunkSize));
    EXPECT_EQ(Nginx().Requests().size(), requests); // already there

    // A flush cancels what is still queued; the jobs stay queued and are skipped.
    for (uint32_t chunk = 4; chunk < 40; ++chunk)
        QueueBackgroundFetch(0, below, a, ChunkItem(chunk, kSize));
    ASSERT_TRUE(File::Flush(a));
    ASSERT_TRUE(WaitFor([] { return QueuedBackgroundJobs() == 0; }));
    EXPECT_LE(stored(4, 36), 3u);

    // A close does not return while a fetch of its File runs, and what is queued is dropped.
    File* b = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\b.bin", kOpenRead, &b));
    for (uint32_t chunk = 0; chunk < 40; ++chunk)
        QueueBackgroundFetch(1, below, b, ChunkItem(chunk, kSize));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(File::Close(b));
    ASSERT_TRUE(WaitFor([] { return QueuedBackgroundJobs() == 0; }));
    File::Close(a);
}
