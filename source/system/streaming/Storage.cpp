// Storage records, chunk states, read plans and the storage thread; the storage index of index mode.
#include "system/streaming/Storage.h"

#include "system/error/ErrorState.h"
#include "system/hash/ByteOrder.h"
#include "system/memory/StackedAllocator.h"
#include "system/streaming/FileStack_Streaming.h"
#include "system/streaming/Manifest.h"
#include "system/string/String.h"
#include "system/thread/Atomic.h"
#include "system/thread/Thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace Tarnvale {

StorageRecord::StorageRecord()
{
    MutexInit(&lock);
}

StorageRecord::~StorageRecord()
{
    MutexDestroy(&lock);
}

namespace Storage {

namespace {

constexpr uint32_t kIndexHeaderSize = 8;
constexpr uint32_t kIndexEntrySize = 321;
constexpr uint32_t kIndexChunkSize = 24;
constexpr uint32_t kIndexPathSize = 260;
constexpr int kIndexAttempts = 25;

// At most this many chunks go to the ".part" file in one write.
constexpr uint32_t kWriteRunChunks = 64;
// How often the writer steps aside at most, after a run, for readers waiting for the storage lock.
constexpr int kReaderTurns = 64;
// How often a reader tries the storage lock, spinning, before it sleeps until the lock is free.
constexpr int kLockSpins = 4096;
// Bytes waiting to be written past which delivering threads wait: enough for a read-ahead window and
// the runs of a few readers, so that no last close has much left to write.
constexpr uint64_t kBacklogLimit = uint64_t{32} << 20;
// Whether the writer writes runs of appended chunks outside the storage lock.
constexpr bool kWriteOutsideLock = true;
// How far past a run the writer grows a ".part" file it appends to, so that its writes land in space
// the file system has already allocated: allocating blocks write by write is what bounds one writer.
// The space past the data end is given back when the File is flushed or closed, and a load cuts what a
// run that ended otherwise left.
constexpr uint64_t kGrowAhead = uint64_t{64} << 20;
// Bytes of chunks written into a ".part" file past which the recorder flushes the file and then writes
// their table entries: a flush takes a while (the data goes to the disk), so it runs on its own thread
// and seldom, while the writer goes on.
constexpr uint64_t kRecordBatch = uint64_t{32} << 20;

struct StorageJob {
    FileStack* below;
    bool pending;
    File* file;
    StorageRecord* record;
    // The chunk's bytes: `length` bytes at `data`, inside the buffer `owner` that the job shares with
    // the other chunks of its download (and with the reader delivering from it).
    ChunkBuffer owner;
    const uint8_t* data;
    uint64_t offset;
    uint32_t length;
    bool writing = false; // the writer writes it outside the storage lock now
};

void FreeBuffer(uint8_t* buffer)
{
    if (buffer != nullptr)
        Memory::Free(buffer, 0, __FILE__, __LINE__, "Storage");
}

// Download buffers let go of, kept for the next downloads of their size. Its lock is taken alone.
class BufferPool {
public:
    ~BufferPool() { Clear(); }

    uint8_t* Take(uint32_t size)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto at = kept_.rbegin(); at != kept_.rend(); ++at) {
                if (at->first != size)
                    continue;
                uint8_t* buffer = at->second;
                kept_.erase(std::next(at).base());
                bytes_ -= size;
                return buffer;
            }
        }
        return static_cast<uint8_t*>(Memory::Allocate(size, 0, __FILE__, __LINE__, "Storage"));
    }

    void GiveBack(uint8_t* buffer, uint32_t size)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (kept_.size() < kKeptBuffers && bytes_ + size <= kKeptBytes) {
                kept_.emplace_back(size, buffer);
                bytes_ += size;
                return;
            }
        }
        FreeBuffer(buffer);
    }

    void Clear()
    {
        std::vector<std::pair<uint32_t, uint8_t*>> kept;
        {
            std::lock_guard<std::mutex> guard(lock_);
            kept.swap(kept_);
            bytes_ = 0;
        }
        for (const auto& [size, buffer] : kept)
            FreeBuffer(buffer);
    }

private:
    // Enough for the runs a reader and the background downloads have in the queue at a time.
    static constexpr size_t kKeptBuffers = 16;
    static constexpr uint64_t kKeptBytes = uint64_t{32} << 20;

    std::mutex lock_;
    std::vector<std::pair<uint32_t, uint8_t*>> kept_;
    uint64_t bytes_ = 0;
};

struct State {
    Mutex lock;
    Event event;
    std::map<std::string, std::unique_ptr<StorageRecord>> records;
    std::deque<StorageJob> queue;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<bool> ready{false};
    std::atomic<int32_t> waiting{0}; // threads other than the writer waiting for the lock
    std::atomic<uint64_t> backlog{0}; // bytes of the jobs still pending
    // The File whose run the writer writes outside the storage lock now; set and cleared under it.
    std::atomic<File*> writingFile{nullptr};
    std::atomic<uint64_t> backlogLimit{kBacklogLimit};
    std::atomic<uint64_t> recordBatch{kRecordBatch};
    // The recorder's queue of records whose written chunks are to be recorded; `recordLock` is taken
    // alone, or innermost.
    std::mutex recordLock;
    std::condition_variable recordWake;
    std::deque<StorageRecord*> recordQueue;
    bool recorderStop = false;
    bool recorderDone = false;
    bool recorderRunning = false;
    // Announces chunks that left the in-flight state (`landed`) and a backlog that fell (`written`).
    // Taken alone, or innermost.
    std::mutex signalLock;
    std::condition_variable landed;
    std::condition_variable written;
    Counters counters;
    bool running = false;
    bool perFileMode = false;
    File* indexFile = nullptr;
    bool dirty = false;
    std::string indexPath;
    BufferPool pool;

    State()
    {
        MutexInit(&lock);
        EventCreate(&event);
    }
};

State& S()
{
    static State state;
    return state;
}

void Record(const char* message)
{
    ErrorState::Get()->AddRecord(message, 0, kErrorDomainStreaming);
}

thread_local uint64_t t_waited = 0;

// The storage lock as every thread but the writer takes it: one that has to wait for it is counted,
// so that the writer lets it in before its next run (a run takes a while to write).
void EnterStorageLock()
{
    State& s = S();
    if (MutexTryEnter(&s.lock))
        return;
    const uint64_t start = Now();
    s.waiting.fetch_add(1);
    // The writer holds the lock for one run, a fraction of a millisecond: waiting for it awake is
    // quicker than being woken (on a busy machine by far).
    bool entered = false;
    for (int spin = 0; spin < kLockSpins && !(entered = MutexTryEnter(&s.lock)); ++spin)
        CpuRelax();
    if (!entered)
        MutexEnter(&s.lock);
    s.waiting.fetch_sub(1);
    const uint64_t waited = Now() - start;
    s.counters.lockWait.fetch_add(waited);
    t_waited += waited;
}

