// The IO unit that turns one archived file's stored form into its plain bytes: a sector offset
// table, sectors stored raw or compressed (possibly enciphered), and an optional table of per-sector
// checksums behind the last sector. Its inner unit covers exactly the file's stored bytes; the align
// unit above it asks only for whole sectors.
//
// A read is cut into jobs of consecutive sectors: the calling thread reads every job's stored bytes
// from the archive in order, while workers of the archive library's pool decode and verify the jobs
// already read. Compressed data goes into a 128 KiB scratch area or, when that is used up, into the
// tail of its own output region and is decoded in place.
//
// When the archive has a repair context, damaged sectors and tables are reported to it (or, for a
// streamed archive, downloaded again) and the read is repeated until they are repaired; sectors whose
// stored spans the repair covers are read as its repaired plain bytes. A repeated pass reads only the
// sectors that the passes before did not deliver, and the tables only when they may have changed.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "packages/iounit/IOUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "system/string/InlineBuffer.h"
#include "system/thread/JobQueue.h"

namespace Tarnvale {

struct RepairContext;

class IORuzakSectorReadUnit : public IOUnitWithIdentifier<FourCC("ruzR")> {
public:
    // A unit over `inner` (taken over) for a sectored file; a null inner unit or a file size of 0
    // gives the inner unit itself.
    static IOUnit* Create(IOUnitContainer* container, uint32_t sectorSize, IOUnit* inner, uint32_t fileSize,
                          uint32_t storedSize, uint32_t fileFlags, uint32_t fileKey, RepairContext* repair,
                          uint32_t fileIndex);
    // The same for a single-unit file: one piece of `storedSize` bytes, without an offset table.
    static IOUnit* CreateSingle(IOUnitContainer* container, uint32_t fileSize, IOUnit* inner, uint32_t storedSize,
                                uint32_t fileFlags, uint32_t fileKey, RepairContext* repair, uint32_t fileIndex);

    // The size of the unit class, for laying out a container.
    static uint32_t UnitSize();

protected:
    explicit IORuzakSectorReadUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

namespace Ruzak {

struct SectorReadJob;

class IORuzakSectorReadUnitInternal final : public IORuzakSectorReadUnit {
public:
    IORuzakSectorReadUnitInternal(IOUnit* inner, uint32_t sectorSize, uint32_t fileSize, uint32_t storedSize,
                                  uint32_t fileFlags, uint32_t fileKey, RepairContext* repair, uint32_t fileIndex);

    // `offset` must be a multiple of the sector size and `buffer` must hold every sector the range
    // touches (the file's last sector possibly short); the buffer receives whole sectors. A range that
    // passes the file's end is cut when `count` is given and refused otherwise; one that starts at or
    // beyond the end is refused.
    // Each read that continues the previous one starts reading pieces after it ahead. Without repair
    // four pieces, each as large as the largest read so far (whole sectors, up to 1 MiB), and a read
    // that goes on where the pieces are is served from them as far as they reach, whatever its size.
    // With repair two pieces of the read's size (reads up to 1 MiB); a read of exactly the next piece
    // is then served from it, and what a piece read ahead finds damaged is reported only when that
    // piece is read.
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    ~IORuzakSectorReadUnitInternal() override;
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;
    bool Flush() override;
    bool GetSize(int64_t* size) override;
    bool SetSize(int64_t size) override;

    // What the repair reads of the unit.
    RepairContext* GetRepairContext() const { return repair_; }
    uint32_t GetFileIndex() const { return fileIndex_; }
    // The stored span [start, end) of a sector in the file's stored data, by the offset table.
    uint32_t GetSectorStart(uint32_t sector) const { return offsets_.GetData()[sector]; }
    uint32_t GetSectorEnd(uint32_t sector) const { return offsets_.GetData()[sector + 1]; }

    // Forced re-downloads of streamed data per opened file; the next one is refused.
    static constexpr int32_t kMaxStreamingRetries = 20;
    // Passes of one read with repair; a read that still finds damage after them fails.
    static constexpr uint32_t kMaxRepairPasses = 64;

private:
    friend void RunJobPhase(SectorReadJob& job, bool decode);
    friend class IORuzakSectorReadUnit;
    friend struct SectorReadJob;

    // A damaged span found by a decode phase whose reports wait (see ReportDamagedSpan).
    struct SpanReport {
        int32_t kind;
        uint32_t sector;
        int32_t escalation;
    };
    using SpanReports = std::vector<SpanReport>;

    uint32_t Sectors() const { return sectorCount_; }
    uint32_t RawLength(uint32_t sector) const { return sector + 1 == sectorCount_ ? lastSectorSize_ : sectorSize_; }
    uint32_t StoredLength(uint32_t sector) const { return offsets_.GetData()[sector + 1] - offsets_.GetData()[sector]; }
    bool IsRaw(uint32_t sector) const { return StoredLength(sector) == RawLength(sector); }
    void FixSingleTable();
    bool CheckSectorTable() const;
    bool LoadSectorTable();
    bool LoadChecksumTable();
    // Makes both tables current for a pass: loaded and checked once, and again only when they may have
    // changed (read from the repair cache, a table suspected, streamed bytes downloaded again).
    bool PrepareTables();
    // Whether the repair cache now holds a repaired table for the file, which the tables in memory,
    // read from the archive, then give way to: they are marked not current and must be loaded
    // before they are used again.
    bool RepairedTableFound();
    bool CheckSector(uint32_t sector, const uint8_t* bytes, uint32_t length) const;
    // The decode phase's checks; each sector that passes is marked delivered. Damaged spans are
    // reported, or added to `deferred` when it is given.
    bool DecodeCompressedSectors(uint32_t first, uint32_t end, uint8_t* in, uint8_t* out, SpanReports* deferred);
    bool VerifyRawSectors(uint32_t first, uint32_t end, uint8_t* out, SpanReports* deferred);
    bool VerifyRepairedSectors(uint32_t first, uint32_t end, const uint8_t* out, SpanReports* deferred);
    void MarkDelivered(uint32_t first, uint32_t end)
    {
        if (repair_ != nullptr)
            std::fill(delivered_.begin() + first, delivered_.begin() + end, uint8_t(1));
    }

