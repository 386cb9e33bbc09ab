// Storage: ".part" files and storage indexes as written by other runs (crafted ones included), read
// plans, pieces that storage refuses, and flushing.
#include "streaming/StreamingFixture.h"

#include "system/file/FileStack_Fault.h"
#include "system/hash/ByteOrder.h"
#include "system/memory/StackedAllocator.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tarnvale;
using TarnvaleTest::PatternData;
using TarnvaleTest::ReadHostFile;
using TarnvaleTest::WriteHostFile;

namespace {

constexpr uint32_t kOpenRead = kFileModeRead | kFileModeShareRead | kFileModeOpenExisting;
constexpr uint64_t kSize = 40000; // three chunks, the last one short
constexpr uint64_t kDataStart = 52 + 20 * 3;

struct PartChunk {
    uint32_t state;
    uint64_t offset;
};

// A ".part" file of a file of `size` bytes (three chunks unless chunkCount says otherwise): header, the
// table entries, then `data`.
std::string PartBytes(uint32_t version, const std::string& source, uint64_t size, uint32_t flags,
                      std::vector<PartChunk> chunks, const std::string& data, uint32_t chunkCount = 3,
                      uint32_t chunkSize = 16384)
{
    std::string bytes(52 + 20 * size_t(chunkCount), '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    StoreLittleEndian32(p, version);
    std::memcpy(p + 4, source.data(), std::min<size_t>(source.size(), 31));
    StoreLittleEndian32(p + 36, flags);
    StoreLittleEndian64(p + 40, size);
    StoreLittleEndian32(p + 48, chunkSize);
    for (size_t i = 0; i < chunks.size(); ++i) {
        StoreLittleEndian32(p + 52 + 20 * i, chunks[i].state);
        StoreLittleEndian64(p + 56 + 20 * i, chunks[i].offset);
    }
    return bytes + data;
}

class PartFiles : public TarnvaleTest::StreamingFixture {
protected:
    void SetUp() override
    {
        StreamingFixture::SetUp();
        std::filesystem::create_directories(Host("Game/Data"));
        Serve("Data/a.bin", PatternData(kSize, 9));
    }
};

// Takes the fault layer off at the end of a test. It lies below the streaming stack, so it goes after it.
struct FaultLayerBelow {
    std::function<void()> stopStreaming;
    ~FaultLayerBelow()
    {
        stopStreaming();
        FileFault::Clear();
        FileFault::Remove();
    }
};

std::string ChunkStates(StorageRecord* record)
{
    std::string states;
    for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk)
        states += char('0' + Storage::GetChunkState(record, chunk));
    return states;
}

} // namespace