// Wakes the readers waiting for chunks in flight: some have left that state.
void AnnounceLanding()
{
    State& s = S();
    { std::lock_guard<std::mutex> guard(s.signalLock); }
    s.landed.notify_all();
}

// Waits outside the storage lock (held once) until the chunk is no longer in flight; counted as
// download wait.
void AwaitLanding(const ChunkEntry& entry)
{
    State& s = S();
    MutexLeave(&s.lock);
    const uint64_t start = Now();
    {
        std::unique_lock<std::mutex> guard(s.signalLock);
        s.landed.wait(guard, [&entry] { return entry.state.load() != kChunkInFlight; });
    }
    const uint64_t waited = Now() - start;
    s.counters.downloadWait.fetch_add(waited);
    t_waited += waited;
    EnterStorageLock();
}

// A job that has been written or dropped lets go of its bytes; the storage lock is held.
void Release(StorageJob& job)
{
    State& s = S();
    if (job.pending) {
        job.pending = false;
        s.backlog.fetch_sub(job.length);
        uint32_t chunk = uint32_t(job.offset / kChunkSize);
        if (chunk < job.record->chunkCount && job.record->chunks[chunk].pending == job.data)
            job.record->chunks[chunk].pending = nullptr;
    }
    job.owner.reset();
    job.data = nullptr;
}

// Wakes the threads waiting for the backlog to fall.
void AnnounceWritten()
{
    State& s = S();
    { std::lock_guard<std::mutex> guard(s.signalLock); }
    s.written.notify_all();
}

// Lets a delivering thread (holding no storage lock) wait while the backlog is past its limit.
void AwaitBacklog()
{
    State& s = S();
    auto below = [&s] { return s.backlog.load() <= s.backlogLimit.load() || s.stop.load(); };
    if (below())
        return;
    const uint64_t start = Now();
    {
        std::unique_lock<std::mutex> guard(s.signalLock);
        s.written.wait(guard, below);
    }
    s.counters.backlogWait.fetch_add(Now() - start);
}

uint32_t ChunkCountOf(uint64_t size)
{
    return uint32_t((size + kChunkSize - 1) / kChunkSize);
}

uint32_t ChunkLengthOf(const StorageRecord* record, uint32_t chunk)
{
    uint64_t start = uint64_t(chunk) * kChunkSize;
    return uint32_t(std::min<uint64_t>(kChunkSize, record->size - start));
}

// ---- the index ----

void WriteIndexEntry(uint8_t* entry, const StorageRecord* record)
{
    std::memset(entry, 0, kIndexEntrySize);
    String::Copy(reinterpret_cast<char*>(entry), record->path.c_str(), kIndexPathSize);
    String::Copy(reinterpret_cast<char*>(entry + 260), record->source.c_str(), PartFile::kSourceSize);
    StoreLittleEndian32(entry + 292, record->flags);
    entry[296] = record->complete ? 1 : 0;
    StoreLittleEndian64(entry + 297, record->size);
    StoreLittleEndian64(entry + 305, record->dataEnd);
    StoreLittleEndian32(entry + 313, record->chunkSize);
    StoreLittleEndian32(entry + 317, record->chunkCount);
}

void WriteIndexChunk(uint8_t* out, const ChunkEntry& chunk)
{
    StoreLittleEndian32(out, chunk.state.load());
    StoreLittleEndian64(out + 4, chunk.fileOffset);
    StoreLittleEndian64(out + 12, chunk.storedOffset);
    StoreLittleEndian32(out + 20, chunk.length);
}

// The whole entry of a record with its chunk records.
std::vector<uint8_t> IndexBytes(const StorageRecord* record)
{
    std::vector<uint8_t> bytes(kIndexEntrySize + size_t(kIndexChunkSize) * record->chunkCount);
    WriteIndexEntry(bytes.data(), record);
    for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk)
        WriteIndexChunk(bytes.data() + kIndexEntrySize + size_t(kIndexChunkSize) * chunk, record->chunks[chunk]);
    return bytes;
}

bool WriteIndexAt(const void* data, size_t size, uint64_t offset)
{
    return S().indexFile != nullptr && File::WriteAt(S().indexFile, data, uint32_t(size), int64_t(offset));
}

bool WriteIndexHeader()
{
    uint8_t header[kIndexHeaderSize];
    StoreLittleEndian32(header, PartFile::kVersion);
    StoreLittleEndian32(header + 4, uint32_t(S().records.size()));
    return WriteIndexAt(header, sizeof header, 0);
}

// A text field of the index: NUL-terminated within its room.
bool ReadText(const uint8_t* field, uint32_t room, std::string* text)
{
    const void* end = std::memchr(field, 0, room);
    if (end == nullptr)
        return false;
    text->assign(reinterpret_cast<const char*>(field), size_t(static_cast<const uint8_t*>(end) - field));
    return true;
}

// ---- chunks ----

// Hands a record to the recorder; the storage lock is held.
void QueueRecording(StorageRecord* record)
{
    State& s = S();
    if (record->recordQueued)
        return;
    record->recordQueued = true;
    {
        std::lock_guard<std::mutex> guard(s.recordLock);
        s.recordQueue.push_back(record);
    }
    s.recordWake.notify_one();
}

// Notes `count` chunks from `chunk` on as written into the ".part" file through `file`, their table
// entries still to be written once their data is on the disk; the storage lock is held.
void NoteWritten(FileStack* below, File* file, StorageRecord* record, uint32_t chunk, uint32_t count)
{
    auto& ranges = record->unrecorded;
    if (!ranges.empty() && ranges.back().first + ranges.back().second == chunk)
        ranges.back().second += count;
    else
        ranges.emplace_back(chunk, count);
    record->unrecordedBytes += uint64_t(count) * kChunkSize;
    record->unrecordedFile = file;
    record->unrecordedBelow = below;
    if (record->unrecordedBytes >= S().recordBatch.load())
        QueueRecording(record);
}

