// Reading threads, the storage thread and downloads together: readers of one chunk share its download,
// and many readers of one file from nginx get every byte right with each chunk fetched once.
#include "streaming/StreamingFixture.h"

#include "system/memory/StackedAllocator.h"
#include "system/file/FileStack_Fault.h"
#include "system/streaming/Downloads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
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

namespace {

// Every chunk of the ranges nginx answered, each once, or the first chunk asked for twice.
struct ChunksAsked {
    std::set<uint64_t> chunks;
    std::string twice;
};

ChunksAsked ChunksOf(const std::vector<TarnvaleTest::NginxRequest>& requests)
{
    ChunksAsked asked;
    for (const auto& request : requests) {
        unsigned long long first = 0, last = 0;
        if (std::sscanf(request.range.c_str(), "bytes=%llu-%llu", &first, &last) != 2) {
            asked.twice = "a request without a range";
            continue;
        }
        for (uint64_t chunk = first / kChunkSize; chunk <= last / kChunkSize; ++chunk)
            if (!asked.chunks.insert(chunk).second && asked.twice.empty())
                asked.twice = "chunk " + std::to_string(chunk) + " (" + request.range + ")";
    }
    return asked;
}

// Reads of the server's files by threads other than the one named here wait while the gate is shut;
// every read of them is noted.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool shut = false;
    std::thread::id reader;
    std::vector<std::pair<int64_t, uint32_t>> reads;
};

Gate& TheGate()
{
    static Gate gate;
    return gate;
}

bool GateServerReads(uint32_t, const FileRequest& request)
{
    if (request.op != kFileOpReadAt || request.file == nullptr || std::strstr(request.file->path, "server") == nullptr)
        return true;
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> guard(gate.lock);
    gate.reads.emplace_back(request.position, request.size);
    if (std::this_thread::get_id() != gate.reader)
        gate.opened.wait(guard, [&gate] { return !gate.shut; });
    return true;
}

void OpenGate()
{
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.shut = false;
    }
    gate.opened.notify_all();
}

class ReadAheadConcurrency : public TarnvaleTest::StreamingFixture {
protected:
    void TearDown() override
    {
        if (faulted_) {
            // Nothing may stay at the gate when the background threads stop.
            OpenGate();
            FileFault::SetCallHook(nullptr);
            StopStreaming();
            FileFault::Clear();
            FileFault::Remove();
        }
        StreamingFixture::TearDown();
    }

    // Pushes the fault layer below the streaming stack (before it starts) with `hook`.
    bool InstallFaults(FileFault::CallHook hook)
    {
        faulted_ = FileFault::Install() != nullptr;
        FileFault::SetCallHook(hook);
        return faulted_;
    }

    // Serves `size` bytes as "Data/a.bin" from nginx and starts streaming with the background threads.
    std::string Start(uint32_t size, uint32_t seed)
    {
        std::string data = PatternData(size, seed);
        Serve("Data/a.bin", data);
        std::filesystem::create_directories(Host("Game/Data"));
        if (Nginx().Port() == 0 ||
            !StartStreaming("source=" + Nginx().Url("/") + "\nData/a.bin;" + std::to_string(size) + ";src;0\n") ||
            !StartStreamingDownloads())
            return {};
        Storage::ResetCounters();
        return data;
    }

    // Reads the file from its start to its end in reads of `size`; false at the first read that delivered
    // other bytes or failed again when repeated. (Where other readers hold chunks in the middle of a range,
    // a read fetches the first missing run only and fails at the second; a repeat fetches that.)
    static bool ReadInOrder(File* file, const std::string& data, uint32_t size)
    {
        for (uint64_t offset = 0; offset < data.size(); offset += size) {
            uint32_t piece = uint32_t(std::min<uint64_t>(size, data.size() - offset));
            std::string got = ReadRange(file, int64_t(offset), piece);
            for (int again = 0; again < 8 && got.rfind("<failed", 0) == 0; ++again)
                got = ReadRange(file, int64_t(offset), piece);
            if (got != data.substr(offset, piece))
                return false;
        }
        return true;
    }

    bool faulted_ = false;
};

} // namespace

TEST_F(ReadAheadConcurrency, ReadersInOrderAndShuffledReadersFetchEveryChunkOnce)
{
    constexpr uint32_t kSize = 6 << 20;
    const std::string data = Start(kSize, 7);
    ASSERT_FALSE(data.empty());
    // Two readers from the start to the end (each with a window of its own, sharing the chunks) and
    // one reading 64 KiB ranges in a shuffled order, all at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (uint32_t size : {uint32_t{256} << 10, uint32_t{100000}}) {
        readers.emplace_back([&, size] {
            File* file = nullptr;
            if (!File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file) || !ReadInOrder(file, data, size))
                ++wrong;
            File::Close(file);
        });
    }
    readers.emplace_back([&] {
        File* file = nullptr;
        if (!File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file)) {
            ++wrong;
            return;
        }
        std::vector<uint32_t> offsets;
        for (uint32_t offset = 0; offset < kSize; offset += 65536)
            offsets.push_back(offset);
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937(3));
        for (uint32_t offset : offsets) {
            // A range whose chunks others stored or fetch partly may leave a second missing run for a
            // repeat (a read fetches the first missing run only).
            std::string got = ReadRange(file, offset, 65536);
            for (int again = 0; again < 8 && got.rfind("<failed", 0) == 0; ++again)
                got = ReadRange(file, offset, 65536);
            if (got != data.substr(offset, 65536))
                ++wrong;
        }
        File::Close(file);
    });
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    ChunksAsked asked = ChunksOf(Nginx().Requests());
    EXPECT_EQ(asked.twice, "");
    EXPECT_EQ(asked.chunks.size(), size_t{kSize / kChunkSize});
    EXPECT_GT(Storage::GetCounters().aheadBytes.load(), 0u); // the windows fetched ahead
}

