// The record of one open archive, the library's process-wide state, and the handle rules: a handle
// is the record's address and is valid while the record is in the open-archive set; references keep
// a record alive, and the last release writes its pending changes and destroys it.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "packages/ruzak/KFile.h"
#include "packages/ruzak/format/Header.h"
#include "packages/ruzak/format/Tables.h"
#include "system/thread/Atomic.h"
#include "system/thread/Mutex.h"
#include "system/thread/JobQueue.h"
#include "system/thread/WorkerPool.h"

namespace Tarnvale {

class IOUnit;
struct RepairContext;

namespace Ruzak {

inline constexpr uint32_t kArchiveNameCapacity = 260;  // 259 characters and a NUL
inline constexpr const char kModuleName[] = "Tarnvale::Ruzak";
inline constexpr uint64_t kDataEndUnknown = UINT64_MAX;  // the cached data end must be recomputed

// What loading the tables found wrong with an archive (`Archive::damage`); each kind was reported as a
// message when it was found.
enum ArchiveDamage : uint32_t {
    kDamageTables = 0x1,        // a table could not be read: the archive was left empty
    kDamageStraySlots = 0x2,    // hash slots name blocks past the block table; lookups ignore them
    kDamageBlocksOutside = 0x4, // blocks' stored bytes run past the archive's end; their files fail to open
};

// Checksum flags: which digests new files get.
enum ChecksumFlag : uint32_t {
    kChecksumCrc32 = 1,
    kChecksumMd5 = 4
};

struct Archive {
    using PendingWrite = bool (*)(Archive* archive);

    Mutex lock;              // guards the tables and settings
    IOUnit* unit = nullptr;  // one reference held; null for a directory archive
    int32_t priority = 0;
    int32_t openSequence = 0;
    Archive* parent = nullptr;  // for a view, the archive it views
    ArchiveHeader header;       // version 0: last three fields 0
    uint32_t sectorSize = 0;
    uint64_t headerOffset = 0;  // H
    uint64_t archiveEnd = 0;
    uint64_t userDataPosition = 0;
    uint32_t userDataSize = 0;
    uint32_t openFlags = 0;
    char name[kArchiveNameCapacity] = {};
    std::string prefix;  // a view's sub-path or a directory archive's folder, ending in '\'
    RepairContext* repairContext = nullptr;
    std::vector<FileEntry> blockTable;
    std::vector<HashEntry> hashTable;
    bool tablesLoaded = false;
    uint32_t damage = 0;  // ArchiveDamage bits found by the table load
    uint16_t locale = 0;  // lookups use locale and platform 0
    uint8_t platform = 0;
    uint32_t checksumFlags = 0;
    std::vector<uint16_t> compressionList;  // type in the low byte, option in the high byte
    void* userData = nullptr;
    PendingWrite pendingWrite = nullptr;
    std::map<std::string, bool> nameSet;  // byte order; true when the name belongs in the list file
    bool listfileComplete = false;
    int32_t listfileAcquisitions = 0;
    uint64_t cachedDataEnd = kDataEndUnknown;
    AtomicCounter referenceCount {0};
    AtomicCounter handleCount {0};

    // A new record with the next open sequence, handle and reference count 1 and `name` (cut at 259
    // characters); not yet in the open-archive set.
    static Archive* Create(int32_t priority, uint32_t openFlags, const char* name);

    Archive();
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
};

// The handle of a record and back; the handle is only ever used after GetArchivePtr found it open.
inline KFileArchive ToHandle(Archive* archive)
{
    return reinterpret_cast<KFileArchive>(archive);
}

// Open-archive set order: priority descending, then open sequence descending.
struct OpenArchiveOrder {
    bool operator()(const Archive* a, const Archive* b) const
    {
        if (a->priority != b->priority)
            return a->priority > b->priority;
        return a->openSequence > b->openSequence;
    }
};

// The library's process-wide state, built on first use.
struct ArchiveGlobals {
    std::set<Archive*, OpenArchiveOrder> openArchives;
    std::unordered_set<const void*> openHandles;  // the same records by address, to test handles
    Mutex listLock;                               // the set, handle validation, the final release
    char basePath[kArchiveNameCapacity] = {};
    Mutex basePathLock;
    std::map<std::string, IOUnit*> checkedUnits;  // by path, one reference each: kOpenArchiveCheckedReads
    Mutex checkedUnitsLock;                       // the map only: taken inside the list lock at a release
    Mutex checkedOpenLock;                        // one checked open at a time; taken before either lock
    WorkerPool workerPool;  // the checksum units' workers
    JobQueue jobQueue;      // the sector units' decode and compress jobs

    ArchiveGlobals();
    ~ArchiveGlobals();
    ArchiveGlobals(const ArchiveGlobals&) = delete;
    ArchiveGlobals& operator=(const ArchiveGlobals&) = delete;
};

ArchiveGlobals* GetArchiveGlobals();
// The state when it is built, else null (it is not built for the asking).
ArchiveGlobals* BuiltArchiveGlobals();

// Destroys the process-wide state when it was built; the next use builds it anew.
void RuzakShutdown();

// Adds a new record to the open-archive set under the list lock.
void InsertOpenArchive(Archive* archive);

// The record of an open handle, with one more reference when `addReference` is set. A null handle
// gives null quietly; a handle that is not open sets last error 6 with the record
// "GetArchivePtr - KFILE_ERROR_INVALID_HANDLE" and gives null.
Archive* GetArchivePtr(KFileArchive handle, bool addReference);

// Drops one reference. The last one runs the pending write (under the list lock), removes the record
// from the set and destroys it. False only when the pending write failed. A caller that may hold the
// last reference must not hold the record's lock (ScopedArchiveRef unlocks before it releases).
bool ReleaseArchivePtr(Archive* archive);

// Holds one reference to an archive and, optionally, its lock, and lets both go on every exit path.
class ScopedArchiveRef {
public:
    ScopedArchiveRef() = default;
    // Validates `handle` (GetArchivePtr with a reference); locks the record when `lock` is set.
    ScopedArchiveRef(KFileArchive handle, bool lock);
    ~ScopedArchiveRef();
    ScopedArchiveRef(const ScopedArchiveRef&) = delete;
    ScopedArchiveRef& operator=(const ScopedArchiveRef&) = delete;

    // Lets the held archive go (unlocking it) and takes `handle`, locked when the first one was.
    // False when `handle` is not open; the reference then holds nothing.
    bool MoveTo(KFileArchive handle);
    // Unlocks and releases now; the result of the release.
    bool Reset();

    Archive* Get() const { return archive_; }
    Archive* operator->() const { return archive_; }
    explicit operator bool() const { return archive_ != nullptr; }

private:
    bool Take(KFileArchive handle);

    Archive* archive_ = nullptr;
    bool lock_ = false;  // whether held archives are locked
};

}  // namespace Ruzak
}  // namespace Tarnvale