// Writes one queued chunk into the ".part" file; the storage lock is held.
void WriteChunk(StorageJob& job)
{
    StorageRecord* record = job.record;
    uint32_t chunk = uint32_t(job.offset / kChunkSize);
    if (chunk >= record->chunkCount)
        return;
    ChunkEntry& entry = record->chunks[chunk];
    uint32_t state = entry.state.load();
    if (state != kChunkDownloaded && state != kChunkStored)
        return;
    // Every chunk takes one whole chunk size in the ".part" file, the short last one too.
    uint8_t padded[kChunkSize];
    const uint8_t* data = job.data;
    if (job.length < kChunkSize) {
        std::memcpy(padded, job.data, job.length);
        std::memset(padded + job.length, 0, kChunkSize - job.length);
        data = padded;
    }
    bool append = entry.storedOffset == 0;
    uint64_t place = append ? record->dataEnd : entry.storedOffset;
    if (!WriteAtOnStack(job.below, job.file, data, kChunkSize, int64_t(place))) {
        entry.state.store(kChunkMissing);
        return;
    }
    if (append) {
        entry.storedOffset = place;
        record->dataEnd += kChunkSize;
    }
    entry.state.store(kChunkStored);
    if (S().perFileMode) {
        NoteWritten(job.below, job.file, record, chunk, 1);
        return;
    }
    if (!WriteIndexRecord(int32_t(chunk), record, false)) {
        if (append) {
            entry.storedOffset = 0;
            record->dataEnd -= kChunkSize;
        }
        entry.state.store(kChunkMissing);
    }
}

// A job that can join a run written at once: a pending whole chunk, waiting to be written, that takes
// a new slot at the data end of a ".part" file.
bool Appendable(const StorageJob& job)
{
    uint32_t chunk = uint32_t(job.offset / kChunkSize);
    return job.pending && !job.writing && job.length == kChunkSize && chunk < job.record->chunkCount &&
           job.record->chunks[chunk].state.load() == kChunkDownloaded && job.record->chunks[chunk].storedOffset == 0;
}

// How many jobs from `first` on make one run: appends of the following chunks of one File whose bytes
// follow each other in one buffer, so that they take neighbouring slots and neighbouring table entries.
// The storage index records chunk by chunk, so index mode writes every job alone.
size_t RunLength(const std::deque<StorageJob>& queue, size_t first)
{
    const StorageJob& head = queue[first];
    if (!S().perFileMode || !Appendable(head))
        return 1;
    size_t count = 1;
    while (count < kWriteRunChunks && first + count < queue.size()) {
        const StorageJob& previous = queue[first + count - 1];
        const StorageJob& next = queue[first + count];
        if (next.record != head.record || next.file != head.file || next.below != head.below ||
            next.offset != previous.offset + kChunkSize || next.data != previous.data + kChunkSize ||
            !Appendable(next))
            break;
        ++count;
    }
    return count;
}

// Writes the run of `count` jobs from `first` on: the same bytes as writing each chunk in turn
// (WriteChunk), in one write. A failed write puts every chunk of the run back to missing and gives back
// the slots it took.
void WriteRun(std::deque<StorageJob>& queue, size_t first, size_t count)
{
    if (count == 1) {
        WriteChunk(queue[first]);
        return;
    }
    const StorageJob& head = queue[first];
    StorageRecord* record = head.record;
    uint32_t chunk = uint32_t(head.offset / kChunkSize);
    uint64_t place = record->dataEnd;
    uint32_t bytes = uint32_t(count) * kChunkSize;
    auto each = [&](auto&& change) {
        for (uint32_t index = 0; index < count; ++index)
            change(record->chunks[chunk + index], place + uint64_t(index) * kChunkSize);
    };
    if (!WriteAtOnStack(head.below, head.file, head.data, bytes, int64_t(place))) {
        each([](ChunkEntry& entry, uint64_t) { entry.state.store(kChunkMissing); });
        return;
    }
    each([](ChunkEntry& entry, uint64_t at) {
        entry.storedOffset = at;
        entry.state.store(kChunkStored);
    });
    record->dataEnd += bytes;
    NoteWritten(head.below, head.file, record, chunk, uint32_t(count));
}

// Takes the run of `count` appends at the queue's front, written outside the storage lock into the
// slots reserved for it at `place`, into the record: its chunks become stored, as WriteRun makes them.
// A chunk whose state changed meanwhile (a re-download asked for, or already under way again) keeps
// that state but its slot, whose entry will say stored: every slot below the data end must count as
// stored, or a later load would cut the file short. A failed write gives the slots back (nothing can
// have been appended after them) and the chunks go back to missing.
void CommitRun(std::deque<StorageJob>& queue, size_t count, uint64_t place, bool written)
{
    const StorageJob& head = queue.front();
    StorageRecord* record = head.record;
    uint32_t chunk = uint32_t(head.offset / kChunkSize);
    uint32_t bytes = uint32_t(count) * kChunkSize;
    std::vector<uint32_t> states(count);
    for (uint32_t index = 0; index < count; ++index)
        states[index] = record->chunks[chunk + index].state.load();
    auto giveBack = [&] {
        record->dataEnd -= bytes;
        for (uint32_t index = 0; index < count; ++index) {
            ChunkEntry& entry = record->chunks[chunk + index];
            entry.storedOffset = 0;
            if (states[index] == kChunkDownloaded)
                entry.state.store(kChunkMissing);
        }
    };
    if (!written) {
        giveBack();
        return;
    }
    for (uint32_t index = 0; index < count; ++index) {
        ChunkEntry& entry = record->chunks[chunk + index];
        entry.storedOffset = place + uint64_t(index) * kChunkSize;
        if (states[index] == kChunkDownloaded)
            entry.state.store(kChunkStored);
    }
    NoteWritten(head.below, head.file, record, chunk, uint32_t(count));
}