TEST_F(ReadAheadConcurrency, AReadElsewhereDropsTheWindowAndItsQueuedPieces)
{
    constexpr uint32_t kSize = 4 << 20;
    const std::string data = PatternData(kSize, 8);
    Serve("Data/a.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.shut = true;
        gate.reader = std::this_thread::get_id();
        gate.reads.clear();
    }
    ASSERT_TRUE(InstallFaults(GateServerReads));
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/a.bin;" + std::to_string(kSize) + ";src;0\n"));
    ASSERT_TRUE(StartStreamingDownloads());
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    ReadAhead& ahead = static_cast<TransportRequest*>(file->streaming)->ahead;

    // Reads in order inside the first chunk: the window opens and grows; both background threads
    // wait at the gate with its first two pieces, the later pieces stay queued.
    for (int64_t offset = 0; offset < 4; ++offset)
        EXPECT_EQ(ReadRange(file, offset, 1), data.substr(size_t(offset), 1));
    EXPECT_EQ(ahead.Window(), 8 * uint64_t{ReadAhead::kMinPiece});
    EXPECT_TRUE(WaitFor([] { return QueuedBackgroundJobs() == 6; })) << QueuedBackgroundJobs();

    // A read elsewhere drops the window and what it queued; the pieces under way finish.
    EXPECT_EQ(ReadRange(file, 2 << 20, 100), data.substr(2 << 20, 100));
    EXPECT_EQ(ahead.Window(), 0u);
    EXPECT_EQ(QueuedBackgroundJobs(), 0u);
    OpenGate();
    File::Close(file);

    // The server was read for the reader's chunks and the two pieces under way, nothing else.
    const std::set<std::pair<int64_t, uint32_t>> expected = {
        {0, kChunkSize}, {kChunkSize, ReadAhead::kMinPiece}, {kChunkSize + ReadAhead::kMinPiece, ReadAhead::kMinPiece},
        {2 << 20, kChunkSize}};
    std::lock_guard<std::mutex> guard(gate.lock);
    const std::set<std::pair<int64_t, uint32_t>> reads(gate.reads.begin(), gate.reads.end());
    EXPECT_EQ(reads, expected);
}

namespace {

// Writes of chunks into the game's files (the ".part" files behind the streamed Files, which carry
// the streamed paths) take a while, as on a slow disk.
bool SlowPartWrites(uint32_t, const FileRequest& request)
{
    if (request.op == kFileOpWriteAt && request.size >= kChunkSize && request.file != nullptr &&
        std::strstr(request.file->path, "Game") != nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

} // namespace

TEST_F(ReadAheadConcurrency, DeliveringThreadsWaitForASlowDiskPastTheBacklogLimit)
{
    constexpr uint32_t kSize = 4 << 20;
    constexpr uint64_t kLimit = 512 << 10;
    constexpr uint32_t kRead = 128 << 10;
    ASSERT_TRUE(InstallFaults(SlowPartWrites));
    const std::string data = Start(kSize, 9);
    ASSERT_FALSE(data.empty());
    Storage::SetBacklogLimit(kLimit);
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    EXPECT_TRUE(ReadInOrder(file, data, kRead));
    const uint64_t left = Storage::Backlog();
    EXPECT_TRUE(File::Close(file));
    const Storage::Counters& counters = Storage::GetCounters();
    // The reader and the two background threads may each have queued one run past the limit before
    // waiting; so much at most waits at any time, and for the last close.
    const uint64_t bound = kLimit + 3 * uint64_t{kRead};
    EXPECT_LE(counters.peakBacklog.load(), bound);
    EXPECT_LE(left, bound);
    EXPECT_GT(counters.backlogWait.load(), 0u) << counters.peakBacklog.load();
    EXPECT_GT(counters.aheadBytes.load(), 0u);

    // Everything arrived in the ".part" file: a later run reads it without the server.
    StopStreaming();
    ASSERT_TRUE(StartStreaming("source=http://127.0.0.1:1/\nData/a.bin;" + std::to_string(kSize) + ";src;0\n"));
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    EXPECT_TRUE(ReadInOrder(file, data, 1 << 20));
    File::Close(file);
}

TEST_F(ReadAheadConcurrency, DownloadsStopWhilePiecesAreUnderWayAndReadsGoOnWithoutThem)
{
    constexpr uint32_t kSize = 16 << 20;
    const std::string data = Start(kSize, 10);
    ASSERT_FALSE(data.empty());
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    constexpr uint32_t kRead = 1 << 20;
    for (uint32_t offset = 0; offset < 3 * kRead; offset += kRead)
        ASSERT_EQ(ReadRange(file, offset, kRead), data.substr(offset, kRead));
    // The window has pieces queued and under way: the threads finish theirs and end, the queue goes.
    ShutdownStreamingDownloads();
    EXPECT_EQ(QueuedBackgroundJobs(), 0u);
    for (uint32_t offset = 3 * kRead; offset < kSize; offset += kRead)
        ASSERT_EQ(ReadRange(file, offset, kRead), data.substr(offset, kRead));
    EXPECT_TRUE(File::Close(file));
    ChunksAsked asked = ChunksOf(Nginx().Requests());
    EXPECT_EQ(asked.twice, "");
    EXPECT_EQ(asked.chunks.size(), size_t{kSize / kChunkSize});
}
