// Storage of streamed files: one record per streamed file with the state of each 16,384-byte chunk,
// the read plans that tell a read what to download, the "Streaming Storage Thread" that writes
// downloaded chunks into the file's ".part" file, and the recorder that writes their table entries once
// a flush has put their data on the disk (so that a power cut never leaves an entry over lost data).
//
// Two modes: per-file mode (every streamed file has a self-describing ".part" file: PartFile) and index
// mode (one storage index describes every file; the ".part" files hold chunk data only).
//
// Locks, outer before inner: a record's own lock (open count, cached File), then the storage lock
// (the record map, every chunk table, data end and flags, the job queue, the index File).
#pragma once

#include "system/file/File.h"
#include "system/thread/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tarnvale {

constexpr uint32_t kChunkSize = 16384;

enum ChunkState : uint32_t {
    kChunkMissing = 0,
    kChunkQueued = 1,     // treated like missing; only an index may hold it
    kChunkDownloaded = 2, // waiting in memory to be written
    kChunkStored = 3,     // in the ".part" file
    kChunkInFlight = 4,   // a download is under way
};

struct ChunkEntry {
    // Read without the storage lock by readers that wait for a download to end.
    std::atomic<uint32_t> state{kChunkMissing};
    uint64_t fileOffset = 0;
    uint64_t storedOffset = 0; // 0: none yet
    uint64_t secondOffset = 0;
    uint32_t length = 0;
    // Downloaded: the bytes of the job waiting to write it (guarded by the storage lock).
    const uint8_t* pending = nullptr;
};

struct StorageRecord {
    std::string key;
    std::string path;   // as opened
    std::string source; // the manifest entry's source name
    // Set under the record's lock while other openers test them under the storage lock.
    std::atomic<bool> complete = false;
    std::atomic<bool> valid = false;  // made in this run, or read from the index and verified
    std::atomic<bool> loaded = false; // the ".part" header was verified (per-file mode)
    uint32_t flags = 0;
    uint64_t size = 0;
    uint64_t dataEnd = 0; // where the next chunk is appended in the ".part" file
    // Where the writer grew the ".part" file past the data end, on which stack; 0 when it did not.
    uint64_t grownEnd = 0;
    FileStack* grownOn = nullptr;
    uint32_t chunkSize = kChunkSize;
    uint32_t chunkCount = 0;
    std::unique_ptr<ChunkEntry[]> chunks;
    uint64_t entryOffset = 0; // of the file's entry in the storage index
    // Per-file mode: chunks written into the ".part" file whose table entries wait until a flush has put
    // their data on the disk (ranges of chunks), the File and stack they were written through, and
    // whether the recorder has the record queued or a flush for it under way.
    std::vector<std::pair<uint32_t, uint32_t>> unrecorded;
    uint64_t unrecordedBytes = 0;
    File* unrecordedFile = nullptr;
    FileStack* unrecordedBelow = nullptr;
    bool recordQueued = false;
    std::atomic<bool> recording = false; // also read by threads waiting for the flush to end

    // Guarded by `lock`, not by the storage lock.
    std::string partName; // the ".part" file the chunk table describes, once one was opened
    File* cachedFile = nullptr;
    int32_t openCount = 0;
    // The last close left `cachedFile` open on `parkedBelow` until its chunks are recorded; an open
    // meanwhile takes it back.
    bool parked = false;
    FileStack* parkedBelow = nullptr;
    Mutex lock;

    StorageRecord();
    ~StorageRecord();
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
};

// A downloaded buffer shared by the queued chunks that lie in it and by the reader delivering from
// it; let go with the last of them.
using ChunkBuffer = std::shared_ptr<uint8_t>;

enum ReadItemKind : int32_t {
    kItemStored = 0,   // stored, or waiting to be written
    kItemInFlight = 1,
    kItemMissing = 2,
    kItemQueued = 3,
    kItemDeferred = 4, // outside the asked range, fetched along
};

// One chunk that a read touches.
struct ReadPlanItem {
    uint64_t fileOffset = 0; // of the first byte wanted
    uint32_t length = 0;     // bytes wanted
    uint64_t chunkStart = 0; // missing, queued and deferred items: what to download
    uint32_t chunkLength = 0;
    int32_t kind = kItemStored;
};