int32_t ThreadProc(void*)
{
    State& s = S();
    while (!s.stop.load()) {
        EventWait(&s.event);
        // One run at a time. A run of appends is written outside the lock into slots reserved for it;
        // its chunks stay waiting in memory (state 2, their bytes held by their jobs) until it is
        // done. After a run written under the lock the thread steps aside while a reader waits for
        // the lock (for a while at most), since a lock just let go is otherwise taken again at once by
        // the thread that let it go, before the reader waiting for it wakes up.
        for (;;) {
            size_t count = 0;
            uint64_t place = 0;
            const StorageJob* head = nullptr;
            {
                MutexGuard guard(&s.lock);
                if (s.queue.empty())
                    break;
                count = RunLength(s.queue, 0);
                StorageJob& front = s.queue.front();
                if (kWriteOutsideLock && s.perFileMode && Appendable(front)) {
                    head = &front;
                    StorageRecord* record = front.record;
                    place = record->dataEnd;
                    record->dataEnd += uint64_t(count) * kChunkSize;
                    // Under the lock, since on Windows an end of file is set at the file's position,
                    // which a read at an offset moves. Growing only helps: a file that cannot grow
                    // takes the write all the same.
                    if (record->dataEnd > record->grownEnd) {
                        record->grownEnd = std::min(record->dataEnd + kGrowAhead, PartFile::FullLength(record));
                        record->grownOn = front.below;
                        SetSizeOnStack(front.below, front.file, int64_t(record->grownEnd));
                    }
                    for (size_t index = 0; index < count; ++index)
                        s.queue[index].writing = true;
                    s.writingFile.store(front.file);
                } else {
                    if (front.pending)
                        WriteRun(s.queue, 0, count);
                    for (size_t index = 0; index < count; ++index) {
                        Release(s.queue.front());
                        s.queue.pop_front();
                    }
                }
            }
            if (head != nullptr) {
                // Other threads only append to the queue meanwhile, which leaves its elements in place.
                const uint64_t writing = Now();
                bool written = WriteAtOnStack(head->below, head->file, head->data, uint32_t(count) * kChunkSize,
                                              int64_t(place));
                s.counters.write.fetch_add(Now() - writing);
                MutexGuard guard(&s.lock);
                CommitRun(s.queue, count, place, written);
                for (size_t index = 0; index < count; ++index) {
                    s.queue.front().writing = false;
                    Release(s.queue.front());
                    s.queue.pop_front();
                }
                s.writingFile.store(nullptr);
            }
            AnnounceWritten();
            // A write outside the lock kept no reader waiting; one under it steps aside.
            if (head != nullptr)
                continue;
            std::this_thread::yield();
            for (int turn = 0; turn < kReaderTurns && s.waiting.load() > 0; ++turn)
                std::this_thread::yield();
        }
    }
    s.done.store(true);
    AnnounceWritten();
    return 0;
}

// The recorder: records the written chunks of the records queued to it, one record at a time, and
// closes the Files that last closes left open for it. Ends once stopped and its queue is empty.
int32_t RecorderProc(void*)
{
    State& s = S();
    for (;;) {
        StorageRecord* record = nullptr;
        {
            std::unique_lock<std::mutex> guard(s.recordLock);
            s.recordWake.wait(guard, [&s] { return !s.recordQueue.empty() || s.recorderStop; });
            if (s.recordQueue.empty())
                break;
            record = s.recordQueue.front();
            s.recordQueue.pop_front();
        }
        {
            StorageLock guard;
            record->recordQueued = false;
        }
        RecordWritten(record);
        FileStack_Streaming::CloseParked(record);
    }
    {
        std::lock_guard<std::mutex> guard(s.recordLock);
        s.recorderDone = true;
    }
    s.recordWake.notify_all();
    return 0;
}

bool Start()
{
    State& s = S();
    if (!s.running) {
        s.stop.store(false);
        s.done.store(false);
        if (!Thread::CreateDetached(ThreadProc, nullptr, "Streaming Storage Thread"))
            return false;
        s.running = true;
    }
    if (!s.recorderRunning) {
        s.recorderStop = false;
        s.recorderDone = false;
        if (!Thread::CreateDetached(RecorderProc, nullptr, "Streaming Storage Recorder"))
            return false;
        s.recorderRunning = true;
    }
    s.ready.store(true);
    return true;
}

void PlanRead(const StorageRecord* record, uint64_t start, uint64_t end, std::vector<ReadPlanItem>* items)
{
    for (uint64_t at = start; at < end;) {
        uint32_t chunk = uint32_t(at / kChunkSize);
        uint64_t chunkStart = uint64_t(chunk) * kChunkSize;
        uint64_t chunkEnd = std::min<uint64_t>(chunkStart + kChunkSize, record->size);
        uint32_t take = uint32_t(std::min(end, chunkEnd) - at);
        ReadPlanItem item;
        item.fileOffset = at;
        item.length = take;
        uint32_t state = record->chunks[chunk].state.load();
        at += take;
        switch (state) {
        case kChunkDownloaded:
        case kChunkStored:
            item.kind = kItemStored;
            break;
        case kChunkInFlight:
            item.kind = kItemInFlight;
            break;
        case kChunkMissing:
        case kChunkQueued:
            item.kind = state == kChunkMissing ? kItemMissing : kItemQueued;
            item.chunkStart = chunkStart;
            item.chunkLength = uint32_t(chunkEnd - chunkStart);
            break;
        default:
            continue;
        }
        items->push_back(item);
    }
}

ReadPlanItem DeferredChunk(const StorageRecord* record, uint32_t chunk)
{
    ReadPlanItem item;
    item.kind = kItemDeferred;
    item.chunkStart = uint64_t(chunk) * kChunkSize;
    item.fileOffset = item.chunkStart;
    item.chunkLength = ChunkLengthOf(record, chunk);
    return item;
}

// The chunks of a range still missing or queued become in flight; the storage lock is held.
bool ClaimLocked(StorageRecord* record, uint64_t chunkStart, uint32_t chunkLength)
{
    if (chunkLength == 0)
        return false;
    uint64_t first = chunkStart / kChunkSize;
    uint64_t last = std::min<uint64_t>((chunkStart + chunkLength - 1) / kChunkSize, record->chunkCount - 1);
    bool claimed = false;
    for (uint64_t chunk = first; chunk <= last && chunk < record->chunkCount; ++chunk) {
        uint32_t state = record->chunks[chunk].state.load();
        if (state == kChunkMissing || state == kChunkQueued) {
            record->chunks[chunk].state.store(kChunkInFlight);
            claimed = true;
        }
    }
    return claimed;
}


} // namespace

StorageLock::StorageLock()
{
    EnterStorageLock();
}

StorageLock::~StorageLock()
{
    MutexLeave(&S().lock);
}

// ---- start and stop ----

bool InitializeWithoutIndex()
{
    State& s = S();
    StorageLock guard;
    s.perFileMode = true;
    if (s.ready.load())
        return true;
    return Start();
}

