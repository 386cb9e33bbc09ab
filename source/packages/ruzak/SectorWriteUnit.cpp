// Sector write unit: the job split over the worker pool, per-sector compression and checksums, and
// the file's closing tables.
#include "packages/ruzak/SectorWriteUnit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/SectorJobs.h"
#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/error/ErrorState.h"
#include "system/hash/Checksum.h"
#include "system/memory/StackedAllocator.h"

namespace Tarnvale {

namespace Ruzak {

namespace {

// Writes up to this size compress into a stack buffer; larger ones take a heap block of the
// write's own size.
constexpr uint32_t kStagingSize = 131072;
// Takes the place of a computed checksum of 0, so a sector that was compressed never leaves a 0 in
// its slot, the value the slots start with.
constexpr uint32_t kStoredChecksumOfZero = 0xFFFFFFFF;
constexpr CompressionPair kChecksumTableCompression = {kCompressionSparse, 0};

// The completion callback. Finish calls it with the end of the stored data, so in the sectored
// form the size includes both tables. The user data must be an IORUZFileUnit, because the cast is
// unchecked.
void StoreFileStoredSize(void* fileUnit, uint32_t storedSize)
{
    static_cast<IORUZFileUnit*>(fileUnit)->SetStoredSize(storedSize);
}

} // namespace

// One run of consecutive sectors. Its stored sectors are packed without gaps from staging on, so
// FinishPiece can write the whole job with one call. Input and staging are the same address for a
// piece behind.
struct SectorCompressJob {
    IORuzakSectorWriteUnitInternal* unit;
    const uint8_t* input;
    uint8_t* staging;
    uint32_t byteCount;
    uint32_t* sizes;      // the job's first size slot of the offset table
    uint32_t* checksums;  // its first checksum slot, or null in the single-unit form
    bool success;
    // A failed job carries the record that the dispatcher left on the thread it ran on, so that the
    // thread reporting the failure gets it too.
    ErrorState* ranOn;
    // Set only when the failing compression added a record on its thread; older records there do
    // not count.
    bool carriesRecord;
    int32_t recordCode;
    int32_t recordDomain;
    std::string recordMessage;
};

namespace {

// The bytes of a write that a piece behind may hold; larger writes spread over every job anyway.
constexpr uint32_t kBehindLimit = 8u << 20;
// The pieces that may be behind at once: while the archive write of one waits for the caller's
// next call, the sectors of the next compress.
constexpr uint32_t kPiecesBehind = 2;

} // namespace

// A piece of the file on its way to the archive: its jobs, and for a piece behind the copy of the
// caller's bytes that its sectors are compressed into, in place.
struct IORuzakSectorWriteUnitInternal::Piece {
    std::unique_ptr<uint8_t[]> copy;
    uint32_t copyCapacity = 0;
    uint32_t firstSector = 0;
    uint32_t sectors = 0;
    uint32_t jobCount = 0;
    const uint8_t* input = nullptr;
    uint8_t* staging = nullptr;
    JobQueue::Batch compressed[kMaxSectorJobs]; // one batch per job: each is written once it is done
    SectorCompressJob jobs[kMaxSectorJobs];
};

// The sectored table has a slot for each sector's start, one for the end of the last sector and
// one for the end of the checksum table. Slot 0 is the table's own size, as the data follows it:
// 10000 bytes in 4096-byte sectors make 3 sectors, 5 slots and a first offset of 20. In the single
// form both arrays stay empty, and an empty offsets_ is how the other methods recognise it.
IORuzakSectorWriteUnitInternal::IORuzakSectorWriteUnitInternal(IOUnit* inner, uint32_t sectorSize, uint32_t fileSize,
                                                               bool single, const std::vector<uint16_t>& compressionList)
    : IORuzakSectorWriteUnit(inner), fileSize_(fileSize), sectorSize_(sectorSize), completion_(StoreFileStoredSize)
{
    // The low byte becomes the pair's first member and the high byte its second: 0x0102 gives
    // {0x02, 0x01}.
    for (uint16_t value : compressionList)
        compressionList_.push_back({uint8_t(value & 0xFF), uint8_t(value >> 8)});
    if (single)
        return;
    const uint32_t sectors = SectorCount(fileSize, sectorSize);
    checksums_.Resize(sectors);
    std::fill_n(checksums_.GetData(), sectors, 0u);
    offsets_.Resize(sectors + 2);
    std::fill_n(offsets_.GetData(), sectors + 2, 0u);
    offsets_.GetData()[0] = (sectors + 2) * 4;
}

// Queued jobs point to this unit and into the pieces' copies, so they must be waited for before
// either is freed. Nothing more is written to the archive.
IORuzakSectorWriteUnitInternal::~IORuzakSectorWriteUnitInternal()
{
    FinishPiecesBehind(false);
    delete[] behind_;
}

bool IORuzakSectorWriteUnitInternal::Read(void*, int64_t, uint32_t, uint32_t*)
{
    return false;
}

bool IORuzakSectorWriteUnitInternal::SetSize(int64_t)
{
    return false;
}

// Counts accepted sectors, including those still behind. The cap covers a short last sector and
// the extra step that Finish adds to sectorsWritten_.
bool IORuzakSectorWriteUnitInternal::GetSize(int64_t* size)
{
    *size = std::min<uint64_t>(uint64_t(sectorsWritten_) * sectorSize_, fileSize_);
    return true;
}

// The pieces behind go first so that the flush covers their bytes. The inherited flush runs even
// when one of them failed, and the result reports either failure.
bool IORuzakSectorWriteUnitInternal::Flush()
{
    const bool written = FinishPiecesBehind(true);
    return IOUnit::Flush() && written;
}

// Pieces still behind are given up, not written. A file whose last write succeeded has none, since
// that write drains them.
bool IORuzakSectorWriteUnitInternal::Close()
{
    FinishPiecesBehind(false);
    return true;
}

// Compresses the job's sectors in order and stops at the first failure. In place this works only
// while no sector's stored size exceeds its input length, so that the output never overtakes input
// not yet read.
void RunCompressJob(SectorCompressJob& job)
{
    IORuzakSectorWriteUnitInternal& unit = *job.unit;
    job.success = false;
    job.carriesRecord = false;
    ErrorState* state = ErrorState::Get();
    job.ranOn = state;
    const ErrorRecord* head = state->GetRecords();
    // Remembers the newest record, or -1 for none, so that a failure can tell its own record from
    // one already there.
    const int32_t before = head != nullptr ? head->index : -1;
    const uint8_t* input = job.input;
    uint8_t* staging = job.staging;
    uint32_t left = job.byteCount;
    for (uint32_t i = 0; left > 0; ++i) {
        const uint32_t length = std::min(unit.sectorSize_, left);
        uint32_t stored = length;
        bool compressed = false;
        if (!System_KComp::Compress(staging, &stored, &compressed, input, length,
                                    uint32_t(unit.compressionList_.size()), unit.compressionList_.data())) {
            head = state->GetRecords();
            if (head != nullptr && head->index != before) {
                job.carriesRecord = true;
                job.recordCode = head->code;
                job.recordDomain = head->domain;
                job.recordMessage = head->message;
            }
            return;
        }
        // A plain size for now; FinishPiece turns it into an offset once all earlier sizes are
        // known.
        job.sizes[i] = stored;
        // The sum covers the stored bytes, not the plain ones. The single form has no slots and
        // skips it.
        if (job.checksums != nullptr) {
            const uint32_t sum = Adler32(staging, stored);
            job.checksums[i] = sum != 0 ? sum : kStoredChecksumOfZero;
        }
        staging += stored;
        input += length;
        left -= length;
    }
    job.success = true;
}

namespace {

void CompressJobOnWorker(void* job)
{
    RunCompressJob(*static_cast<SectorCompressJob*>(job));
}

} // namespace

// Splits the piece into jobs and posts them. With runFirstHere the calling thread takes job 0
// itself, after the others are posted so that they run alongside. The piece and its buffers must
// stay in place until FinishPiece has waited for the jobs.
void IORuzakSectorWriteUnitInternal::StartPiece(Piece& piece, uint32_t firstSector, uint32_t size, bool runFirstHere)
{
    const bool single = offsets_.GetCount() == 0;
    uint32_t* table = Table();
    const uint32_t n = SectorCount(size, sectorSize_);
    const uint32_t jobs = SectorJobWorkers(n) + 1;
    piece.firstSector = firstSector;
    piece.sectors = n;
    piece.jobCount = jobs;
    JobQueue& queue = GetArchiveGlobals()->jobQueue;
    for (uint32_t k = 0; k < jobs; ++k) {
        const uint32_t first = SectorJobStart(n, jobs, k);
        const uint64_t start = uint64_t(first) * sectorSize_;
        SectorCompressJob& j = piece.jobs[k];
        j.unit = this;
        j.input = piece.input + start;
        j.staging = piece.staging + start;
        // The minimum cuts the job that holds a short last sector: with 10000 bytes in 4096-byte
        // sectors, a job starting at sector 2 gets 1808 bytes, not 4096.
        j.byteCount = uint32_t(std::min<uint64_t>(uint64_t(SectorJobStart(n, jobs, k + 1) - first) * sectorSize_,
                                                  size - start));
        // A sector's size goes into the slot after its start, which is where its end offset
        // belongs.
        j.sizes = table + firstSector + first + 1;
        j.checksums = single ? nullptr : checksums_.GetData() + firstSector + first;
        j.success = false;
        j.carriesRecord = false;
        if (k > 0 || !runFirstHere)
            queue.Post(&piece.compressed[k], CompressJobOnWorker, &j);
    }
    if (runFirstHere)
        RunCompressJob(piece.jobs[0]);
}

// Writes the jobs in order, each as soon as it is done. Pieces must be finished oldest first,
// because the first offset here is the end of the piece before. With write false it only waits,
// writing and reporting nothing.
bool IORuzakSectorWriteUnitInternal::FinishPiece(Piece& piece, bool write)
{
    uint32_t* table = Table();
    JobQueue& queue = GetArchiveGlobals()->jobQueue;
    bool ok = write;
    for (uint32_t k = 0; k < piece.jobCount; ++k) {
        // Waits even after a failure, since the remaining jobs still use the piece's memory.
        queue.Wait(&piece.compressed[k]);
        SectorCompressJob& j = piece.jobs[k];
        if (!ok || !j.success) {
            // A job that ran on this thread has already left its record here; adding it again
            // would duplicate it.
            if (ok && j.carriesRecord && j.ranOn != ErrorState::Get())
                ErrorState::Get()->AddRecord(j.recordMessage.c_str(), j.recordCode, j.recordDomain);
            ok = false;
            continue;
        }
        const uint32_t firstSlot = piece.firstSector + SectorJobStart(piece.sectors, piece.jobCount, k) + 1;
        const uint32_t endSlot = piece.firstSector + SectorJobStart(piece.sectors, piece.jobCount, k + 1) + 1;
        // Running sums turn sizes into end offsets: with 20 in the first slot, sizes 3000, 4096
        // and 500 become 3020, 7116 and 7616, and a job holding all three writes 7596 bytes at 20.
        for (uint32_t slot = firstSlot; slot < endSlot; ++slot)
            table[slot] += table[slot - 1];
        const uint32_t begin = table[firstSlot - 1];
        ok = inner_->Write(j.staging, begin, table[endSlot - 1] - begin);
    }
    piece.jobCount = 0;
    if (ok)
        checksumsPresent_ = offsets_.GetCount() != 0;
    return ok;
}

// Empties the ring from the oldest piece on. The first piece that fails, or is given up, sets
// sectorsWritten_ back to its start, and those after it are only waited for.
bool IORuzakSectorWriteUnitInternal::FinishPiecesBehind(bool write)
{
    bool ok = true;
    for (; countBehind_ > 0; --countBehind_) {
        Piece& piece = behind_[oldestBehind_];
        oldestBehind_ = (oldestBehind_ + 1) % kPiecesBehind;
        // FinishPiece stands first in the condition so that it runs for each piece, also after a
        // failure.
        if (!FinishPiece(piece, ok && write) && ok) {
            ok = false;
            sectorsWritten_ = piece.firstSector;
        }
    }
    return ok;
}

// Accepts the file strictly in order and in whole sectors, except at its end. With 10000 bytes in
// 4096-byte sectors, 8192 bytes at 0 and then 1808 at 8192 pass, but 5000 at 0 is refused. True
// for a piece behind means accepted, not written: its failure surfaces in a later Write or in
// Flush.
bool IORuzakSectorWriteUnitInternal::Write(const void* buffer, int64_t offset, uint32_t size)
{
    if (size == 0)
        return true;
    // The single form counts as one sector plus the two closing slots.
    const uint32_t entries = offsets_.GetCount() == 0 ? 3 : offsets_.GetCount();
    if (offset < 0 || uint64_t(offset) + size > fileSize_ || uint64_t(offset) % sectorSize_ != 0 ||
        uint64_t(offset) / sectorSize_ != sectorsWritten_ || sectorsWritten_ >= entries - 2 ||
        (size % sectorSize_ != 0 && uint64_t(offset) + size != fileSize_)) {
        return false;
    }
    const uint32_t n = SectorCount(size, sectorSize_);
    const bool last = sectorsWritten_ + n == entries - 2;

    // The piece that completes the file never goes behind, because its result must include the
    // closing tables.
    if (!last && size <= kBehindLimit) {
        // Behind: the oldest piece goes to the archive when every place is taken, then this one is
        // copied and compressed while the caller goes on.
        if (behind_ == nullptr)
            behind_ = new Piece[kPiecesBehind];
        if (countBehind_ == kPiecesBehind) {
            Piece& oldest = behind_[oldestBehind_];
            oldestBehind_ = (oldestBehind_ + 1) % kPiecesBehind;
            --countBehind_;
            if (!FinishPiece(oldest, true)) {
                // Kept aside because giving up the remaining piece sets sectorsWritten_ to that
                // piece's start, which lies after the failed one.
                const uint32_t failed = oldest.firstSector;
                FinishPiecesBehind(false);
                sectorsWritten_ = failed;
                return false;
            }
        }
        Piece& piece = behind_[(oldestBehind_ + countBehind_) % kPiecesBehind];
        // The place is free, with no job using its copy, so the buffer can be replaced. It only
        // grows and is reused by later writes.
        if (piece.copyCapacity < size) {
            piece.copy.reset(new uint8_t[size]);
            piece.copyCapacity = size;
        }
        // The caller may reuse its buffer once this returns, while workers are still compressing.
        std::memcpy(piece.copy.get(), buffer, size);
        piece.input = piece.copy.get();
        piece.staging = piece.copy.get();
        ++countBehind_;
        StartPiece(piece, sectorsWritten_, size, false);
        sectorsWritten_ += n;
        return true;
    }

    // Written now: this piece compresses while the pieces behind are written, then goes after them.
    alignas(16) uint8_t localStaging[kStagingSize];
    uint8_t* staging = localStaging;
    if (size > kStagingSize)
        staging = static_cast<uint8_t*>(Memory::Allocate(size, 0, __FILE__, __LINE__, "IORuzakSectorWriteUnit"));
    Piece piece;
    piece.input = static_cast<const uint8_t*>(buffer);
    piece.staging = staging;
    const uint32_t firstSector = sectorsWritten_;
    // With pieces behind, every job goes to the pool, as this thread is about to write those
    // pieces; otherwise it compresses job 0 itself.
    StartPiece(piece, firstSector, size, countBehind_ == 0);
    const bool earlier = FinishPiecesBehind(true);
    // Called even when an earlier piece failed: the jobs use this local piece and the staging
    // buffer, which is freed next.
    const bool ok = FinishPiece(piece, earlier);
    if (staging != localStaging)
        Memory::Free(staging, 0, __FILE__, __LINE__, "IORuzakSectorWriteUnit");
    if (!ok)
        return false; // the accepted sectors stay at the first failed piece's (or this one's) start
    sectorsWritten_ = firstSector + n;
    if (sectorsWritten_ < entries - 2)
        return true;
    return Finish(Table());
}

// Closes the file: checksum table behind the last sector, then the offset table in the space left
// for it at 0, so the inner unit must accept a write before its earlier ones. The completion is
// called only when all of this succeeded.
bool IORuzakSectorWriteUnitInternal::Finish(uint32_t* table)
{
    uint32_t end = table[sectorsWritten_];
    if (offsets_.GetCount() == 0) {
        if (completion_ != nullptr && userData_ != nullptr)
            completion_(userData_, end);
        return true;
    }
    const uint32_t sectors = sectorsWritten_;
    // From here on the file is closed to further writes, whether or not the tables get written.
    ++sectorsWritten_;
    if (checksumsPresent_) {
        // Converted and compressed in place, which destroys the checksums in memory; nothing needs
        // them after this.
        uint8_t* bytes = reinterpret_cast<uint8_t*>(checksums_.GetData());
        for (uint32_t i = 0; i < sectors; ++i)
            StoreLittleEndian32(bytes + 4 * size_t(i), checksums_.GetData()[i]);
        uint32_t length = sectors * 4;
        bool compressed = false;
        if (!System_KComp::Compress(bytes, &length, &compressed, bytes, sectors * 4, 1, &kChecksumTableCompression) ||
            !inner_->Write(bytes, end, length)) {
            return false;
        }
        end += length;
    }
    // The last slot is the end of the checksum table. With 3 sectors ending at 7616 and a table
    // kept at its 12 bytes it is 7628; without checksums it equals the slot before.
    table[sectors + 1] = end;
    std::vector<uint8_t> encoded(size_t(sectors + 2) * 4);
    for (uint32_t i = 0; i < sectors + 2; ++i)
        StoreLittleEndian32(encoded.data() + 4 * size_t(i), table[i]);
    if (!inner_->Write(encoded.data(), 0, uint32_t(encoded.size())))
        return false;
    if (completion_ != nullptr && userData_ != nullptr)
        completion_(userData_, end);
    return true;
}

} // namespace Ruzak

using Ruzak::IORuzakSectorWriteUnitInternal;

uint32_t IORuzakSectorWriteUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IORuzakSectorWriteUnitInternal));
}

IOUnit* IORuzakSectorWriteUnit::Create(IOUnitContainer* container, uint32_t sectorSize, uint32_t fileSize,
                                       const std::vector<uint16_t>& compressionList, IOUnit* inner)
{
    // Without data or a sector size there is nothing to split, and the unit divides by the sector
    // size, so the caller gets the inner unit back.
    if (inner == nullptr || fileSize == 0 || sectorSize == 0)
        return inner;
    return IOUnitContainer::Place<IORuzakSectorWriteUnitInternal>(container, inner, sectorSize, fileSize, false,
                                                                  compressionList);
}

// Passing the file size as the sector size makes the whole file one sector, so it must arrive in a
// single write. An empty compression list gives the inner unit itself, unlike in Create.
IOUnit* IORuzakSectorWriteUnit::CreateSingle(IOUnitContainer* container, uint32_t fileSize,
                                             const std::vector<uint16_t>& compressionList, IOUnit* inner)
{
    if (inner == nullptr || fileSize == 0 || compressionList.empty())
        return inner;
    return IOUnitContainer::Place<IORuzakSectorWriteUnitInternal>(container, inner, fileSize, fileSize, true,
                                                                  compressionList);
}

} // namespace Tarnvale
