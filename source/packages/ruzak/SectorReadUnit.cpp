// Sector read unit: table loading, the job split over the worker pool, and sector decoding.
#include "packages/ruzak/SectorReadUnit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/SectorJobs.h"
#include "packages/ruzak/codec/Explode.h"
#include "packages/ruzak/codec/System_KComp.h"
#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/error/ErrorState.h"
#include "system/hash/Checksum.h"

namespace Tarnvale {

namespace Ruzak {

namespace {

constexpr uint32_t kScratchSize = 131072;
// The largest piece read ahead. With repair a piece is exactly the size of the read before it, and
// larger reads are not read ahead; without, larger reads are served from several pieces.
constexpr uint32_t kReadAheadLimit = 1u << 20;
// How many pieces a sequential reader has read ahead: without repair four, so that a reader of 4 MiB
// pieces finds its next piece decoded and the jobs of several pieces keep the workers busy; with
// repair two, whose downloads the next read's passes wait for.
constexpr uint32_t kReadAheadDepth = 4;
constexpr uint32_t kRepairReadAheadDepth = 2;
constexpr uint32_t kStoredChecksumOfZero = 0xFFFFFFFF;
// The parts of a file that the repair keeps tables under.
constexpr int64_t kRepairedOffsetTable = -2;
constexpr int64_t kRepairedChecksumTable = -3;
// Statuses that a damaged span is reported with: what Repair::RepairFile answers when the repaired
// bytes were what the archive held already, so that the next pass suspects the next structure up.
constexpr int32_t kEscalationBadSector = 5;      // the checksum table
constexpr int32_t kEscalationBadTable = 6;       // the sector offset table
constexpr int32_t kEscalationBadOffsetTable = 7; // the block or hash table: the read fails

} // namespace

struct SectorReadJob {
    IORuzakSectorReadUnitInternal* unit;
    uint32_t first;
    uint32_t end; // exclusive
    uint8_t* scratch;
    uint32_t scratchBytes;
    uint8_t* output;
    // Where the decode phase's reports of damaged spans wait; null reports them at once.
    IORuzakSectorReadUnitInternal::SpanReports* deferred;
    // Filled by the read phase.
    uint32_t scratchLeft;
    uint8_t* outputEnd;
    bool success;
};

// The pieces read ahead: the stored bytes of the sectors after a sequential read are read on the
// calling thread right after it, in archive order, and decoded by the queue's workers while the caller
// uses the piece it got; the next read of exactly the oldest piece's range takes its decoded bytes.
struct IORuzakSectorReadUnitInternal::ReadAhead {
    struct Piece {
        std::unique_ptr<uint8_t[]> memory; // the output area, then the scratch area
        uint32_t outputCapacity = 0;
        uint64_t offset = 0;
        uint32_t size = 0;
        uint32_t jobCount = 0;
        bool readOk = false; // every read phase succeeded
        JobQueue::Batch decodes;
        SectorReadJob jobs[kMaxSectorJobs];
        SpanReports reports[kMaxSectorJobs]; // with repair: what each job found damaged
    };
    Piece pieces[kReadAheadDepth]; // a ring: `count` pieces from `oldest` have jobs posted
    uint32_t oldest = 0;
    uint32_t count = 0;
    uint32_t pieceSize = 0; // without repair: of the pieces read from now on, the largest read's so far