bool Initialize(const char* indexPath, bool indexRequired)
{
    State& s = S();
    StorageLock guard;
    s.perFileMode = false;
    if (s.ready.load()) {
        Record("Storage::Initialize - s_storageReady said we've been here");
        return false;
    }
    if (!Start())
        return false;
    char absolute[260];
    if (indexPath == nullptr || !MakeAbsolutePath(indexPath, absolute, sizeof absolute)) {
        Record("Storage::Initialize - MakeAbsolutePath failed");
        return false;
    }
    s.indexPath = absolute;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bool read = false;
    for (int attempt = 0; attempt < kIndexAttempts; ++attempt) {
        char name[260];
        FileStack_Streaming::MakePartFileName(absolute, name, "");
        if (File::GetKind(name) == kFileKindNone)
            break;
        if (!File::Open(name, kFileModeRead | kFileModeWrite | kFileModeOpenExisting, &s.indexFile)) {
            s.indexFile = nullptr;
            continue;
        }
        read = File::ReadWhole(&data, s.indexFile, &size);
        break;
    }
    bool parsed = read && ParseIndex(data, size);
    if (data != nullptr)
        Memory::Free(data, 0, __FILE__, __LINE__, "Storage");
    if (parsed)
        return true;
    if (indexRequired) {
        Record("Storage::Initialize - Bad existing storage file");
        return false;
    }
    if (s.indexFile != nullptr) {
        File::Close(s.indexFile);
        s.indexFile = nullptr;
        File::Delete(absolute);
    }
    s.perFileMode = true;
    return true;
}

bool IsReady()
{
    return S().ready.load();
}

bool IsPerFileMode()
{
    StorageLock guard;
    return S().perFileMode;
}

void Shutdown()
{
    State& s = S();
    if (s.running) {
        s.stop.store(true);
        EventSignal(&s.event);
        while (!s.done.load())
            Thread::Sleep(10);
        s.running = false;
    }
    // What was written is recorded before the records go: the recorder ends its queue, the rest is
    // recorded here.
    if (s.recorderRunning) {
        std::unique_lock<std::mutex> guard(s.recordLock);
        s.recorderStop = true;
        s.recordWake.notify_all();
        s.recordWake.wait(guard, [&s] { return s.recorderDone; });
        s.recorderRunning = false;
    }
    if (s.ready.load())
        RecordAll();
    StorageLock guard;
    if (s.indexFile != nullptr) {
        File::Close(s.indexFile);
        s.indexFile = nullptr;
    }
    s.queue.clear();
    {
        std::lock_guard<std::mutex> recordGuard(s.recordLock);
        s.recordQueue.clear();
    }
    s.backlog.store(0);
    s.records.clear();
    s.pool.Clear();
}

void ResetForTesting()
{
    Shutdown();
    State& s = S();
    StorageLock guard;
    s.ready.store(false);
    s.perFileMode = false;
    s.dirty = false;
    s.indexPath.clear();
    s.backlogLimit.store(kBacklogLimit);
    s.recordBatch.store(kRecordBatch);
}

// ---- records ----

StorageRecord* CreateRecord(const char* key, const char* source, const char* path, uint64_t size, uint32_t flags)
{
    State& s = S();
    StorageLock guard;
    auto record = std::make_unique<StorageRecord>();
    record->key = key;
    record->source = source != nullptr ? source : "";
    record->path = path != nullptr ? path : "";
    record->size = size;
    record->flags = flags;
    record->valid = true;
    record->chunkCount = ChunkCountOf(size);
    record->chunks = std::make_unique<ChunkEntry[]>(record->chunkCount);
    StorageRecord* made = record.get();
    if (!s.perFileMode) {
        for (uint32_t chunk = 0; chunk < made->chunkCount; ++chunk) {
            made->chunks[chunk].fileOffset = uint64_t(chunk) * kChunkSize;
            made->chunks[chunk].length = ChunkLengthOf(made, chunk);
        }
        made->entryOffset = IndexEnd();
    }
    s.records[key] = std::move(record);
    if (!s.perFileMode)
        WriteIndexRecord(-1, made, true);
    return made;
}

StorageRecord* OpenRecord(FileStack* below, const char* key, const char* path, uint64_t size, const char* source,
                          uint32_t flags)
{
    State& s = S();
    StorageLock guard;
    if (!s.ready.load() || key == nullptr)
        return nullptr;
    auto found = s.records.find(key);
    if (below == nullptr)
        return found != s.records.end() ? found->second.get() : nullptr;
    char partName[260];
    FileStack_Streaming::MakePartFileName(path, partName, "part");
    if (found != s.records.end()) {
        StorageRecord* record = found->second.get();
        if (record->valid)
            return record;
        FileInfo info;
        if (File::GetInfoOnStack(below, partName, &info) && info.size == record->dataEnd && record->size == size &&
            record->source == (source != nullptr ? source : "")) {
            record->valid = true;
            return record;
        }
        s.records.erase(found);
    }
    if (!s.perFileMode)
        File::Delete(partName);
    return CreateRecord(key, source, path, size, flags);
}

bool HasRecord(const char* path)
{
    char key[kManifestKeyCapacity];
    if (!IsStreamingActive() || !FileManifest::NormalizeName(path, key))
        return false;
    StorageLock guard;
    return S().records.count(key) != 0;
}

size_t RecordCount()
{
    StorageLock guard;
    return S().records.size();
}

// ---- chunk states ----

bool SetChunkState(StorageRecord* record, uint64_t offset, int32_t length, uint32_t state)
{
    StorageLock guard;
    if (record->complete)
        return false;
    if (record->chunkCount == 0)
        return true;
    uint64_t last = length > 0 ? (offset + uint64_t(length) - 1) / kChunkSize : offset / kChunkSize;
    for (uint64_t chunk = offset / kChunkSize; chunk <= last && chunk < record->chunkCount; ++chunk)
        record->chunks[chunk].state.store(state);
    AnnounceLanding();
    return true;
}

void ClearChunkStates(StorageRecord* record, uint64_t offset, int32_t length)
{
    StorageLock guard;
    uint64_t last = length > 0 ? (offset + uint64_t(length) - 1) / kChunkSize : offset / kChunkSize;
    for (uint64_t chunk = offset / kChunkSize; chunk <= last && chunk < record->chunkCount; ++chunk)
        record->chunks[chunk].state.store(kChunkMissing);
    AnnounceLanding();
}

uint32_t GetChunkState(StorageRecord* record, uint32_t chunk)
{
    return chunk < record->chunkCount ? record->chunks[chunk].state.load() : kChunkMissing;
}

bool AllChunksStored(StorageRecord* record)
{
    StorageLock guard;
    for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk)
        if (record->chunks[chunk].state.load() != kChunkStored)
            return false;
    return true;
}

void SetComplete(StorageRecord* record)
{
    StorageLock guard;
    record->complete = true;
}

// ---- read plans ----