TEST_F(PartFiles, LoadKeepsWhatFitsAndResetsEveryOtherFile)
{
    const std::string slot1 = PatternData(16384, 77); // differs from the server's bytes on purpose
    const std::string slot2 = PatternData(16384, 78);
    struct Case {
        const char* what;
        std::string part;
        const char* states;   // after the open
        uint64_t length;      // of the ".part" file after the open
        uint32_t flags;
    };
    const uint64_t reset = kDataStart;
    const Case cases[] = {
        {"51 bytes", std::string(51, '\x02'), "000", reset, 0},
        {"version 1", PartBytes(1, "src", kSize, 0, {{0, 0}, {3, kDataStart}}, slot1), "000", reset, 0},
        {"other source", PartBytes(2, "other", kSize, 0, {{0, 0}, {3, kDataStart}}, slot1), "000", reset, 0},
        {"other size", PartBytes(2, "src", kSize + 1, 0, {{0, 0}, {3, kDataStart}}, slot1), "000", reset, 0},
        {"fits", PartBytes(2, "src", kSize, 0, {{0, 0}, {3, kDataStart}}, slot1), "030", kDataStart + 16384, 0},
        {"extra bytes are cut", PartBytes(2, "src", kSize, 0, {{0, 0}, {3, kDataStart}}, slot1 + "tail"), "030",
         kDataStart + 16384, 0},
        {"state 7 is stored, header flags win", PartBytes(2, "src", kSize, 1, {{7, kDataStart}}, slot1), "300",
         kDataStart + 16384, 1},
        {"two slots in arrival order", PartBytes(2, "src", kSize, 0, {{0, 0}, {3, kDataStart + 16384}, {3, kDataStart}},
                                                 slot2 + slot1), "033", kDataStart + 2 * 16384, 0},
        {"shorter than its chunks", PartBytes(2, "src", kSize, 0, {{3, kDataStart}, {3, kDataStart + 16384}}, slot1),
         "000", reset, 0},
        {"chunk size 8192", PartBytes(2, "src", kSize, 0, {{0, 0}, {3, kDataStart}}, slot1, 3, 8192), "000", reset, 0},
        {"offset off the slots", PartBytes(2, "src", kSize, 0, {{3, kDataStart}, {3, kDataStart + 100}}, slot1 + slot2),
         "000", reset, 0},
        {"offset in the table", PartBytes(2, "src", kSize, 0, {{0, 0}, {3, 52}}, slot1), "000", reset, 0},
        {"offset past the data", PartBytes(2, "src", kSize, 0, {{0, 0}, {3, kDataStart + 16384}}, slot1), "000",
         reset, 0},
        {"one slot twice", PartBytes(2, "src", kSize, 0, {{3, kDataStart}, {3, kDataStart}}, slot1 + slot2), "000",
         reset, 0},
    };
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/a.bin;40000;src;0\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(Host("Game/Data/a.bin.part"), c.part);
        File* file = nullptr;
        ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
        StorageRecord* record = RecordOf(file);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(ChunkStates(record), c.states);
        EXPECT_EQ(std::filesystem::file_size(Host("Game/Data/a.bin.part")), c.length);
        EXPECT_EQ(record->flags, c.flags);
        if (std::string(c.states) == "030") {
            EXPECT_EQ(ReadRange(file, 16384, 16384), slot1); // read from the ".part" file, not downloaded
        }
        if (c.states[0] == '0') {
            EXPECT_EQ(ReadRange(file, 0, 100), PatternData(kSize, 9).substr(0, 100));
        }
        File::Close(file);
        StopStreaming(); // a record is loaded once per run
        ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/a.bin;40000;src;0\n"));
    }
}

// A table longer than one chunk has slot-aligned offsets inside itself, which only the check that
// stored chunks lie past the table refuses.
TEST_F(PartFiles, AStoredChunkInsideALongTableResetsTheFile)
{
    constexpr uint32_t kChunks = 1000;
    constexpr uint64_t kLongSize = uint64_t(kChunks) * 16384;
    constexpr uint64_t kLongDataStart = 52 + 20 * kChunks;
    Serve("Data/long.bin", PatternData(kLongSize, 5));
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/long.bin;" + std::to_string(kLongSize) + ";src;0\n"));
    WriteHostFile(Host("Game/Data/long.bin.part"),
                  PartBytes(2, "src", kLongSize, 0, {{3, kLongDataStart - 16384}, {3, kLongDataStart}},
                            PatternData(2 * 16384, 77), kChunks));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\long.bin", kOpenRead, &file));
    StorageRecord* record = RecordOf(file);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ChunkStates(record), std::string(kChunks, '0'));
    EXPECT_EQ(std::filesystem::file_size(Host("Game/Data/long.bin.part")), kLongDataStart);
    EXPECT_EQ(ReadRange(file, 0, 100), PatternData(kLongSize, 5).substr(0, 100));
    File::Close(file);
}

TEST_F(PartFiles, FlushAndCloseWriteTheChunksAndTheirTableEntries)
{
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/a.bin;40000;src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    const std::string server = PatternData(kSize, 9);
    ASSERT_EQ(ReadRange(file, 30000, 10000), server.substr(30000)); // chunks 1 and 2
    ASSERT_TRUE(File::Flush(file));
    StorageRecord* record = RecordOf(file);
    EXPECT_EQ(ChunkStates(record), "033");
    const std::string part = ReadHostFile(Host("Game/Data/a.bin.part"));
    ASSERT_EQ(part.size(), kDataStart + 2 * 16384);
    const auto* p = reinterpret_cast<const uint8_t*>(part.data());
    EXPECT_EQ(LoadLittleEndian32(p), 2u);
    EXPECT_EQ(std::string(part.data() + 4), "src");
    EXPECT_EQ(LoadLittleEndian64(p + 40), kSize);
    EXPECT_EQ(LoadLittleEndian32(p + 52), 0u);
    for (uint32_t chunk = 1; chunk < 3; ++chunk) {
        EXPECT_EQ(LoadLittleEndian32(p + 52 + 20 * chunk), 3u);
        uint64_t offset = LoadLittleEndian64(p + 56 + 20 * chunk);
        uint64_t length = std::min<uint64_t>(16384, kSize - chunk * 16384);
        EXPECT_EQ(part.substr(offset, length), server.substr(chunk * 16384, length));
    }
    ASSERT_EQ(ReadRange(file, 0, 100), server.substr(0, 100));
    EXPECT_TRUE(File::Close(file));
    EXPECT_EQ(std::filesystem::file_size(Host("Game/Data/a.bin.part")), kDataStart + 3 * 16384);
}