    Piece& At(uint32_t k) { return pieces[(oldest + k) % kReadAheadDepth]; }
    void DropOldest()
    {
        oldest = (oldest + 1) % kReadAheadDepth;
        --count;
    }
    // Frees the memory of the pieces; none may have jobs posted.
    void Release()
    {
        for (Piece& piece : pieces) {
            piece.memory.reset();
            piece.outputCapacity = 0;
        }
    }
    // Waits for every piece's decoding; with `drop` the pieces are given up.
    void Wait(bool drop)
    {
        for (uint32_t k = 0; k < count; ++k)
            GetArchiveGlobals()->jobQueue.Wait(&At(k).decodes);
        if (drop)
            count = 0;
    }
};

IORuzakSectorReadUnitInternal::IORuzakSectorReadUnitInternal(IOUnit* inner, uint32_t sectorSize, uint32_t fileSize,
                                                             uint32_t storedSize, uint32_t fileFlags, uint32_t fileKey,
                                                             RepairContext* repair, uint32_t fileIndex)
    : IORuzakSectorReadUnit(inner), sectorSize_(sectorSize),
      lastSectorSize_(fileSize % sectorSize != 0 ? fileSize % sectorSize : sectorSize), fileFlags_(fileFlags),
      fileKey_(fileKey), fileSize_(fileSize), fileIndex_(fileIndex), repair_(repair), storedSize_(storedSize),
      sectorCount_(SectorCount(fileSize, sectorSize))
{
}

bool IORuzakSectorReadUnitInternal::Write(const void*, int64_t, uint32_t)
{
    return false;
}
bool IORuzakSectorReadUnitInternal::Flush()
{
    return true;
}
bool IORuzakSectorReadUnitInternal::SetSize(int64_t)
{
    return false;
}

bool IORuzakSectorReadUnitInternal::GetSize(int64_t* size)
{
    *size = fileSize_;
    return true;
}

bool IORuzakSectorReadUnitInternal::LoadSectorTable()
{
    const uint32_t sectors = Sectors();
    const uint64_t entries = uint64_t(sectors) + 2;
    // The table lies in the stored bytes, its last entry (the end of the checksum table) possibly
    // missing: a table that cannot fit is damaged, and nothing is allocated for it.
    if ((entries - 1) * 4 > storedSize_)
        return false;
    offsets_.Resize(uint32_t(entries));
    uint32_t* table = offsets_.GetData();
    const uint32_t asked = uint32_t(entries * 4);
    uint32_t count = asked;
    const bool repaired =
        repair_ != nullptr &&
        ArchiveHooks::GetRepairFunctions()->readRepairedTable(repair_, int32_t(fileIndex_), kRepairedOffsetTable,
                                                              table, &count);
    if (repaired) {
        tablesRepaired_ = true;
    } else {
        count = 0;
        if (!inner_->Read(table, 0, asked, &count))
            return false;
    }
    if (count < asked - 4)
        return false;
    count &= ~3u;
    if (IsEncrypted(fileFlags_))
        DecryptBlock(table, count, SectorTableKey(fileKey_));
    for (uint32_t i = 0; i < entries; ++i)
        table[i] = LoadLittleEndian32(reinterpret_cast<uint8_t*>(table + i));
    if (count < asked)
        table[sectors + 1] = table[sectors];
    if (!CheckSectorTable()) {
        ReportDamagedSpan(kSpanOffsetTable, 0, kEscalationBadOffsetTable);
        return false;
    }
    if (uint32_t(table[0] - (sectors + 1) * 4) > 3 && table[sectors + 1] != table[sectors])
        checksumState_ = 1;
    return true;
}

bool IORuzakSectorReadUnitInternal::CheckSectorTable() const
{
    // Every sector must have a place inside the stored data and be no longer stored than plain, so that
    // reads stay inside the stored data and in-place decoding inside the output.
    const uint32_t* table = offsets_.GetData();
    for (uint32_t i = 0; i < Sectors(); ++i) {
        if (table[i + 1] <= table[i] || table[i + 1] > storedSize_ || StoredLength(i) > RawLength(i))
            return false;
    }
    return true;
}

void IORuzakSectorReadUnitInternal::FixSingleTable()
{
    offsets_.Resize(3);
    uint32_t* table = offsets_.GetData();
    table[0] = 0;
    table[1] = storedSize_;
    table[2] = 0;
    tableFixed_ = true;
}

bool IORuzakSectorReadUnitInternal::LoadChecksumTable()
{
    const uint32_t sectors = Sectors();
    const uint32_t* table = offsets_.GetData();
    const uint32_t start = table[sectors];
    uint32_t length = table[sectors + 1] - start;
    const uint32_t expected = sectors * 4;
    if (length == 0)
        return true;
    if (table[sectors + 1] < start || length > expected) {
        ReportDamagedSpan(kSpanOffsetTable, 0, kEscalationBadOffsetTable);
        return false;
    }
    checksums_.Resize(sectors);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(checksums_.GetData());
    uint32_t count = expected;
    if (repair_ != nullptr && ArchiveHooks::GetRepairFunctions()->readRepairedTable(
                                  repair_, int32_t(fileIndex_), kRepairedChecksumTable, bytes, &count)) {
        length = count;
        tablesRepaired_ = true;
    } else if (!inner_->Read(bytes, start, length, nullptr)) {
        // Nothing was loaded: the next read tries again rather than trusting these bytes.
        checksums_.Resize(0);
        return false;
    }
    uint32_t produced = expected;
    if (!System_KComp::Decompress(bytes, length, bytes, &produced) || produced != expected) {
        checksums_.Resize(0);
        ReportDamagedSpan(kSpanChecksumTable, 0, kEscalationBadTable);
        return false;
    }
    uint32_t* values = checksums_.GetData();
    for (uint32_t i = 0; i < sectors; ++i)
        values[i] = LoadLittleEndian32(bytes + 4 * size_t(i));
    return true;
}

bool IORuzakSectorReadUnitInternal::RepairedTableFound()
{
    // Looked up into the tables themselves: when found, they are loaded anew at once.
    const ArchiveHooks::RepairFunctions& repair = *ArchiveHooks::GetRepairFunctions();
    uint32_t count = (Sectors() + 2) * 4;
    bool found = !tableFixed_ && repair.readRepairedTable(repair_, int32_t(fileIndex_), kRepairedOffsetTable,
                                                          offsets_.GetData(), &count);
    count = Sectors() * 4;
    found = found || (checksums_.GetCount() != 0 &&
                      repair.readRepairedTable(repair_, int32_t(fileIndex_), kRepairedChecksumTable,
                                               checksums_.GetData(), &count));
    if (found)
        tablesCurrent_ = false;
    return found;
}

bool IORuzakSectorReadUnitInternal::PrepareTables()
{
    // Without repair nothing can change the stored tables; with repair only a repaired table can,
    // besides what makes a pass mark them not current. Reading them for every read would read a large
    // file's tables once per sector read.
    if (tablesCurrent_ && repair_ == nullptr)
        return true;
    // A piece read ahead meanwhile is decoded with the tables in memory: it ends before they may
    // change, and is dropped when they do.
    if (readAhead_ != nullptr)
        readAhead_->Wait(false);
    if (tablesCurrent_ && !RepairedTableFound())
        return true;
    if (readAhead_ != nullptr)
        readAhead_->Wait(true);
    // What was delivered was decoded by the tables that give way now: it is read again.
    std::fill(delivered_.begin(), delivered_.end(), uint8_t(0));
    tablesCurrent_ = false;
    tablesRepaired_ = false;
    if (!(tableFixed_ ? CheckSectorTable() : LoadSectorTable()))
        return false;
    if (checksumState_ == 1 && !LoadChecksumTable())
        return false;
    // Repaired tables are read again on every pass, as the repair may replace them.
    tablesCurrent_ = !tablesRepaired_;
    return true;
}

bool IORuzakSectorReadUnitInternal::CheckSector(uint32_t sector, const uint8_t* bytes, uint32_t length) const
{
    if (checksums_.GetCount() == 0)
        return true;
    const uint32_t stored = checksums_.GetData()[sector];
    if (stored == 0)
        return true;
    uint32_t sum = Adler32(bytes, length);
    if (sum == 0)
        sum = kStoredChecksumOfZero;
    return sum == stored;
}

bool IORuzakSectorReadUnitInternal::DecodeCompressedSectors(uint32_t first, uint32_t end, uint8_t* in, uint8_t* out,
                                                           SpanReports* deferred)
{
    std::vector<uint8_t> copy; // the explode decoder needs its input apart from its output
    // A damaged sector is skipped and the later ones are decoded still: every damaged sector of the
    // read is reported, so that one repair fetches neighbouring ones together, and the next pass
    // reads only what was damaged. (Decoding in place never reaches a later sector's stored bytes,
    // decoded or not: each is stored no longer than plain.)
    bool damaged = false;
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t stored = StoredLength(i);
        const uint32_t raw = RawLength(i);
        if (IsEncrypted(fileFlags_))
            DecryptBlock(in, stored & ~3u, SectorKey(fileKey_, i));
        if (!CheckSector(i, in, stored)) {
            ReportDamagedSpan(kSpanSector, i, kEscalationBadSector, deferred);
            damaged = true;
            in += stored;
            out += raw;
            continue;
        }
        uint32_t produced = raw;
        bool decoded = false;
        switch (GetFileCompression(fileFlags_)) {
        case FileCompression::Implode: {
            const uint8_t* source = in;
            const uintptr_t a = uintptr_t(in), b = uintptr_t(out);
            if (a < b + raw && b < a + stored) {
                copy.assign(in, in + stored);
                source = copy.data();
            }
            const ExplodeResult result = Explode(source, stored, out, raw);
            decoded = result.status == kExplodeOk;
            produced = result.produced;
            break;
        }
        case FileCompression::Dispatcher:
            decoded = System_KComp::Decompress(in, stored, out, &produced);
            break;
        default:
            break;
        }
        if (!decoded || produced != raw) {
            ReportDamagedSpan(kSpanSector, i, kEscalationBadTable, deferred);
            return false;
        }
        MarkDelivered(i, i + 1);
        in += stored;
        out += raw;
    }
    return !damaged;
}

bool IORuzakSectorReadUnitInternal::VerifyRawSectors(uint32_t first, uint32_t end, uint8_t* out,
                                                    SpanReports* deferred)
{
    const bool encrypted = IsEncrypted(fileFlags_);
    if (!encrypted && checksums_.GetCount() == 0) {
        MarkDelivered(first, end);
        return true;
    }
    bool damaged = false; // every damaged sector of the read is reported, as above
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t raw = RawLength(i);
        if (encrypted)
            DecryptBlock(out, raw & ~3u, SectorKey(fileKey_, i));
        if (!CheckSector(i, out, raw)) {
            ReportDamagedSpan(kSpanSector, i, kEscalationBadSector, deferred);
            damaged = true;
        } else {
            MarkDelivered(i, i + 1);
        }
        out += raw;
    }
    return !damaged;
}

