// The repair cache and its two files.
#include "system/streaming/RepairCache.h"

#include "system/hash/ByteOrder.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/streaming/Repair.h"
#include "system/string/String.h"
#include "system/time/System.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace Tarnvale::RepairCache {

namespace {

// Keeps repaired blocks in two maps under one lock: `stored` mirrors the records of the head file,
// `pending` holds blocks that could not be written yet. A lookup tries `stored` first, reading a
// block's bytes from the data file only when they are first asked for, then `pending`. Adding a
// block first catches up with the head file, then appends the bytes and their record, and on
// success retries the pending blocks too. `headRecords` ties loading and appending together: it is
// both the next record to read and the slot for the next one written.
constexpr int32_t kPathCapacity = 260;

struct Key {
    Md5Digest digest;
    int64_t offset = 0;
    bool operator<(const Key& other) const
    {
        int order = digest.Compare(other.digest);
        return order != 0 ? order < 0 : offset < other.offset;
    }
};

// An entry loaded from the head file knows only where its bytes lie; `bytes` stays empty until
// `ReadData` fills it and sets `loaded`.
struct Entry {
    uint32_t dataOffset = 0;
    uint32_t length = 0;
    bool loaded = false;
    std::vector<uint8_t> bytes;
};

struct Cache {
    bool initialized = false;
    std::map<Key, Entry> stored;
    // Blocks here have no place in the files yet, but `Find` serves them just as well while the
    // process runs.
    std::map<Key, std::vector<uint8_t>> pending;
    uint64_t headRecords = 0; // records read from the head file: where the next load goes on
    uint32_t newBlocks = 0;
    uint32_t writeFailures = 0;
    char headPath[kPathCapacity] = {};
    char dataPath[kPathCapacity] = {};
};

Cache& C()
{
    static Cache cache;
    return cache;
}

// Repairs of different archives run under different context locks: the cache has its own lock.
// Recursive, because a first use initialises the cache under it.
std::recursive_mutex& CacheLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Callers hold `CacheLock`. After `Shutdown` the flag is false again, so the next use reloads the
// head file.
Cache& Ready()
{
    if (!C().initialized)
        Initialize();
    return C();
}

// Records appended since the last load enter the stored map; a key present already keeps its entry.
void LoadHead(Cache& cache, File* head)
{
    for (;;) {
        uint8_t record[kRecordSize];
        uint32_t size = kRecordSize;
        // With 3 records read, the next is sought at byte 96. A short record at the end is not
        // counted, so a later load tries it again.
        if (!File::ReadAt(head, record, &size, int64_t(cache.headRecords * kRecordSize)) || size != kRecordSize)
            return;
        ++cache.headRecords;
        Key key;
        std::memcpy(key.digest.bytes, record, Md5DigestSize);
        key.offset = int64_t(LoadLittleEndian64(record + 16));
        Entry entry;
        entry.dataOffset = LoadLittleEndian32(record + 24);
        entry.length = LoadLittleEndian32(record + 28);
        cache.stored.emplace(key, std::move(entry));
    }
}

bool ReadData(const Cache& cache, Entry* entry)
{
    std::vector<uint8_t> bytes(entry->length);
    File* file = nullptr;
    bool read = false;
    if (File::Open(cache.dataPath, kFileModeRead | kFileModeOpenExisting, &file)) {
        uint32_t size = entry->length;
        read = File::ReadAt(file, bytes.data(), &size, entry->dataOffset) && size == entry->length;
        File::Close(file);
    }
    if (!read) {
        Repair::Log("ERROR - Unable to read %s -- offset %d, length %d.\n", cache.dataPath, int(entry->dataOffset),
                    int(entry->length));
        return false;
    }
    // The entry changes only after a full read, so a failed one leaves it unloaded and the next
    // `Find` tries the file again.
    entry->bytes = std::move(bytes);
    entry->loaded = true;
    return true;
}

// Writes one block at the data file's end and its record at the head file's end.
bool AppendBlock(Cache& cache, const Key& key, const std::vector<uint8_t>& bytes, File* head, File* data)
{
    auto found = cache.stored.find(key);
    // The key may have come in from another process's record during the preceding load; nothing is
    // appended then and `newBlocks` does not grow.
    if (found != cache.stored.end()) {
        found->second.bytes = bytes;
        found->second.loaded = true;
        return true;
    }
    const FileInfo* info = File::GetInfoOfFile(data);
    // Records hold 32-bit data offsets, so the block must end within that range: 16,384 bytes are
    // accepted only while the data file has at most 4,294,950,911.
    if (info == nullptr || info->size > UINT32_MAX - bytes.size())
        return false;
    uint32_t dataOffset = uint32_t(info->size);
    // The bytes go first, so that a record is written only for data whose write succeeded. If the
    // record then fails, those bytes stay in the file with nothing pointing to them.
    if (!File::WriteAt(data, bytes.data(), uint32_t(bytes.size()), dataOffset))
        return false;
    uint8_t record[kRecordSize];
    std::memcpy(record, key.digest.bytes, Md5DigestSize);
    StoreLittleEndian64(record + 16, uint64_t(key.offset));
    StoreLittleEndian32(record + 24, dataOffset);
    StoreLittleEndian32(record + 28, uint32_t(bytes.size()));
    if (!File::WriteAt(head, record, kRecordSize, int64_t(cache.headRecords * kRecordSize))) {
        ++cache.writeFailures;
        return false;
    }
    ++cache.headRecords;
    cache.stored[key] = Entry{dataOffset, uint32_t(bytes.size()), true, bytes};
    ++cache.newBlocks;
    return true;
}

} // namespace