TEST_F(PartFiles, ARunOfChunksTakesNeighbouringSlotsInOneWriteAndAFailedWriteLeavesItMissing)
{
    constexpr uint64_t kRunFile = 5 * 16384;
    constexpr uint64_t kRunDataStart = 52 + 20 * 5;
    const std::string server = PatternData(kRunFile, 4);
    Serve("Data/r.bin", server);
    ASSERT_NE(FileFault::Install(), nullptr);
    FaultLayerBelow layer{[this] { StopStreaming(); }};
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/r.bin;81920;src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\r.bin", kOpenRead, &file));
    StorageRecord* record = RecordOf(file);
    const std::string run = server.substr(16384, 3 * 16384);

    // The write of chunks 1 to 3 fails: they are missing again and take no room.
    FileFault::FailOperation(kFileOpWriteAt, "r.bin", 0, 1, 0);
    ASSERT_EQ(ReadRange(file, 16384, 3 * 16384), run);
    ASSERT_TRUE(File::Flush(file));
    EXPECT_EQ(ChunkStates(record), "00000");
    EXPECT_EQ(std::filesystem::file_size(Host("Game/Data/r.bin.part")), kRunDataStart);

    // Fetched again, they go in with one write for the chunks and one for their table entries; chunk 0
    // comes after them.
    uint32_t writes = FileFault::Calls(kFileOpWriteAt);
    ASSERT_EQ(ReadRange(file, 16384, 3 * 16384), run);
    ASSERT_TRUE(File::Flush(file));
    EXPECT_EQ(FileFault::Calls(kFileOpWriteAt) - writes, 2u);
    ASSERT_EQ(ReadRange(file, 0, 100), server.substr(0, 100));
    ASSERT_TRUE(File::Flush(file));
    EXPECT_EQ(ChunkStates(record), "33330");
    const std::string part = ReadHostFile(Host("Game/Data/r.bin.part"));
    ASSERT_EQ(part.size(), kRunDataStart + 4 * 16384);
    const auto* p = reinterpret_cast<const uint8_t*>(part.data());
    const uint64_t slots[] = {3, 0, 1, 2}; // of chunks 0 to 3, in the order they arrived
    for (uint32_t chunk = 0; chunk < 4; ++chunk) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(LoadLittleEndian32(p + 52 + 20 * chunk), 3u);
        uint64_t offset = LoadLittleEndian64(p + 56 + 20 * chunk);
        EXPECT_EQ(offset, kRunDataStart + 16384 * slots[chunk]);
        EXPECT_EQ(part.substr(offset, 16384), server.substr(chunk * 16384, 16384));
    }
    EXPECT_EQ(LoadLittleEndian32(p + 52 + 20 * 4), 0u);
    EXPECT_EQ(LoadLittleEndian64(p + 56 + 20 * 4), 0u);
    EXPECT_TRUE(File::Close(file));
}