bool IORuzakSectorReadUnitInternal::VerifyRepairedSectors(uint32_t first, uint32_t end, const uint8_t* out,
                                                         SpanReports* deferred)
{
    // Repaired bytes are plain and were checked by their repair MD5s when they were fetched. Only a
    // sector stored raw has a checksum over its plain bytes; when the repaired bytes fail it, they were
    // what the archive held already and the report escalates.
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t raw = RawLength(i);
        if (IsRaw(i) && !CheckSector(i, out, raw)) {
            ReportDamagedSpan(kSpanSector, i, kEscalationBadSector, deferred);
            return false;
        }
        MarkDelivered(i, i + 1);
        out += raw;
    }
    return true;
}

// Runs one phase of a job: the read phase (on the calling thread) reads every run's stored bytes,
// the decode phase decodes and verifies them. Both walk the job's sectors as the same runs of
// compressed, repaired and raw sectors, and make the same scratch-or-tail choice for each compressed
// run, so the decode phase finds the stored bytes where the read phase put them.
void RunJobPhase(SectorReadJob& job, bool decode)
{
    enum RunKind { kCompressed, kRepaired, kRaw };
    IORuzakSectorReadUnitInternal& unit = *job.unit;
    const auto kindOf = [&unit](uint32_t sector) {
        return unit.IsCovered(sector) ? kRepaired : unit.IsRaw(sector) ? kRaw : kCompressed;
    };
    job.success = false;
    uint8_t* out = job.output;
    uint8_t* scratch = job.scratch;
    uint32_t left = job.scratchBytes;
    const uint32_t* table = unit.offsets_.GetData();
    for (uint32_t i = job.first; i < job.end;) {
        const RunKind kind = kindOf(i);
        uint32_t end = i;
        uint32_t rawLength = 0;
        while (end < job.end && kindOf(end) == kind)
            rawLength += unit.RawLength(end++);
        const uint32_t stored = table[end] - table[i];
        uint8_t* place = out;
        if (kind == kCompressed && left >= stored) {
            place = scratch;
            scratch += stored;
            left -= stored;
        } else if (kind == kCompressed) {
            place = out + rawLength - stored; // decoded in place: stored is never longer than plain
        }
        bool ok;
        if (!decode && kind == kRepaired) {
            uint32_t delivered = rawLength;
            ok = ArchiveHooks::GetRepairFunctions()->readRepairedSectors(unit.repair_, int32_t(unit.fileIndex_),
                                                                         table[i], stored, out, &delivered) &&
                 delivered == rawLength;
        } else if (!decode) {
            ok = unit.inner_->Read(place, table[i], stored, nullptr);
        } else if (kind == kCompressed) {
            ok = unit.DecodeCompressedSectors(i, end, place, out, job.deferred);
        } else {
            ok = kind == kRaw ? unit.VerifyRawSectors(i, end, out, job.deferred)
                              : unit.VerifyRepairedSectors(i, end, out, job.deferred);
        }
        if (!ok)
            return;
        out += rawLength;
        i = end;
    }
    // Only the read phase records where the job ended: the calling thread places the next job by it
    // while the decode phase runs on a worker.
    if (!decode) {
        job.scratchLeft = left;
        job.outputEnd = out;
    }
    job.success = true;
}