void Initialize()
{
    std::lock_guard guard(CacheLock());
    Cache& cache = C();
    cache.stored.clear();
    cache.pending.clear();
    cache.headRecords = 0;
    cache.newBlocks = 0;
    cache.writeFailures = 0;
    cache.initialized = true;
    char base[kPathCapacity];
    if (!System::GetBaseDirectory(base, sizeof base))
        base[0] = '\0';
    String::JoinPath(cache.headPath, kPathCapacity, base, "Data/Repair.head");
    String::JoinPath(cache.dataPath, kPathCapacity, base, "Data/Repair.data");
    File* head = nullptr;
    if (File::Exists(cache.headPath) && File::Open(cache.headPath, kFileModeRead | kFileModeOpenExisting, &head)) {
        LoadHead(cache, head);
        File::Close(head);
    }
}

void Shutdown()
{
    std::lock_guard guard(CacheLock());
    Cache& cache = C();
    cache.stored.clear();
    cache.pending.clear();
    cache.initialized = false;
}

bool Find(const Md5Digest& digest, int64_t keyOffset, void* destination, uint32_t* length)
{
    std::lock_guard guard(CacheLock());
    if (digest.IsZero())
        return false;
    Cache& cache = Ready();
    Key key{digest, keyOffset};
    if (auto found = cache.stored.find(key); found != cache.stored.end()) {
        Entry& entry = found->second;
        // A buffer that is too small fails before any disk read and leaves `*length` as it was.
        if (entry.length > *length || (!entry.loaded && !ReadData(cache, &entry)))
            return false;
        std::memcpy(destination, entry.bytes.data(), entry.length);
        *length = entry.length;
        return true;
    }
    if (auto found = cache.pending.find(key); found != cache.pending.end()) {
        if (found->second.size() > *length)
            return false;
        std::memcpy(destination, found->second.data(), found->second.size());
        *length = uint32_t(found->second.size());
        return true;
    }
    return false;
}

bool AddBlock(const Md5Digest& digest, int64_t keyOffset, const void* bytes, uint32_t length)
{
    std::lock_guard guard(CacheLock());
    Cache& cache = Ready();
    // Writing a pending block moves it from one count to the other, so the sum stays the same: 97
    // written and 3 pending refuse the next block.
    if (cache.pending.size() + cache.newBlocks >= kMaxNewBlocks) {
        ErrorState::Get()->AddRecord("Maximum New Repaired Blocks Exceeded", 0, kErrorDomainArchive);
        return false;
    }
    Key key{digest, keyOffset};
    const auto* first = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> block(first, first + length);
    bool appended = false;
    File* head = nullptr;
    File* data = nullptr;
    const uint32_t mode = kFileModeRead | kFileModeWrite | kFileModeAtEnd;
    // If the head file does not open, the data file is not tried and `data` stays null, hence the
    // separate null checks before closing.
    bool opened = File::Open(cache.headPath, mode, &head) && File::Open(cache.dataPath, mode, &data);
    if (opened) {
        // Must come before the append: it moves `headRecords` past records other processes added,
        // which the new record would otherwise overwrite.
        LoadHead(cache, head);
        appended = AppendBlock(cache, key, block, head, data);
        if (appended) {
            // Older blocks get their turn only once the new one went through. One that fails again
            // stays pending, and the loop goes on with the next.
            for (auto it = cache.pending.begin(); it != cache.pending.end();)
                it = AppendBlock(cache, it->first, it->second, head, data) ? cache.pending.erase(it) : std::next(it);
        }
    } else {
        ++cache.writeFailures;
    }
    if (head != nullptr)
        File::Close(head);
    if (data != nullptr)
        File::Close(data);
    // The block remains available to `Find` although the answer is false; a pending block under
    // the same key is replaced.
    if (!appended)
        cache.pending[key] = std::move(block);
    return appended;
}

size_t StoredCount()
{
    std::lock_guard guard(CacheLock());
    return Ready().stored.size();
}

size_t PendingCount()
{
    std::lock_guard guard(CacheLock());
    return Ready().pending.size();
}

} // namespace Tarnvale::RepairCache