std::vector<ReadPlanItem> BuildReadPlan(StorageRecord* record, int64_t offset, uint32_t size)
{
    std::vector<ReadPlanItem> items;
    StorageLock guard;
    uint64_t total = record->size;
    uint64_t start = uint64_t(std::clamp<int64_t>(offset, 0, int64_t(total)));
    uint64_t end = std::min<uint64_t>(start + size, total);
    if (end <= start)
        return items;
    uint32_t firstChunk = uint32_t(start / kChunkSize);
    uint32_t lastChunk = uint32_t((end - 1) / kChunkSize);
    if (record->flags & kManifestDirect) {
        uint32_t first = record->chunkCount > 0 ? record->chunks[0].state.load() : kChunkStored;
        bool started = first == kChunkDownloaded || first == kChunkStored;
        if (!started) {
            items.reserve(record->chunkCount + 4);
            for (uint32_t chunk = 0; chunk < firstChunk; ++chunk)
                items.push_back(DeferredChunk(record, chunk));
        }
        PlanRead(record, start, end, &items);
        if (!started)
            for (uint32_t chunk = lastChunk + 1; chunk < record->chunkCount; ++chunk)
                items.push_back(DeferredChunk(record, chunk));
        return items;
    }
    if (record->flags & kManifestSequential) {
        uint64_t dataEnd = std::min<uint64_t>(record->dataEnd, total);
        uint64_t rangeChunkStart = uint64_t(firstChunk) * kChunkSize;
        if (dataEnd / kChunkSize < firstChunk) {
            PlanRead(record, dataEnd, rangeChunkStart, &items);
            for (ReadPlanItem& item : items)
                item.kind = kItemDeferred;
        }
    }
    PlanRead(record, start, end, &items);
    return items;
}

bool ClaimChunks(StorageRecord* record, uint64_t chunkStart, uint32_t chunkLength)
{
    StorageLock guard;
    return ClaimLocked(record, chunkStart, chunkLength);
}

bool ClaimRun(StorageRecord* record, const std::vector<ReadPlanItem>& plan, uint64_t* start, uint32_t* length)
{
    StorageLock guard;
    bool started = false;
    uint64_t runLength = 0;
    for (const ReadPlanItem& item : plan) {
        if (item.kind == kItemDeferred)
            continue;
        bool wanted = item.kind == kItemMissing || item.kind == kItemQueued;
        bool joins = wanted && (!started || (item.chunkStart == *start + runLength &&
                                             runLength + item.chunkLength <= UINT32_MAX));
        if (!joins || !ClaimLocked(record, item.chunkStart, item.chunkLength)) {
            if (started)
                break;
            continue;
        }
        if (!started)
            *start = item.chunkStart;
        started = true;
        runLength += item.chunkLength;
    }
    *length = uint32_t(runLength);
    return started;
}


// ---- reading and storing ----

namespace {

// Where the bytes of a plan item are now; the storage lock is held. In flight: waits outside the lock
// until the chunk has landed.
enum class Source { kNone, kPart, kMemory };

Source Locate(StorageRecord* record, uint64_t fileOffset, uint32_t length, uint64_t* storedAt, const uint8_t** bytes)
{
    uint32_t chunk = uint32_t(fileOffset / kChunkSize);
    if ((record->flags & kManifestNotStored) || chunk >= record->chunkCount)
        return Source::kNone;
    uint64_t within = fileOffset - uint64_t(chunk) * kChunkSize;
    if (within + length > kChunkSize)
        return Source::kNone;
    ChunkEntry& entry = record->chunks[chunk];
    uint32_t state = entry.state.load();
    if (state == kChunkInFlight) {
        // The thread that claimed the chunk stores it; waited for outside the lock.
        AwaitLanding(entry);
        state = entry.state.load();
        if (state != kChunkStored)
            state = kChunkDownloaded;
    }
    if (state == kChunkStored) {
        *storedAt = entry.storedOffset + within;
        return Source::kPart;
    }
    // Only a job still pending holds its bytes: a written one has given its buffer back.
    if (state != kChunkDownloaded || entry.pending == nullptr)
        return Source::kNone;
    *bytes = entry.pending + within;
    return Source::kMemory;
}

bool ReadPart(FileStack* below, File* file, void* destination, uint64_t at, uint32_t length)
{
    uint32_t done = length;
    return File::ReadAtOnStack(below, file, destination, &done, int64_t(at)) && done == length;
}

} // namespace

bool ReadStoredChunk(FileStack* below, File* file, StorageRecord* record, void* destination, uint64_t fileOffset,
                     uint32_t length)
{
    StorageLock guard;
    uint64_t at = 0;
    const uint8_t* bytes = nullptr;
    switch (Locate(record, fileOffset, length, &at, &bytes)) {
    case Source::kPart:
        return ReadPart(below, file, destination, at, length);
    case Source::kMemory:
        std::memcpy(destination, bytes, length);
        return true;
    default:
        return false;
    }
}

uint32_t ReadStoredItems(FileStack* below, File* file, StorageRecord* record, const ReadPlanItem* items, size_t count,
                         uint8_t* destination)
{
    StorageLock guard;
    uint32_t delivered = 0;
    // Items found in the ".part" file side by side wait to be read together.
    uint64_t partStart = 0;
    uint32_t partLength = 0;
    auto readPart = [&] {
        bool read = partLength == 0 || ReadPart(below, file, destination + delivered, partStart, partLength);
        delivered += read ? partLength : 0;
        partLength = 0;
        return read;
    };
    for (size_t index = 0; index < count; ++index) {
        const ReadPlanItem& item = items[index];
        uint64_t at = 0;
        const uint8_t* bytes = nullptr;
        Source source = Locate(record, item.fileOffset, item.length, &at, &bytes);
        if (source == Source::kPart && partLength != 0 && at == partStart + partLength &&
            partLength + uint64_t(item.length) <= UINT32_MAX) {
            partLength += item.length;
            continue;
        }
        if (!readPart() || source == Source::kNone)
            return delivered;
        if (source == Source::kPart) {
            partStart = at;
            partLength = item.length;
            continue;
        }
        std::memcpy(destination + delivered, bytes, item.length);
        delivered += item.length;
    }
    readPart();
    return delivered;
}