namespace {

void DecodeJobOnWorker(void* job)
{
    RunJobPhase(*static_cast<SectorReadJob*>(job), true);
}

} // namespace


IORuzakSectorReadUnitInternal::~IORuzakSectorReadUnitInternal()
{
    if (readAhead_ != nullptr)
        readAhead_->Wait(true);
    delete readAhead_;
}

uint32_t IORuzakSectorReadUnitInternal::RunJobs(uint8_t* output, uint8_t* scratch, uint32_t first, uint32_t n,
                                                SectorReadJob* job, JobQueue::Batch* decodes, bool decodeLastHere,
                                                bool* allRead, SpanReports* deferred)
{
    *allRead = false;
    // The job split: one job below 8 sectors, else min(n / 4, processors, 8).
    const uint32_t jobs = SectorJobWorkers(n) + 1;
    JobQueue& queue = GetArchiveGlobals()->jobQueue;
    for (uint32_t k = 0; k < jobs; ++k) {
        SectorReadJob& j = job[k];
        j.unit = this;
        j.first = first + SectorJobStart(n, jobs, k);
        j.end = first + SectorJobStart(n, jobs, k + 1);
        j.deferred = deferred != nullptr ? &deferred[k] : nullptr;
        if (k == 0) {
            j.scratch = scratch;
            j.scratchBytes = kScratchSize;
            j.output = output;
        } else {
            const SectorReadJob& previous = job[k - 1];
            j.scratch = previous.scratch + (previous.scratchBytes - previous.scratchLeft);
            j.scratchBytes = previous.scratchLeft;
            j.output = previous.outputEnd;
        }
        RunJobPhase(j, false);
        if (!j.success) {
            // Later jobs cannot be placed without this one's output end: they fail with it.
            for (uint32_t rest = k + 1; rest < jobs; ++rest)
                job[rest].success = false;
            return jobs;
        }
        if (k + 1 == jobs)
            *allRead = true;
        // The jobs are decoded by the queue's workers while this thread reads the next job's stored
        // bytes; the last one is decoded here unless the caller goes on meanwhile.
        if (k + 1 < jobs || !decodeLastHere)
            queue.Post(decodes, DecodeJobOnWorker, &j);
        else
            RunJobPhase(j, true);
    }
    return jobs;
}

