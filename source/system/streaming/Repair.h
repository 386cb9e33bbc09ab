// Repair.h - the repair of damaged archive data from a repair server.
//
// Repair is switched on by naming a server; from then on every archive that the archive library opens
// on an IO unit gets a repair context. The library records each damaged range of a file there and has
// `RepairFile` fetch the right bytes, by the MD5 the archive records for the file, from the repair
// cache or the server; repaired bytes are then read from the cache, never written into the archive.
#pragma once

#include "system/http/DownloadCallback.h"
#include "system/streaming/Md5Digest.h"
#include "system/thread/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Tarnvale {

namespace Ruzak {
struct Archive;
class IORuzakSectorReadUnitInternal;
} // namespace Ruzak

// Kinds of damaged ranges.
enum RepairKind : int32_t {
    kRepairSectorData = 0,
    kRepairSectorTable = 1,
    kRepairChecksumTable = 2,
    kRepairArchiveTables = 3,
};

// Statuses of Repair::RepairFile: 0 repaired, kind + 1 when a range could not be had, a range's failure
// status (5, 6, 7) when its repaired bytes were what the archive held already, 8 when the cache refused.
constexpr int32_t kRepairCacheFailed = 8;

struct DamagedRange {
    uint64_t archiveOffset = 0;
    uint64_t dataOffset = 0;   // of the plain bytes in the file (kind 0)
    uint32_t length = 0;       // of the plain bytes: what is fetched and delivered
    uint32_t storedLength = 0; // of the span in the archive: what overlaps
    Md5Digest digest;          // of the bytes it was repaired with; zero until then
    int32_t failureStatus = 0;
    int32_t kind = 0;
    bool damaged = true;
};

// Where the repair server keeps the condensed data of a file (its record in the repair index).
struct RepairIndexRecord {
    uint32_t offset = 0;
    uint32_t blockSize = 0;
    std::string name;
};

struct RepairContext {
    std::atomic<uint32_t> failed{0}; // a repaired block did not enter the cache
    Ruzak::Archive* archive = nullptr;
    std::map<uint64_t, DamagedRange> ranges; // by archive offset
    std::map<std::string, RepairIndexRecord> indexRecords; // found on the server, by the file MD5's hex
    Mutex lock;
    std::string host;

    RepairContext();
    ~RepairContext();
    RepairContext(const RepairContext&) = delete;
    RepairContext& operator=(const RepairContext&) = delete;
};

namespace Repair {

// Sets the process-wide repair server (a host name); an empty name switches repair off. Naming a
// server registers the repair with the archive library, so that archives it opens get contexts.
void SetServer(std::string_view host);
// The repair server; empty while none is set.
std::string GetServer();

// Appends a line (printf-style, bringing its own line end) to "Logs/Repair.log" in the program's base
// folder, with the time in front. Failures are silent.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A context for an archive while a server is set, else null; freed with FreeContext.
RepairContext* CreateContext(Ruzak::Archive* archive);
void FreeContext(RepairContext* context);
// Deletes every range of the context.
void FreeRangeTree(RepairContext* context);

// The offset plus the archive position of the file's stored data; index -1 leaves it unchanged.
uint64_t ToArchiveOffset(RepairContext* context, int32_t fileIndex, uint64_t offset);
// Records a damaged span of the file's stored data [offset, offset + stored length) whose plain bytes
// are `length` bytes at `fileOffset`; a stored length of 0 means `length`. A range recorded already at
// that offset is damaged again with the new kind and failure status, unless the bytes were read from
// the archive (`fromArchive`) and the range has been repaired meanwhile: then nothing changes and the
// answer is false.
bool AddDamagedRange(RepairContext* context, int32_t fileIndex, uint64_t offset, uint64_t fileOffset, uint32_t length,
                     int32_t kind, int32_t failureStatus, uint32_t storedLength = 0, bool fromArchive = false);
bool HasDamagedRanges(RepairContext* context, int32_t fileIndex);
// Whether any range, damaged or repaired, overlaps the stored span [offset, offset + length) of the file.
bool CoversRange(RepairContext* context, int32_t fileIndex, uint64_t offset, uint32_t length);
int32_t RepairFile(RepairContext* context, int32_t fileIndex);
// How many consecutive sectors of the unit's file from `first`, before `end`, have stored spans (by the
// unit's sector offset table) that a range of its repair context covers.
uint32_t CountCoveredSectors(const Ruzak::IORuzakSectorReadUnitInternal* unit, uint32_t first, uint32_t end);
// The repaired bytes of a table (-2 the sector offset table, -3 the checksum table) or data offset.
bool ReadRepairedTable(RepairContext* context, int32_t fileIndex, int64_t part, void* destination, uint32_t* length);
// The repaired plain bytes of the ranges overlapping the stored span, in order; exactly `*rawLength`
// bytes or false.
bool ReadRepairedSectors(RepairContext* context, int32_t fileIndex, uint64_t offset, uint32_t storedLength,
                         void* output, uint32_t* rawLength);

// One ranged request of repair: keeps at most the range's bytes, then cancels the rest.
class RepairCallback : public URL::DownloadCallback {
public:
    RepairCallback();
    ~RepairCallback() override;
    uint32_t GetTimeout() const override { return kTimeout; }
    void GetRange(int64_t* first, int64_t* last) const override;
    bool IsCancelled() const override { return cancel_.load(); }
    bool Reserved10() const override { return true; }
    bool OnData(const char* data, int32_t size) override;
    void OnComplete(URL::DownloadStatus status) override;
    virtual void SetRange(int64_t first, int64_t last);

    void Wait();
    const std::string& Body() const { return body_; }
    URL::DownloadStatus Status() const { return status_; }

    static constexpr uint32_t kTimeout = 5000;

private:
    URL::DownloadStatus status_ = URL::DownloadStatus::kSuccess;
    Event done_;
    std::string body_;
    int64_t first_ = 0;
    int64_t last_ = -1;
    std::atomic<bool> cancel_{false};
};

// The repair index: 48-byte records in 10,004 slots; an MD5 sits at its name hash mod 10,000 or one
// of the four slots after it.
constexpr uint32_t kIndexRecordSize = 48;
constexpr uint32_t kIndexSlots = 10000;
constexpr uint32_t kIndexProbe = 5;
constexpr uint32_t kBlockDigestSize = 16;
// The slot of an MD5's index record.
uint32_t IndexSlot(const Md5Digest& digest);

} // namespace Repair

} // namespace Tarnvale