    // The kinds of damaged spans, as the repair records them.
    enum DamagedSpan : int32_t { kSpanSector = 0, kSpanOffsetTable = 1, kSpanChecksumTable = 2 };
    // Reports a span that failed its check: its chunks are downloaded again when the archive is
    // streamed, else the repair context records it. Without a context nothing happens.
    void ReportDamagedSpan(int32_t kind, uint32_t sector, int32_t escalation);
    void ReportDamagedSpan(int32_t kind, uint32_t sector, int32_t escalation, SpanReports* deferred);
    enum class RepairStep { kRead, kFail, kRepeat };
    // What a pass does after Repair::RepairFile answered `status`.
    RepairStep HandleRepairStatus(int32_t status);
    // `fromReadAhead`: the buffer holds the piece read ahead, whose delivered sectors are marked, and
    // these are its reports, still to be made.
    bool ReadRepairing(void* buffer, uint64_t offset, uint32_t size, const SpanReports* fromReadAhead);
    // Reads and decodes the sectors of [offset, offset + size) once, with repair only those not yet
    // delivered; false when a job failed.
    bool ReadSectors(void* buffer, uint64_t offset, uint32_t size);
    // Notes which sectors of [first, end) the repair covers, for both phases of the jobs.
    void NoteCoveredSectors(uint32_t first, uint32_t end);
    bool IsCovered(uint32_t sector) const { return repair_ != nullptr && covered_[sector] != 0; }
    // Splits n sectors from `first` into jobs, runs their read phases here and queues their decode
    // phases in `decodes` (the last one runs here when `decodeLastHere`); answers the job count and,
    // in `allRead`, whether every read phase succeeded (a job after a failed one is not run).
    uint32_t RunJobs(uint8_t* output, uint8_t* scratch, uint32_t first, uint32_t n, SectorReadJob* job,
                     JobQueue::Batch* decodes, bool decodeLastHere, bool* allRead, SpanReports* deferred = nullptr);
    // Fills the pieces read ahead after nextOffset_, each of `size` bytes.
    void StartReadAhead(uint32_t size);
    // Marks [first, end) not delivered (sizing the marks for the file first); whether all are.
    void ClearDelivered(uint32_t first, uint32_t end);
    bool AllDelivered(uint32_t first, uint32_t end) const;
    // Waits for the oldest piece read ahead and copies it out when it holds exactly this read, decoded
    // (with repair: what of it was delivered, its reports into takenReports_); false otherwise, and
    // the pieces are given up.
    bool TakeReadAhead(void* buffer, uint64_t offset, uint32_t size);
    // Without repair: copies the read's sectors from the pieces read ahead, from its start as far as
    // pieces decoded whole reach, and drops the pieces it used up; the other pieces are given up when
    // the read does not start inside the oldest or a piece failed. Answers the bytes of the read served.
    uint64_t TakeFromReadAhead(void* buffer, uint64_t offset, uint32_t size);

    struct ReadAhead;

    InlineBuffer<uint32_t, 10> offsets_;  // sectors + 2 entries once loaded
    InlineBuffer<uint32_t, 8> checksums_; // one per sector once loaded
    uint32_t sectorSize_;
    uint32_t lastSectorSize_;
    uint32_t fileFlags_;
    uint32_t fileKey_;
    uint32_t fileSize_;
    uint32_t fileIndex_;
    RepairContext* repair_;
    bool tableFixed_ = false;
    bool tablesCurrent_ = false;  // the tables in memory are checked and nothing may have changed them
    bool tablesRepaired_ = false; // a table in memory came from the repair cache
    int32_t checksumState_ = 0; // 1: the file has a checksum table
    uint32_t storedSize_;
    uint32_t sectorCount_;
    uint64_t nextOffset_ = UINT64_MAX; // where the previous read ended
    ReadAhead* readAhead_ = nullptr;
    // With repair: decode phases on workers set these while the calling thread waits for them.
    std::atomic<bool> redownloadRequested_{false};
    std::atomic<bool> repairedMeanwhile_{false}; // another reader's repair covers a sector read here
    std::atomic<int32_t> streamingRetries_{0};
    std::atomic<bool> retriesExceeded_{false};
    std::vector<uint8_t> covered_;   // per sector, during a read with repair
    std::vector<uint8_t> delivered_; // per sector, with repair: decoded and verified by this read's passes
    SpanReports takenReports_;       // the reports of the piece read ahead that the read took
};

} // namespace Ruzak
} // namespace Tarnvale