bool IORuzakSectorReadUnitInternal::TakeReadAhead(void* buffer, uint64_t offset, uint32_t size)
{
    if (readAhead_ == nullptr || readAhead_->count == 0)
        return false;
    ReadAhead::Piece& ahead = readAhead_->At(0);
    GetArchiveGlobals()->jobQueue.Wait(&ahead.decodes);
    bool usable = ahead.offset == offset && ahead.size == size;
    // With repair the read's passes go on from the sectors delivered; without, only a piece read and
    // decoded whole is used.
    if (repair_ == nullptr) {
        usable = usable && ahead.readOk;
        for (uint32_t k = 0; usable && k < ahead.jobCount; ++k)
            usable = ahead.jobs[k].success;
    }
    // A read elsewhere, or a piece that failed, gives up the pieces after it too.
    if (!usable) {
        readAhead_->Wait(true);
        return false;
    }
    const uint32_t first = uint32_t(offset / sectorSize_);
    const uint32_t end = uint32_t((offset + size + sectorSize_ - 1) / sectorSize_);
    uint64_t bytes = 0;
    for (uint32_t i = first; i < end; ++i)
        bytes += RawLength(i);
    std::memcpy(buffer, ahead.memory.get(), size_t(bytes));
    takenReports_.clear();
    for (uint32_t k = 0; repair_ != nullptr && k < ahead.jobCount; ++k)
        takenReports_.insert(takenReports_.end(), ahead.reports[k].begin(), ahead.reports[k].end());
    readAhead_->DropOldest();
    return true;
}

uint64_t IORuzakSectorReadUnitInternal::TakeFromReadAhead(void* buffer, uint64_t offset, uint32_t size)
{
    if (readAhead_ == nullptr || readAhead_->count == 0)
        return 0;
    // The read gets whole sectors: up to its last sector's end, or the file's.
    const uint64_t end = std::min<uint64_t>(fileSize_, (offset + size + sectorSize_ - 1) / sectorSize_ * sectorSize_);
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t at = offset;
    while (at < end && readAhead_->count > 0) {
        ReadAhead::Piece& ahead = readAhead_->At(0);
        const uint64_t pieceEnd = ahead.offset + ahead.size;
        // A read that does not go on where the pieces are, or a piece that failed, gives them all up;
        // what they did not serve is read as if they were not there.
        bool usable = at >= ahead.offset && at < pieceEnd;
        if (usable) {
            GetArchiveGlobals()->jobQueue.Wait(&ahead.decodes);
            usable = ahead.readOk;
            for (uint32_t k = 0; usable && k < ahead.jobCount; ++k)
                usable = ahead.jobs[k].success;
        }
        if (!usable) {
            readAhead_->Wait(true);
            break;
        }
        const uint64_t until = std::min(end, pieceEnd);
        std::memcpy(out + (at - offset), ahead.memory.get() + (at - ahead.offset), size_t(until - at));
        at = until;
        if (at == pieceEnd)
            readAhead_->DropOldest();
    }
    return std::min<uint64_t>(at, offset + size) - offset;
}