namespace {

// Queues one downloaded chunk whose bytes lie at `data` inside `owner`; the storage lock is held.
bool StoreLocked(FileStack* below, File* file, StorageRecord* record, const ChunkBuffer& owner, const uint8_t* data,
                 uint64_t chunkOffset, uint32_t length)
{
    State& s = S();
    uint32_t chunk = uint32_t(chunkOffset / kChunkSize);
    if ((record->flags & kManifestNotStored) || chunk >= record->chunkCount)
        return (record->flags & kManifestNotStored) != 0;
    ChunkEntry& entry = record->chunks[chunk];
    uint32_t state = entry.state.load();
    if (state == kChunkDownloaded || state == kChunkStored)
        return true;
    // A piece is one chunk: a whole one, or the file's short last one.
    bool accepted = chunkOffset % kChunkSize == 0 && length == ChunkLengthOf(record, chunk);
    if (!accepted) {
        entry.state.store(kChunkMissing);
        return false;
    }
    entry.state.store(kChunkDownloaded);
    entry.pending = data;
    if (!s.perFileMode) {
        entry.fileOffset = chunkOffset;
        entry.length = length;
    }
    s.dirty = true;
    s.queue.push_back(StorageJob{below, true, file, record, owner, data, chunkOffset, length});
    uint64_t backlog = s.backlog.fetch_add(length) + length;
    uint64_t peak = s.counters.peakBacklog.load();
    while (backlog > peak && !s.counters.peakBacklog.compare_exchange_weak(peak, backlog)) {
    }
    return true;
}

} // namespace

ChunkBuffer MakeChunkBuffer(uint8_t* buffer)
{
    return ChunkBuffer(buffer, FreeBuffer);
}

ChunkBuffer MakeChunkBuffer(uint32_t size)
{
    return ChunkBuffer(S().pool.Take(size), [size](uint8_t* buffer) { S().pool.GiveBack(buffer, size); });
}

bool StoreChunk(FileStack* below, File* file, StorageRecord* record, uint8_t* buffer, uint64_t chunkOffset,
                uint32_t length, bool wake)
{
    ChunkBuffer owner = MakeChunkBuffer(buffer);
    State& s = S();
    bool stored = false;
    {
        StorageLock guard;
        stored = StoreLocked(below, file, record, owner, buffer, chunkOffset, length);
        if (wake)
            EventSignal(&s.event);
    }
    AnnounceLanding();
    if (wake)
        AwaitBacklog();
    return stored;
}

bool StoreChunks(FileStack* below, File* file, StorageRecord* record, const ChunkBuffer& run, uint64_t start,
                 uint32_t length)
{
    State& s = S();
    bool stored = true;
    {
        StorageLock guard;
        for (uint32_t offset = 0; offset < length; offset += kChunkSize) {
            uint32_t piece = std::min(kChunkSize, length - offset);
            if (stored)
                stored = StoreLocked(below, file, record, run, run.get() + offset, start + offset, piece);
            else
                ClearChunkStates(record, start + offset, int32_t(piece));
        }
        EventSignal(&s.event);
    }
    AnnounceLanding();
    AwaitBacklog();
    return stored;
}

namespace {

// Writes the pending chunks of `file` now and gives back the space grown past its data end; the record
// of a streamed File, null for another.
StorageRecord* WritePending(File* file)
{
    State& s = S();
    StorageLock guard;
    // A run of this File that the writer writes outside the lock ends first: nothing may be appended
    // after its slots meanwhile, and the File may be closed once this returns.
    while (s.writingFile.load() == file) {
        MutexLeave(&s.lock);
        {
            std::unique_lock<std::mutex> wait(s.signalLock);
            s.written.wait(wait, [&s, file] { return s.writingFile.load() != file; });
        }
        EnterStorageLock();
    }
    for (size_t index = 0; index < s.queue.size();) {
        StorageJob& job = s.queue[index];
        if (job.file != file || !job.pending) {
            ++index;
            continue;
        }
        size_t count = RunLength(s.queue, index);
        WriteRun(s.queue, index, count);
        for (size_t end = index + count; index < end; ++index)
            Release(s.queue[index]);
    }
    // The space grown past the data end goes back. (A complete file, which is closed without a flush,
    // has none: it never grows past the end of its last chunk.)
    StorageRecord* record = FileStack_Streaming::RecordOf(file);
    if (record != nullptr) {
        if (record->grownEnd > record->dataEnd)
            SetSizeOnStack(record->grownOn, file, int64_t(record->dataEnd));
        record->grownEnd = 0;
    }
    if (!s.perFileMode)
        RewriteIndex();
    AnnounceWritten();
    return record;
}

} // namespace

bool FlushFile(File* file)
{
    if (StorageRecord* record = WritePending(file); record != nullptr && IsPerFileMode())
        RecordWritten(record);
    return true;
}

bool CloseFile(File* file)
{
    StorageRecord* record = WritePending(file);
    return record != nullptr && AwaitsRecording(record);
}

bool AwaitsRecording(StorageRecord* record)
{
    StorageLock guard;
    if (record->recording.load())
        return true;
    if (record->unrecorded.empty())
        return false;
    QueueRecording(record);
    return true;
}