// The writer grows a ".part" file past the run it appends, so that its writes land in allocated space;
// a flush and the last close give back what lies past the data end, so that the file is as long as its
// chunks again.
TEST_F(PartFiles, TheWriterGrowsThePartFileAheadAndAFlushOrTheLastCloseGivesTheSpaceBack)
{
    constexpr uint64_t kChunks = 5;
    constexpr uint64_t kGrowFile = kChunks * 16384;
    constexpr uint64_t kGrowDataStart = 52 + 20 * kChunks;
    const std::string server = PatternData(kGrowFile, 6);
    Serve("Data/g.bin", server);
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/g.bin;81920;src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\g.bin", kOpenRead, &file));
    StorageRecord* record = RecordOf(file);
    const std::string part = Host("Game/Data/g.bin.part");
    auto written = [&](const std::string& states) {
        for (int wait = 0; wait < 20000 && (Storage::QueuedJobs() != 0 || ChunkStates(record) != states); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ChunkStates(record) == states;
    };

    ASSERT_EQ(ReadRange(file, 16384, 3 * 16384), server.substr(16384, 3 * 16384));
    ASSERT_TRUE(written("03330"));
    EXPECT_EQ(std::filesystem::file_size(part), kGrowDataStart + kChunks * 16384); // never past the last chunk
    ASSERT_TRUE(File::Flush(file));
    EXPECT_EQ(std::filesystem::file_size(part), kGrowDataStart + 3 * 16384);

    ASSERT_EQ(ReadRange(file, 0, 100), server.substr(0, 100));
    ASSERT_TRUE(written("33330"));
    EXPECT_EQ(std::filesystem::file_size(part), kGrowDataStart + kChunks * 16384);
    EXPECT_TRUE(File::Close(file));
    Storage::RecordAll(); // the table entries, which the recorder writes behind the close
    const std::string bytes = ReadHostFile(part);
    ASSERT_EQ(bytes.size(), kGrowDataStart + 4 * 16384);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (uint32_t chunk = 0; chunk < 4; ++chunk) {
        SCOPED_TRACE(chunk);
        uint64_t offset = LoadLittleEndian64(p + 56 + 20 * chunk);
        EXPECT_EQ(bytes.substr(offset, 16384), server.substr(chunk * 16384, 16384));
    }
}

// The disk of a ".part" file under a power cut, modelled at the level of its writes: the fault layer's
// call hook notes every write, size change and flush of the streamed File's ".part" file in the order
// they were made; an image of the file at a cut before one of them keeps every write up to the last
// flush, of the writes after it any choice, and every length the file reached (space grown ahead reads
// as zeros).
struct PartCall {
    int32_t op;
    int64_t position;
    std::string bytes;
};

std::mutex g_partCallsLock;
std::vector<PartCall> g_partCalls;
const char* g_partCallsOf = nullptr; // the streamed path whose File's calls are noted

bool NotePartCall(uint32_t, const FileRequest& request)
{
    if (request.file == nullptr || request.file->path == nullptr || std::strcmp(request.file->path, g_partCallsOf) != 0)
        return true;
    PartCall call{request.op, request.position, {}};
    if (request.op == kFileOpWriteAt)
        call.bytes.assign(static_cast<const char*>(request.buffer), request.size);
    else if (request.op != kFileOpSetSize && request.op != kFileOpFlush)
        return true;
    std::lock_guard<std::mutex> guard(g_partCallsLock);
    g_partCalls.push_back(std::move(call));
    return true;
}

// The file that was `image` before the calls, after the calls before `cut`, of which the writes after
// the last flush that `lost` names did not reach the disk.
std::string PartImage(std::string image, const std::vector<PartCall>& calls, size_t cut,
                      const std::function<bool(size_t)>& lost)
{
    size_t flushed = 0; // the calls before this one are on the disk
    for (size_t index = 0; index < cut; ++index)
        if (calls[index].op == kFileOpFlush)
            flushed = index;
    for (size_t index = 0; index < cut; ++index) {
        const PartCall& call = calls[index];
        if (call.op == kFileOpSetSize) {
            image.resize(size_t(call.position), '\0');
        } else if (call.op == kFileOpWriteAt) {
            size_t end = size_t(call.position) + call.bytes.size();
            if (image.size() < end)
                image.resize(end, '\0');
            if (index < flushed || !lost(index))
                image.replace(size_t(call.position), call.bytes.size(), call.bytes);
        }
    }
    return image;
}

// The first chunk in which two files' bytes differ, or -1 (a diff of two files is unreadable).
int64_t FirstOtherChunk(const std::string& got, const std::string& expected)
{
    for (size_t at = 0; at < std::max(got.size(), expected.size()); at += 16384)
        if (got.compare(at, 16384, expected, std::min(at, expected.size()), 16384) != 0)
            return int64_t(at / 16384);
    return -1;
}

// A power cut at each write of a streamed file's ".part" file (with the runs recorded in small batches
// and a flush in between), the file new or another file's: whichever of its unflushed writes are lost,
// every chunk the next load keeps reads back as the server's bytes, and the others are fetched again.
TEST_F(PartFiles, AfterAPowerCutAtAnyWriteEveryChunkThePartFileKeepsHoldsTheServersBytes)
{
    constexpr uint32_t kChunks = 12;
    constexpr uint64_t kCutFile = kChunks * 16384 - 1000; // the last chunk short
    constexpr uint64_t kCutDataStart = 52 + 20 * kChunks;
    const std::string server = PatternData(kCutFile, 8);
    Serve("Data/c.bin", server);
    const std::string manifest = "source=" + FileSource() + "\nData/c.bin;" + std::to_string(kCutFile) + ";src;0\n";
    std::vector<PartChunk> everyChunk;
    for (uint32_t chunk = 0; chunk < kChunks; ++chunk)
        everyChunk.push_back({3, kCutDataStart + 16384 * uint64_t(kChunks - 1 - chunk)});
    const std::string part = Host("Game/Data/c.bin.part");
    ASSERT_NE(FileFault::Install(), nullptr);
    FaultLayerBelow layer{[this] { StopStreaming(); }};
    // Chunk by chunk: a read downloads one run of missing chunks.
    auto readWhole = [&](File* file) {
        std::string bytes;
        for (uint64_t at = 0; at < kCutFile; at += 16384)
            bytes += ReadRange(file, int64_t(at), uint32_t(std::min<uint64_t>(16384, kCutFile - at)));
        return bytes;
    };
    struct Start {
        const char* what;
        std::string part;
    };
    const Start starts[] = {
        {"a new file", ""},
        {"the file of another source", PartBytes(2, "old", kCutFile, 0, everyChunk,
                                                 PatternData(kChunks * 16384, 3), kChunks)},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        if (start.part.empty())
            std::filesystem::remove(part);
        else
            WriteHostFile(part, start.part);
        g_partCalls.clear();
        g_partCallsOf = "C:\\Game\\Data\\c.bin";
        FileFault::SetCallHook(NotePartCall);
        ASSERT_TRUE(StartStreaming(manifest));
        Storage::SetRecordBatch(2 * 16384);
        File* file = nullptr;
        ASSERT_TRUE(File::Open("C:\\Game\\Data\\c.bin", kOpenRead, &file));
        for (auto [offset, size] : {std::pair<uint64_t, uint64_t>{16384, 3 * 16384}, {7 * 16384, 2 * 16384}, {0, 100}})
            ASSERT_EQ(ReadRange(file, int64_t(offset), uint32_t(size)), server.substr(offset, size));
        ASSERT_TRUE(File::Flush(file));
        ASSERT_EQ(FirstOtherChunk(readWhole(file), server), -1);
        EXPECT_TRUE(File::Close(file));
        StopStreaming(); // records what the close left
        FileFault::SetCallHook(nullptr);
        const std::vector<PartCall> calls = g_partCalls;
        ASSERT_GT(calls.size(), 10u);

        uint32_t kept = 0;
        for (size_t cut = 0; cut <= calls.size(); ++cut) {
            if (cut < calls.size() && calls[cut].op == kFileOpFlush)
                continue;
            // Nothing lost, every unflushed write lost, and each one of them lost alone.
            std::vector<std::function<bool(size_t)>> losses = {[](size_t) { return false; },
                                                               [](size_t) { return true; }};
            for (size_t index = 0; index < cut; ++index)
                if (calls[index].op == kFileOpWriteAt)
                    losses.push_back([index](size_t write) { return write == index; });
            for (size_t loss = 0; loss < losses.size(); ++loss) {
                SCOPED_TRACE("cut before call " + std::to_string(cut) + " of " + std::to_string(calls.size()) +
                             ", loss " + std::to_string(loss));
                WriteHostFile(part, PartImage(start.part, calls, cut, losses[loss]));
                ASSERT_TRUE(StartStreaming(manifest));
                ASSERT_TRUE(File::Open("C:\\Game\\Data\\c.bin", kOpenRead, &file));
                StorageRecord* record = RecordOf(file);
                for (uint32_t chunk = 0; chunk < kChunks; ++chunk)
                    kept += Storage::GetChunkState(record, chunk) == kChunkStored ? 1 : 0;
                EXPECT_EQ(FirstOtherChunk(readWhole(file), server), -1) << ChunkStates(record);
                File::Close(file);
                StopStreaming();
                if (HasFailure())
                    return;
            }
        }
        EXPECT_GT(kept, 0u); // the loads kept chunks, which were read from the ".part" file
    }
}

TEST_F(PartFiles, ReadPlans)
{
    ASSERT_TRUE(Storage::InitializeWithoutIndex());
    StorageRecord* plain = Storage::CreateRecord("c:\\p", "s", "C:\\p", 40000, 0);
    StorageRecord* large = Storage::CreateRecord("c:\\l", "s", "C:\\l", 5 * 16384, 0);
    StorageRecord* direct = Storage::CreateRecord("c:\\d", "s", "C:\\d", 5 * 16384, kManifestDirect);
    StorageRecord* sequential = Storage::CreateRecord("c:\\s", "s", "C:\\s", 5 * 16384, kManifestSequential);
    Storage::SetChunkState(large, 16384, 1, kChunkStored);
    Storage::SetChunkState(large, 32768, 1, kChunkInFlight);
    Storage::SetChunkState(large, 49152, 1, kChunkQueued);
    sequential->dataEnd = 0;

    auto describe = [](const std::vector<ReadPlanItem>& plan) {
        std::string text;
        for (const ReadPlanItem& item : plan)
            text += std::to_string(item.kind) + ":" + std::to_string(item.fileOffset) + "+" +
                    std::to_string(item.length) + "@" + std::to_string(item.chunkStart) + "+" +
                    std::to_string(item.chunkLength) + " ";
        return text;
    };
    struct Case {
        StorageRecord* record;
        int64_t offset;
        uint32_t size;
        const char* plan;
    };
    const Case cases[] = {
        {plain, 100, 16384, "2:100+16284@0+16384 2:16384+100@16384+16384 "},
        {plain, 32768, 100000, "2:32768+7232@32768+7232 "},
        {plain, 40000, 10, ""},
        {plain, -5, 10, "2:0+10@0+16384 "},
        {large, 16384, 4 * 16384, "0:16384+16384@0+0 1:32768+16384@0+0 3:49152+16384@49152+16384 "
                                  "2:65536+16384@65536+16384 "},
        {direct, 16384 + 1, 10, "4:0+0@0+16384 2:16385+10@16384+16384 4:32768+0@32768+16384 "
                                "4:49152+0@49152+16384 4:65536+0@65536+16384 "},
        {sequential, 32768, 10, "4:0+16384@0+16384 4:16384+16384@16384+16384 2:32768+10@32768+16384 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record->key + " " + std::to_string(c.offset));
        EXPECT_EQ(describe(Storage::BuildReadPlan(c.record, c.offset, c.size)), c.plan);
    }
    // Once the first chunk of a direct file is there, its plans are plain.
    Storage::SetChunkState(direct, 0, 1, kChunkStored);
    EXPECT_EQ(describe(Storage::BuildReadPlan(direct, 16384, 10)), "2:16384+10@16384+16384 ");

    Storage::SetComplete(plain);
    EXPECT_FALSE(Storage::SetChunkState(plain, 0, 10, kChunkMissing));
}

TEST_F(PartFiles, ARefusedPieceGoesBackToMissingAndIsNotQueued)
{
    ASSERT_TRUE(Storage::InitializeWithoutIndex());
    StorageRecord* record = Storage::CreateRecord("c:\\r", "s", "C:\\r", 40000, 0);
    ASSERT_TRUE(Storage::ClaimChunks(record, 0, 16384));
    EXPECT_FALSE(Storage::ClaimChunks(record, 0, 16384)); // a second reader finds it in flight
    size_t queued = Storage::QueuedJobs();
    auto piece = [](uint32_t size) {
        return static_cast<uint8_t*>(Memory::Allocate(size, Memory::kFlagZero, __FILE__, __LINE__, "test"));
    };
    EXPECT_FALSE(Storage::StoreChunk(nullptr, nullptr, record, piece(100), 0, 100)); // short, not the last chunk
    EXPECT_EQ(Storage::GetChunkState(record, 0), uint32_t{kChunkMissing});
    EXPECT_FALSE(Storage::StoreChunk(nullptr, nullptr, record, piece(2 * 16384), 0, 2 * 16384)); // two chunks
    EXPECT_FALSE(Storage::StoreChunk(nullptr, nullptr, record, piece(100), 16384 + 5, 100));    // off a chunk
    EXPECT_EQ(Storage::QueuedJobs(), queued);
    // The short last chunk is a whole piece; a second copy of a chunk is dropped.
    Storage::ClaimChunks(record, 32768, 7232);
    EXPECT_TRUE(Storage::StoreChunk(nullptr, nullptr, record, piece(7232), 32768, 7232));
    uint32_t state = Storage::GetChunkState(record, 2);
    EXPECT_TRUE(state == kChunkDownloaded || state == kChunkMissing); // missing once its write failed
}

TEST_F(PartFiles, IndexesAreParsedWithEveryLengthChecked)
{
    ASSERT_TRUE(Storage::InitializeWithoutIndex());
    auto entry = [](const std::string& path, uint64_t size, uint32_t chunkSize, uint32_t chunks) {
        std::string bytes(321 + 24 * size_t(chunks), '\0');
        auto* p = reinterpret_cast<uint8_t*>(bytes.data());
        std::memcpy(p, path.data(), std::min<size_t>(path.size(), 260));
        std::memcpy(p + 260, "src", 3);
        StoreLittleEndian64(p + 297, size);
        StoreLittleEndian32(p + 313, chunkSize);
        StoreLittleEndian32(p + 317, chunks);
        for (uint32_t chunk = 0; chunk < chunks; ++chunk)
            StoreLittleEndian32(p + 321 + 24 * chunk, 3);
        return bytes;
    };
    auto index = [](uint32_t count, const std::string& entries) {
        std::string bytes(8, '\0');
        StoreLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()), 2);
        StoreLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, count);
        return bytes + entries;
    };
    const std::string good = entry("C:\\Game\\a.bin", 40000, 16384, 3);
    struct Case {
        const char* what;
        std::string bytes;
        size_t records; // 0: the parse fails
    };
    const Case cases[] = {
        {"two entries", index(2, good + entry("C:\\Game\\b.bin", 10, 16384, 1)), 2},
        {"no entries", index(0, ""), 0},
        {"last entry cut short", index(2, good + entry("C:\\Game\\b.bin", 10, 16384, 1)).substr(0, 8 + 321 + 72 + 300), 0},
        {"chunk records cut short", index(1, good).substr(0, 8 + 321 + 50), 0},
        {"chunk count off", index(1, entry("C:\\Game\\a.bin", 40000, 16384, 2) + std::string(24, '\0')), 0},
        {"chunk size 0", index(1, entry("C:\\Game\\a.bin", 40000, 0, 3)), 0},
        {"other chunk size", index(1, entry("C:\\Game\\a.bin", 40000, 8192, 5)), 0},
        {"path without its end", index(1, entry(std::string(260, 'p'), 40000, 16384, 3)), 0},
        {"more entries than bytes", index(1000000, good), 0},
        {"7 bytes", index(0, "").substr(0, 7), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Storage::ResetForTesting();
        ASSERT_TRUE(Storage::InitializeWithoutIndex());
        bool parsed = Storage::ParseIndex(reinterpret_cast<const uint8_t*>(c.bytes.data()), uint32_t(c.bytes.size()));
        EXPECT_EQ(parsed, c.records > 0 || std::string(c.what) == "no entries");
        EXPECT_EQ(Storage::RecordCount(), c.records);
    }
}