void IORuzakSectorReadUnitInternal::StartReadAhead(uint32_t size)
{
    if ((repair_ != nullptr && size > kReadAheadLimit) || sectorSize_ > kReadAheadLimit)
        return;
    // With repair, tables that may have changed are read by the next read's pass first.
    if (repair_ != nullptr && !tablesCurrent_)
        return;
    if (readAhead_ == nullptr)
        readAhead_ = new ReadAhead;
    // Without repair the pieces are whole sectors, as large as the largest read so far up to the
    // limit: a reader whose reads alternate between sizes is served from the same pieces.
    uint32_t pieceSize = size;
    if (repair_ == nullptr) {
        const uint32_t sectors = std::max(std::min(size, kReadAheadLimit) / sectorSize_, 1u);
        readAhead_->pieceSize = std::max(readAhead_->pieceSize, sectors * sectorSize_);
        pieceSize = readAhead_->pieceSize;
    }
    const uint32_t depth = repair_ != nullptr ? kRepairReadAheadDepth : kReadAheadDepth;
    while (readAhead_->count < depth) {
        const ReadAhead::Piece* newest = readAhead_->count > 0 ? &readAhead_->At(readAhead_->count - 1) : nullptr;
        const uint64_t offset = newest != nullptr ? newest->offset + newest->size : nextOffset_;
        // A piece that no read could ask for (reads start at sectors) is not read. A reader that has
        // all it could have read ahead gives the pieces' memory back: the unit may stay open long.
        if (offset >= fileSize_ || offset % sectorSize_ != 0) {
            if (readAhead_->count == 0)
                readAhead_->Release();
            return;
        }
        const uint32_t length = uint32_t(std::min<uint64_t>(pieceSize, fileSize_ - offset));
        const uint32_t first = uint32_t(offset / sectorSize_);
        const uint32_t n = uint32_t((offset + length + sectorSize_ - 1) / sectorSize_) - first;
        const uint32_t output = n * sectorSize_;
        ReadAhead::Piece& ahead = readAhead_->At(readAhead_->count);
        if (ahead.outputCapacity < output) {
            ahead.memory.reset(new uint8_t[size_t(output) + kScratchSize]);
            ahead.outputCapacity = output;
        }
        ahead.offset = offset;
        ahead.size = length;
        // With repair the damage found is reported only when the piece is read: a piece that nobody
        // reads leaves nothing to repair.
        SpanReports* reports = nullptr;
        if (repair_ != nullptr) {
            ClearDelivered(first, first + n);
            NoteCoveredSectors(first, first + n);
            for (SpanReports& job : ahead.reports)
                job.clear();
            reports = ahead.reports;
        }
        ++readAhead_->count;
        ahead.jobCount = RunJobs(ahead.memory.get(), ahead.memory.get() + ahead.outputCapacity, first, n, ahead.jobs,
                                 &ahead.decodes, false, &ahead.readOk, reports);
    }
}

bool IORuzakSectorReadUnitInternal::ReadSectors(void* buffer, uint64_t offset, uint32_t size)
{
    const uint32_t first = uint32_t(offset / sectorSize_);
    const uint32_t end = uint32_t((offset + size + sectorSize_ - 1) / sectorSize_);
    const auto wanted = [this](uint32_t sector) { return repair_ == nullptr || delivered_[sector] == 0; };
    alignas(16) uint8_t scratch[kScratchSize];
    SectorReadJob job[kMaxSectorJobs];
    bool ok = true;
    // Every run of sectors that no pass has delivered yet is read and decoded; without repair, all.
    for (uint32_t a = first; a < end;) {
        if (!wanted(a)) {
            ++a;
            continue;
        }
        uint32_t b = a + 1;
        while (b < end && wanted(b))
            ++b;
        if (repair_ != nullptr)
            NoteCoveredSectors(a, b);
        JobQueue::Batch decodes;
        bool allRead = false;
        uint8_t* output = static_cast<uint8_t*>(buffer) + uint64_t(a - first) * sectorSize_;
        const uint32_t jobs = RunJobs(output, scratch, a, b - a, job, &decodes, true, &allRead);
        GetArchiveGlobals()->jobQueue.Wait(&decodes);

        // A repair that could not keep its bytes has said so already.
        const bool quiet = repair_ != nullptr && ArchiveHooks::GetRepairFunctions()->hasFailed(repair_);
        for (uint32_t k = 0; k < jobs; ++k) {
            if (job[k].success)
                continue;
            ok = false;
            if (!quiet)
                ErrorState::Get()->AddRecord("ReadSectors/DecompressData failed", 0, kErrorDomainArchive);
        }
        a = b;
    }
    return ok;
}

void IORuzakSectorReadUnitInternal::ClearDelivered(uint32_t first, uint32_t end)
{
    delivered_.resize(Sectors());
    std::fill(delivered_.begin() + first, delivered_.begin() + end, uint8_t(0));
}

bool IORuzakSectorReadUnitInternal::AllDelivered(uint32_t first, uint32_t end) const
{
    return std::find(delivered_.begin() + first, delivered_.begin() + end, uint8_t(0)) == delivered_.begin() + end;
}

void IORuzakSectorReadUnitInternal::NoteCoveredSectors(uint32_t first, uint32_t end)
{
    const ArchiveHooks::RepairFunctions& repair = *ArchiveHooks::GetRepairFunctions();
    covered_.resize(Sectors());
    // Most reads touch no range at all: one question settles it for all their sectors.
    const uint32_t start = GetSectorStart(first);
    if (!repair.coversRange(repair_, int32_t(fileIndex_), start, GetSectorStart(end) - start)) {
        std::fill(covered_.begin() + first, covered_.begin() + end, uint8_t(0));
        return;
    }
    for (uint32_t i = first; i < end;) {
        const uint32_t count = repair.countCoveredSectors(this, i, end);
        std::fill_n(covered_.begin() + i, count, uint8_t(1));
        i += count;
        if (i < end)
            covered_[i++] = 0;
    }
}