bool RecordWritten(StorageRecord* record)
{
    State& s = S();
    EnterStorageLock();
    // One flush of a record at a time: a second one waits for the first, whose entries it must not
    // overtake.
    while (record->recording.load()) {
        MutexLeave(&s.lock);
        {
            std::unique_lock<std::mutex> wait(s.signalLock);
            s.written.wait(wait, [record] { return !record->recording.load(); });
        }
        EnterStorageLock();
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    ranges.swap(record->unrecorded);
    record->unrecordedBytes = 0;
    File* file = record->unrecordedFile;
    FileStack* below = record->unrecordedBelow;
    if (ranges.empty()) {
        MutexLeave(&s.lock);
        return true;
    }
    record->recording.store(true);
    MutexLeave(&s.lock);
    // The chunks' data goes to the disk before any entry that names it, so that a power cut never
    // leaves an entry whose chunk reads as zeros (space grown ahead) or as another file's bytes.
    const bool flushed = FlushOnStack(below, file);
    EnterStorageLock();
    bool recorded = flushed;
    for (const auto& [first, count] : ranges) {
        if (flushed && PartFile::WriteChunkInfo(below, int32_t(first), record, file, count))
            continue;
        recorded = false;
        for (uint32_t chunk = first; chunk < first + count; ++chunk)
            if (record->chunks[chunk].state.load() == kChunkStored)
                record->chunks[chunk].state.store(kChunkMissing);
    }
    record->recording.store(false);
    MutexLeave(&s.lock);
    AnnounceWritten();
    return recorded;
}

void RecordAll()
{
    std::vector<StorageRecord*> records;
    {
        StorageLock guard;
        for (const auto& [key, record] : S().records)
            records.push_back(record.get());
    }
    for (StorageRecord* record : records) {
        RecordWritten(record);
        FileStack_Streaming::CloseParked(record);
    }
}

void SetRecordBatch(uint64_t bytes)
{
    S().recordBatch.store(bytes);
}

Counters& GetCounters()
{
    return S().counters;
}

void ResetCounters()
{
    Counters& counters = S().counters;
    for (std::atomic<uint64_t>* counter :
         {&counters.reads, &counters.downloadWait, &counters.copy, &counters.lockWait, &counters.close,
          &counters.backlogWait, &counters.write, &counters.peakBacklog, &counters.readerBytes, &counters.aheadBytes})
        counter->store(0);
}

uint64_t Now()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint64_t WaitedByThisThread()
{
    return t_waited;
}

void SetBacklogLimit(uint64_t bytes)
{
    S().backlogLimit.store(bytes);
    AnnounceWritten();
}

uint64_t Backlog()
{
    return S().backlog.load();
}

size_t QueuedJobs()
{
    StorageLock guard;
    return S().queue.size();
}

// ---- the storage index ----

bool ParseIndex(const uint8_t* data, uint32_t length)
{
    State& s = S();
    StorageLock guard;
    auto fail = [&s] {
        s.records.clear();
        return false;
    };
    if (data == nullptr || length < kIndexHeaderSize)
        return fail();
    uint32_t count = LoadLittleEndian32(data + 4);
    uint64_t at = kIndexHeaderSize;
    for (uint32_t index = 0; index < count; ++index) {
        if (length - at < kIndexEntrySize)
            return fail();
        const uint8_t* entry = data + at;
        auto record = std::make_unique<StorageRecord>();
        if (!ReadText(entry, kIndexPathSize, &record->path) || !ReadText(entry + 260, PartFile::kSourceSize, &record->source))
            return fail();
        record->flags = LoadLittleEndian32(entry + 292);
        record->complete = entry[296] != 0;
        record->size = LoadLittleEndian64(entry + 297);
        record->dataEnd = LoadLittleEndian64(entry + 305);
        record->chunkSize = LoadLittleEndian32(entry + 313);
        record->chunkCount = LoadLittleEndian32(entry + 317);
        // Every chunk of this storage is 16,384 bytes, and a streamed file is smaller than 4 GiB.
        if (record->chunkSize != kChunkSize || record->size >= (uint64_t{1} << 32) ||
            ChunkCountOf(record->size) != record->chunkCount)
            return fail();
        uint64_t chunkBytes = uint64_t(kIndexChunkSize) * record->chunkCount;
        if (length - at - kIndexEntrySize < chunkBytes)
            return fail();
        char key[kManifestKeyCapacity];
        if (!FileManifest::NormalizeName(record->path.c_str(), key) || key[0] == '\0')
            return fail();
        record->key = key;
        record->entryOffset = at;
        record->valid = false;
        record->chunks = std::make_unique<ChunkEntry[]>(record->chunkCount);
        const uint8_t* chunks = entry + kIndexEntrySize;
        for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk) {
            const uint8_t* item = chunks + size_t(kIndexChunkSize) * chunk;
            ChunkEntry& out = record->chunks[chunk];
            out.state.store(LoadLittleEndian32(item));
            out.fileOffset = LoadLittleEndian64(item + 4);
            out.storedOffset = LoadLittleEndian64(item + 12);
            out.secondOffset = out.storedOffset;
            out.length = LoadLittleEndian32(item + 20);
        }
        s.records[key] = std::move(record);
        at += kIndexEntrySize + chunkBytes;
    }
    return true;
}

bool WriteIndexRecord(int32_t chunk, StorageRecord* record, bool whole)
{
    State& s = S();
    if (!s.ready.load())
        return false;
    StorageLock guard;
    if (record->flags & kManifestNotStored)
        return true;
    if (whole) {
        std::vector<uint8_t> bytes = IndexBytes(record);
        return WriteIndexHeader() && WriteIndexAt(bytes.data(), bytes.size(), record->entryOffset);
    }
    uint8_t end[8];
    StoreLittleEndian64(end, record->dataEnd);
    if (!WriteIndexAt(end, sizeof end, record->entryOffset + 305))
        return false;
    if (chunk < 0 || uint32_t(chunk) >= record->chunkCount)
        return true;
    uint8_t item[kIndexChunkSize];
    WriteIndexChunk(item, record->chunks[chunk]);
    return WriteIndexAt(item, sizeof item, record->entryOffset + kIndexEntrySize + uint64_t(kIndexChunkSize) * chunk);
}

bool RewriteIndex()
{
    State& s = S();
    if (!s.ready.load())
        return false;
    StorageLock guard;
    if (!s.dirty)
        return true;
    if (!WriteIndexHeader())
        return false;
    uint64_t at = kIndexHeaderSize;
    for (auto& [key, record] : s.records) {
        if (record->flags & kManifestNotStored)
            continue;
        std::vector<uint8_t> bytes = IndexBytes(record.get());
        record->entryOffset = at;
        if (!WriteIndexAt(bytes.data(), bytes.size(), at))
            return false;
        at += bytes.size();
    }
    if (!File::SetSize(s.indexFile, int64_t(at), kFileOriginBegin))
        return false;
    s.dirty = false;
    return true;
}

uint64_t IndexEnd()
{
    StorageLock guard;
    uint64_t end = kIndexHeaderSize;
    for (const auto& [key, record] : S().records)
        if (!(record->flags & kManifestNotStored))
            end = std::max<uint64_t>(end, record->entryOffset + kIndexEntrySize +
                                              uint64_t(kIndexChunkSize) * record->chunkCount);
    return end;
}

// ---- transfers below the streaming stack ----

bool WriteAtOnStack(FileStack* stack, File* file, const void* data, uint32_t size, int64_t offset)
{
    FileRequest request;
    request.op = kFileOpWriteAt;
    request.file = file;
    request.buffer = const_cast<void*>(data);
    request.size = size;
    request.position = offset;
    return File::RunOnStack(stack, &request) && request.size == size;
}

bool FlushOnStack(FileStack* stack, File* file)
{
    FileRequest request;
    request.op = kFileOpFlush;
    request.file = file;
    return File::RunOnStack(stack, &request);
}

bool SetSizeOnStack(FileStack* stack, File* file, int64_t size)
{
    FileRequest request;
    request.op = kFileOpSetSize;
    request.file = file;
    request.position = size;
    request.origin = kFileOriginBegin;
    return File::RunOnStack(stack, &request);
}

} // namespace Storage

} // namespace Tarnvale