TEST_F(PartFiles, IndexModeContinuesAnIndexAndABadOneFallsBackToPerFileFiles)
{
    // An index with one file of three missing chunks whose ".part" file is still empty.
    std::string bytes(8 + 321 + 72, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    StoreLittleEndian32(p, 2);
    StoreLittleEndian32(p + 4, 1);
    std::memcpy(p + 8, "C:\\Game\\Data\\a.bin", 18);
    std::memcpy(p + 8 + 260, "src", 3);
    StoreLittleEndian64(p + 8 + 297, kSize);
    StoreLittleEndian32(p + 8 + 313, 16384);
    StoreLittleEndian32(p + 8 + 317, 3);
    for (uint32_t chunk = 0; chunk < 3; ++chunk) {
        StoreLittleEndian64(p + 8 + 321 + 24 * chunk + 4, chunk * 16384);
        StoreLittleEndian32(p + 8 + 321 + 24 * chunk + 20, chunk < 2 ? 16384 : 7232);
    }
    WriteHostFile(Host("Game/storage.idx"), bytes);
    WriteHostFile(Host("Game/Data/a.bin.part"), "");
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/a.bin;40000;src;0\n", "C:\\Game\\storage.idx"));
    EXPECT_FALSE(Storage::IsPerFileMode());
    EXPECT_EQ(Storage::RecordCount(), 1u);
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    const std::string server = PatternData(kSize, 9);
    EXPECT_EQ(ReadRange(file, 0, uint32_t(kSize)), server);
    EXPECT_TRUE(File::Close(file));
    // The ".part" file holds the chunks alone; the index their places.
    EXPECT_EQ(std::filesystem::file_size(Host("Game/Data/a.bin.part")), 3u * 16384u);
    StopStreaming();
    const std::string index = ReadHostFile(Host("Game/storage.idx"));
    ASSERT_EQ(index.size(), 8u + 321u + 72u);
    ASSERT_TRUE(Storage::ParseIndex(reinterpret_cast<const uint8_t*>(index.data()), uint32_t(index.size())));
    const std::string part = ReadHostFile(Host("Game/Data/a.bin.part"));
    const auto* q = reinterpret_cast<const uint8_t*>(index.data()) + 8 + 321;
    for (uint32_t chunk = 0; chunk < 3; ++chunk) {
        EXPECT_EQ(LoadLittleEndian32(q + 24 * chunk), 3u);
        uint64_t stored = LoadLittleEndian64(q + 24 * chunk + 12);
        uint32_t length = LoadLittleEndian32(q + 24 * chunk + 20);
        EXPECT_EQ(part.substr(stored, length), server.substr(chunk * 16384, length));
    }
    Storage::ResetForTesting();

    // A damaged index that is not required: per-file mode, and the index is deleted.
    WriteHostFile(Host("Game/storage.idx"), bytes.substr(0, 100));
    EXPECT_TRUE(Storage::Initialize("C:\\Game\\storage.idx", false));
    EXPECT_TRUE(Storage::IsPerFileMode());
    EXPECT_FALSE(std::filesystem::exists(Host("Game/storage.idx")));
    Storage::ResetForTesting();
    WriteHostFile(Host("Game/storage.idx"), bytes.substr(0, 100));
    EXPECT_FALSE(Storage::Initialize("C:\\Game\\storage.idx", true));
    EXPECT_EQ(LastMessage(), "Storage::Initialize - Bad existing storage file");
    EXPECT_FALSE(Storage::Initialize("C:\\Game\\storage.idx", true));
    EXPECT_EQ(LastMessage(), "Storage::Initialize - s_storageReady said we've been here");
}

TEST_F(PartFiles, ADownloadBufferIsHandedOutAgainOnlyOnceTheLastOfItsHoldersLetItGo)
{
    ASSERT_TRUE(Storage::InitializeWithoutIndex());
    constexpr uint32_t kRun = uint32_t{1} << 20;
    ChunkBuffer first = Storage::MakeChunkBuffer(kRun);
    ChunkBuffer queued = first; // as a chunk waiting to be written holds it
    const uint8_t* bytes = first.get();
    first.reset();
    ChunkBuffer second = Storage::MakeChunkBuffer(kRun);
    EXPECT_NE(second.get(), bytes);
    queued.reset();
    EXPECT_NE(Storage::MakeChunkBuffer(16384).get(), bytes); // another size
    EXPECT_EQ(Storage::MakeChunkBuffer(kRun).get(), bytes);
}

TEST_F(PartFiles, AChunkWaitingToBeWrittenIsReadOnlyFromAJobThatStillHoldsIt)
{
    ASSERT_TRUE(StartStreaming("source=" + FileSource() + "\nData/a.bin;40000;src;0\n"));
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\Game\\Data\\a.bin", kOpenRead, &file));
    StorageRecord* record = RecordOf(file);
    FileStack* below = File::FindStreamingStack()->next;
    const std::string piece = PatternData(16384, 21);
    auto* buffer = static_cast<uint8_t*>(Memory::Allocate(16384, 0, __FILE__, __LINE__, "test"));
    std::memcpy(buffer, piece.data(), piece.size());
    // Queued without waking the writer; the flush writes it and leaves its emptied job in the queue.
    ASSERT_TRUE(Storage::ClaimChunks(record, 0, 16384));
    ASSERT_TRUE(Storage::StoreChunk(below, file, record, buffer, 0, 16384, false));
    char bytes[10];
    ASSERT_TRUE(Storage::ReadStoredChunk(below, file, record, bytes, 5, 10));
    EXPECT_EQ(std::string(bytes, 10), piece.substr(5, 10));
    ASSERT_TRUE(Storage::FlushFile(file));
    EXPECT_EQ(Storage::GetChunkState(record, 0), uint32_t{kChunkStored});
    // Marked waiting again (as a repair re-download would leave it), the chunk has no job holding it.
    ASSERT_TRUE(Storage::SetChunkState(record, 0, 1, kChunkDownloaded));
    EXPECT_FALSE(Storage::ReadStoredChunk(below, file, record, bytes, 5, 10));
    Storage::SetChunkState(record, 0, 1, kChunkStored);
    EXPECT_EQ(ReadRange(file, 5, 10), piece.substr(5, 10));
    File::Close(file);
}