namespace Storage {

// Where the time of streamed reads goes, summed over every thread in nanoseconds, and what the writer's
// backlog came to. Always kept: a few clock reads a read.
struct Counters {
    std::atomic<uint64_t> reads{0};         // time in reads of streamed files, all of it
    std::atomic<uint64_t> downloadWait{0};  // readers downloading their own runs or waiting for chunks in flight
    std::atomic<uint64_t> copy{0};          // readers copying bytes into their buffers
    std::atomic<uint64_t> lockWait{0};      // threads other than the writer waiting for the storage lock
    std::atomic<uint64_t> close{0};         // last closes writing what was still waiting
    std::atomic<uint64_t> backlogWait{0};   // delivering threads waiting for the writer to catch up
    std::atomic<uint64_t> write{0};         // the storage thread writing runs outside the storage lock
    std::atomic<uint64_t> peakBacklog{0};   // bytes waiting to be written, at most
    std::atomic<uint64_t> readerBytes{0};   // fetched by readers for their own reads
    std::atomic<uint64_t> aheadBytes{0};    // fetched ahead of reads: read-ahead, background and deferred fetches
};
Counters& GetCounters();
void ResetCounters();
// Nanoseconds of a steady clock, for the counters.
uint64_t Now();
// Nanoseconds the calling thread has waited for the storage lock and for chunks in flight, in all.
uint64_t WaitedByThisThread();

// Bytes of downloaded chunks waiting to be written past which a thread that delivers more waits for
// the writer (32 MiB unless set).
void SetBacklogLimit(uint64_t bytes);
uint64_t Backlog();

// Per-file mode; starts the storage thread once per process. True when storage runs.
bool InitializeWithoutIndex();
// Index mode when an index named by `indexPath` (MakePartFileName with no extension) can be read and
// parsed; otherwise per-file mode, or false when the index is required.
bool Initialize(const char* indexPath, bool indexRequired);
bool IsReady();
bool IsPerFileMode();
// Stops the thread and frees every record; chunks not yet written are lost.
void Shutdown();
// Lets storage start again after Shutdown, for tests that start storage once per case.
void ResetForTesting();

// The record of a key, made when needed (null `below` only looks up). Index mode verifies a record
// read from the index against its ".part" file on its first open.
StorageRecord* OpenRecord(FileStack* below, const char* key, const char* path, uint64_t size, const char* source,
                          uint32_t flags);
StorageRecord* CreateRecord(const char* key, const char* source, const char* path, uint64_t size, uint32_t flags);
bool HasRecord(const char* path);
size_t RecordCount();

// Sets every chunk of the range; false and nothing changed for a complete record.
bool SetChunkState(StorageRecord* record, uint64_t offset, int32_t length, uint32_t state);
// The chunks of the range (only the first one for a length of 0 or less) become missing.
void ClearChunkStates(StorageRecord* record, uint64_t offset, int32_t length);
uint32_t GetChunkState(StorageRecord* record, uint32_t chunk);
bool AllChunksStored(StorageRecord* record);
void SetComplete(StorageRecord* record);

// Holds the storage lock, for a caller that makes several storage calls in one hold (the lock is
// re-entrant).
class StorageLock {
public:
    StorageLock();
    ~StorageLock();
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;
};

std::vector<ReadPlanItem> BuildReadPlan(StorageRecord* record, int64_t offset, uint32_t size);
// Claims the chunks of an item for a download: the chunks still missing or queued become in flight.
// False when another reader got there first.
bool ClaimChunks(StorageRecord* record, uint64_t chunkStart, uint32_t chunkLength);
// Claims the first run of neighbouring missing or queued items of a plan that nobody else claimed:
// the first starts it, each next one whose chunk follows extends it, a stored or in-flight item after
// its start ends it; deferred items are passed over. False when there is nothing to claim.
bool ClaimRun(StorageRecord* record, const std::vector<ReadPlanItem>& plan, uint64_t* start, uint32_t* length);

// Copies `length` bytes at `fileOffset` from the ".part" file or a pending job; waits while the chunk
// is in flight.
bool ReadStoredChunk(FileStack* below, File* file, StorageRecord* record, void* destination, uint64_t fileOffset,
                     uint32_t length);
// Copies the bytes of `count` plan items (none deferred) one after another into `destination`, as
// ReadStoredChunk would item by item, in one hold of the storage lock but for the waits for chunks in
// flight; chunks that lie side by side in the ".part" file are read at once. Answers the bytes
// delivered before the first item that could not be had.
uint32_t ReadStoredItems(FileStack* below, File* file, StorageRecord* record, const ReadPlanItem* items, size_t count,
                         uint8_t* destination);
// Takes a downloaded buffer from Memory::Allocate over.
ChunkBuffer MakeChunkBuffer(uint8_t* buffer);
// A buffer of `size` bytes to download into. Buffers let go of come back for the next downloads of
// their size, so that a streamed read does not fault fresh memory in for every run.
ChunkBuffer MakeChunkBuffer(uint32_t size);
// Takes a downloaded piece over (the buffer comes from Memory::Allocate and is freed here or by the
// writer). A piece that is neither whole chunks nor the file's short last chunk is refused: its chunk
// goes back to missing and false is answered.
// With `wake` false the writer is not woken yet. Past the backlog limit the caller waits (it must not
// hold the storage lock) until the writer has caught up.
bool StoreChunk(FileStack* below, File* file, StorageRecord* record, uint8_t* buffer, uint64_t chunkOffset,
                uint32_t length, bool wake = true);
// Stores a downloaded run of chunks, each chunk queued with its bytes where they lie in `run` (no copy),
// and wakes the writer once. When a chunk is refused, the chunks after it go back to missing, so that no
// reader waits for them; false then.
bool StoreChunks(FileStack* below, File* file, StorageRecord* record, const ChunkBuffer& run, uint64_t start,
                 uint32_t length);
// Writes the pending chunks of `file` now, puts them on the disk and then records them in the ".part"
// file's table.
bool FlushFile(File* file);
// The last close of `file`: writes its pending chunks now as FlushFile does, but leaves their recording
// to the storage's recorder. True when the File must stay open until the recorder has recorded them
// (the record then keeps it: `StorageRecord::parked`).
bool CloseFile(File* file);
// Whether chunks of the record wait to be recorded (handed to the recorder when they are not yet).
bool AwaitsRecording(StorageRecord* record);
// Per-file mode: puts what was written of the record's chunks so far on the disk (a flush of its
// ".part" file, outside the storage lock) and then writes their table entries, so that no entry names
// a chunk whose data could still be lost. False when the flush or an entry failed: those chunks are
// missing again (they keep their slots and are fetched and written there again).
bool RecordWritten(StorageRecord* record);
// Records every record's written chunks now and closes the Files that last closes left open.
void RecordAll();
// Bytes of written chunks past which the recorder records a record's chunks (32 MiB unless set).
void SetRecordBatch(uint64_t bytes);
// Jobs in the queue, written or not (tests watch the writer with it).
size_t QueuedJobs();

// ---- the storage index (index mode) ----

bool ParseIndex(const uint8_t* data, uint32_t length);
bool WriteIndexRecord(int32_t chunk, StorageRecord* record, bool whole);
bool RewriteIndex();
uint64_t IndexEnd();

// Transfers on a given handler: storage writes below the streaming stack, which refuses writes to
// streamed files.
bool WriteAtOnStack(FileStack* stack, File* file, const void* data, uint32_t size, int64_t offset);
bool SetSizeOnStack(FileStack* stack, File* file, int64_t size);
bool FlushOnStack(FileStack* stack, File* file);

} // namespace Storage

namespace PartFile {

constexpr uint32_t kVersion = 2;
constexpr uint32_t kHeaderSize = 52;
constexpr uint32_t kEntrySize = 20;
constexpr uint32_t kSourceSize = 32;

// Checks and loads the ".part" file of a streamed File's record once; a file that does not fit is
// reset. False only when it can be neither loaded nor reset.
bool Load(FileStack* below, File* file);
// Writes a fresh header and an empty chunk table, and cuts the file after them.
bool Reset(FileStack* below, File* file);
// Writes the table entries of `count` chunks from `chunk` on, in one write.
bool WriteChunkInfo(FileStack* below, int32_t chunk, StorageRecord* record, File* file, uint32_t count = 1);
// The length of the record's ".part" file once it holds every chunk.
uint64_t FullLength(const StorageRecord* record);

} // namespace PartFile

} // namespace Tarnvale