void IORuzakSectorReadUnitInternal::ReportDamagedSpan(int32_t kind, uint32_t sector, int32_t escalation)
{
    if (repair_ == nullptr)
        return;
    const ArchiveHooks::RepairFunctions& repair = *ArchiveHooks::GetRepairFunctions();
    const uint32_t* table = offsets_.GetData();
    const uint32_t entries = Sectors() + 2;
    uint32_t start = 0;
    uint32_t end = entries * 4;
    uint64_t fileOffset = 0;
    uint32_t length = entries * 4;
    if (kind == kSpanSector) {
        start = table[sector];
        end = table[sector + 1];
        fileOffset = uint64_t(sector) * sectorSize_;
        length = RawLength(sector);
    } else if (kind == kSpanChecksumTable) {
        start = table[entries - 2];
        end = std::max(table[entries - 1], start); // a table whose end lies before its start is empty
        length = (entries - 1) * 4;
    }
    const uint64_t archiveOffset = repair.toArchiveOffset(repair_, int32_t(fileIndex_), start);
    // A streamed archive's bytes are downloaded again, up to a limit per opened file.
    if (ArchiveHooks::ForceRedownload(inner_->GetFile(), archiveOffset, int32_t(end - start))) {
        if (streamingRetries_.fetch_add(1) >= kMaxStreamingRetries) {
            retriesExceeded_.store(true);
            return;
        }
        redownloadRequested_.store(true);
        repair.log("Repairing streamed data by forcing it to re-download.  Offset=%lld length=%u.\n",
                   static_cast<long long>(archiveOffset), end - start);
        return;
    }
    // Another reader of the file may have had the sector repaired since this pass noted what the
    // repair covers: the repair then keeps its range as it is, and the next pass reads the repaired bytes.
    const bool fromArchive = kind == kSpanSector && !IsCovered(sector);
    if (!repair.addDamagedRange(repair_, int32_t(fileIndex_), start, fileOffset, length, kind, escalation, end - start,
                                fromArchive))
        repairedMeanwhile_.store(true);
}

void IORuzakSectorReadUnitInternal::ReportDamagedSpan(int32_t kind, uint32_t sector, int32_t escalation,
                                                      SpanReports* deferred)
{
    if (deferred != nullptr)
        deferred->push_back({kind, sector, escalation});
    else
        ReportDamagedSpan(kind, sector, escalation);
}

IORuzakSectorReadUnitInternal::RepairStep IORuzakSectorReadUnitInternal::HandleRepairStatus(int32_t status)
{
    const char* message = nullptr;
    switch (status) {
    case 1:
        message = "Failed to Repair Bad File Data";
        break;
    case 2:
        message = "Can't Repair Bad Sector Table Data";
        break;
    case 3:
        message = "Can't Repair Bad Checksum Data";
        break;
    case 4:
        message = "Can't Repair Bad Block/Hash Table Data";
        break;
    case kEscalationBadSector:
        // The sector's bytes were intact: its checksum is suspect.
        if (checksumState_ == 1) {
            ReportDamagedSpan(kSpanChecksumTable, 0, kEscalationBadTable);
            return RepairStep::kRepeat;
        }
        [[fallthrough]];
    case kEscalationBadTable:
        // The sector offset table is suspect.
        if (Sectors() <= 1) {
            message = "Corrupt Block/Hash Table";
            break;
        }
        ReportDamagedSpan(kSpanOffsetTable, 0, kEscalationBadOffsetTable);
        tableFixed_ = false;
        return RepairStep::kRepeat;
    case kEscalationBadOffsetTable:
        message = "Corrupt Block/Hash Table";
        break;
    case 8:
        message = "Failed to Write Repair Data to Disk";
        break;
    default:
        return RepairStep::kRead;
    }
    ErrorState::Get()->AddRecord(message, 0, kErrorDomainArchive);
    return RepairStep::kFail;
}

bool IORuzakSectorReadUnitInternal::ReadRepairing(void* buffer, uint64_t offset, uint32_t size,
                                                  const SpanReports* fromReadAhead)
{
    const ArchiveHooks::RepairFunctions& repair = *ArchiveHooks::GetRepairFunctions();
    const int32_t index = int32_t(fileIndex_);
    const uint32_t first = uint32_t(offset / sectorSize_);
    const uint32_t end = uint32_t((offset + size + sectorSize_ - 1) / sectorSize_);
    if (fromReadAhead == nullptr)
        ClearDelivered(first, end);
    for (uint32_t pass = 0; pass < kMaxRepairPasses; ++pass) {
        bool ok = false;
        redownloadRequested_.store(false);
        repairedMeanwhile_.store(false);
        if (!repair.hasFailed(repair_))
            ErrorState::Get()->SetRecords(nullptr);
        if (pass == 0 && fromReadAhead != nullptr) {
            // The piece read ahead is this read's first pass: what it found damaged is reported now.
            for (const SpanReport& report : *fromReadAhead)
                ReportDamagedSpan(report.kind, report.sector, report.escalation);
            ok = AllDelivered(first, end);
            // Sectors that it could not read without finding damage are read as by a pass of its own.
            if (!ok && !redownloadRequested_.load() && !repairedMeanwhile_.load() &&
                !repair.hasDamagedRanges(repair_, index))
                ok = PrepareTables() && ReadSectors(buffer, offset, size);
        } else {
            RepairStep step = RepairStep::kRead;
            if (repair.hasDamagedRanges(repair_, index))
                step = HandleRepairStatus(repair.repairFile(repair_, index));
            if (step == RepairStep::kFail)
                return false;
            if (step == RepairStep::kRepeat)
                tablesCurrent_ = false;
            if (step == RepairStep::kRead && PrepareTables())
                ok = ReadSectors(buffer, offset, size);
        }
        // Streamed bytes downloaded again may hold other tables.
        if (redownloadRequested_.load())
            tablesCurrent_ = false;
        if (retriesExceeded_.exchange(false)) {
            ErrorState::Get()->AddRecord("Maximum Streaming Retries Exceeded", 100, kErrorDomainStreaming);
            return false;
        }
        if (!redownloadRequested_.load() && !repairedMeanwhile_.load() && !repair.hasDamagedRanges(repair_, index))
            return ok;
    }
    // A pass repairs what the previous one found first: a read over more damage than its passes cure
    // fails here, and the next read goes on from the repairs kept.
    ErrorState::Get()->AddRecord("Failed to Repair Bad File Data", 0, kErrorDomainArchive);
    return false;
}

bool IORuzakSectorReadUnitInternal::Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    if (size == 0) {
        if (count != nullptr)
            *count = 0;
        return true;
    }
    if (count != nullptr)
        *count = 0;
    if (offset < 0 || uint64_t(offset) >= fileSize_ || uint64_t(offset) % sectorSize_ != 0)
        return false;
    if (uint64_t(offset) + size > fileSize_) {
        if (count == nullptr)
            return false;
        size = uint32_t(fileSize_ - uint64_t(offset));
    }
    if (repair_ == nullptr && !PrepareTables())
        return false;

    // A sequential reader gets its bytes from the read-ahead, and the next pieces are read ahead.
    const bool sequential = uint64_t(offset) == nextOffset_;
    nextOffset_ = uint64_t(offset) + size;
    bool taken;
    bool ok;
    if (repair_ != nullptr) {
        taken = TakeReadAhead(buffer, uint64_t(offset), size);
        // After a piece read ahead, the pieces after it are read ahead before its repair passes, so
        // that their downloads overlap their decoding.
        if (taken)
            StartReadAhead(size);
        ok = ReadRepairing(buffer, uint64_t(offset), size, taken ? &takenReports_ : nullptr);
    } else {
        // The pieces serve the read from its start as far as they reach; the rest is read here.
        const uint64_t served = TakeFromReadAhead(buffer, uint64_t(offset), size);
        taken = served > 0;
        ok = served == size ||
             ReadSectors(static_cast<uint8_t*>(buffer) + served, uint64_t(offset) + served, uint32_t(size - served));
    }
    if (ok && (taken || sequential))
        StartReadAhead(size);
    if (count != nullptr)
        *count = size;
    return ok;
}

} // namespace Ruzak

using Ruzak::IORuzakSectorReadUnitInternal;

uint32_t IORuzakSectorReadUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IORuzakSectorReadUnitInternal));
}

IOUnit* IORuzakSectorReadUnit::Create(IOUnitContainer* container, uint32_t sectorSize, IOUnit* inner, uint32_t fileSize,
                                      uint32_t storedSize, uint32_t fileFlags, uint32_t fileKey, RepairContext* repair,
                                      uint32_t fileIndex)
{
    if (inner == nullptr || fileSize == 0 || sectorSize == 0)
        return inner;
    return IOUnitContainer::Place<IORuzakSectorReadUnitInternal>(container, inner, sectorSize, fileSize, storedSize,
                                                                 fileFlags, fileKey, repair, fileIndex);
}

IOUnit* IORuzakSectorReadUnit::CreateSingle(IOUnitContainer* container, uint32_t fileSize, IOUnit* inner,
                                            uint32_t storedSize, uint32_t fileFlags, uint32_t fileKey,
                                            RepairContext* repair, uint32_t fileIndex)
{
    if (inner == nullptr || fileSize == 0)
        return inner;
    auto* unit = IOUnitContainer::Place<IORuzakSectorReadUnitInternal>(container, inner, fileSize, fileSize, storedSize,
                                                                       fileFlags, fileKey, repair, fileIndex);
    unit->FixSingleTable();
    return unit;
}

} // namespace Tarnvale
