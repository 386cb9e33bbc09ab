// The checksum units: range check, hashing what passes, and the write that hashes on a pool worker.
#include "packages/iounit/IOChecksumUnit.h"

#include "packages/iounit/IOUnitContainer.h"
#include "system/file/File.h"
#include "system/file/FileStacks.h"
#include "system/hash/Checksum.h"
#include "system/thread/WorkerPool.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace Tarnvale {

namespace {

// Hashes the range [0, end_) as it passes and reports the result once through a callback. Read and
// Write check the range with Clamp, wait for any hash still running behind, move the bytes, feed
// them to HashPiece and let Complete call Finish at the end of the range. A hash job runs
// HashPiece on a worker, which changes cursor_ and the hash state without a lock, so the calling
// thread must leave both alone until WaitDone. The registered pool isn't owned here and must
// outlive the transfers that use it.
std::atomic<WorkerPool*> g_workerPool{nullptr};

// Below this a write is hashed where it is made: handing it to a worker and waiting for it costs
// two thread switches, more than hashing that many bytes.
constexpr uint32_t kParallelHashMinimum = 256u << 10;

bool RangeError()
{
    return FailWithRecord(kFileErrorRange, "IOChecksumUnit::Clamp - Range Error", nullptr);
}

// Returning `inner` covers both early cases: null without an inner unit, and the bare inner unit
// without a callback. `unit` is cleared first, so it stays null in both.
template <class Unit, class Callback>
IOUnit* CreateChecksumUnit(IOUnitContainer* container, IOUnit* inner, Callback callback, int64_t end,
                           IOChecksumUnit** unit)
{
    if (unit != nullptr)
        *unit = nullptr;
    if (inner == nullptr || callback == nullptr)
        return inner;
    Unit* created = IOUnitContainer::Place<Unit>(container, inner, callback, end);
    if (unit != nullptr)
        *unit = created;
    return created;
}

} // namespace

void IOChecksumUnit::SetWorkerPool(WorkerPool* pool)
{
    g_workerPool.store(pool, std::memory_order_release);
}

WorkerPool* IOChecksumUnit::GetWorkerPool()
{
    return g_workerPool.load(std::memory_order_acquire);
}

// ---- transfers ----

struct IOChecksumUnitInternal::HashJob {
    IOChecksumUnitInternal* unit;
    const uint8_t* data;
    int64_t offset;
    uint32_t length;
};

// The piece hashed behind: the worker hashing its copy, until the unit's next transfer waits for it.
struct IOChecksumUnitInternal::Behind {
    WorkerPool* pool = nullptr;
    // Not null exactly while a hash is pending; WaitBehind relies on this.
    Worker* worker = nullptr;
    HashJob job{};
    std::unique_ptr<uint8_t[]> copy;
    uint32_t capacity = 0;
};

IOChecksumUnitInternal::IOChecksumUnitInternal(IOUnit* inner, int64_t end) : IOChecksumUnit(inner), end_(end) {}

IOChecksumUnitInternal::~IOChecksumUnitInternal()
{
    WaitBehind();
    delete behind_;
}

// After the wait, no worker uses the cursor, the hash state or the copy any more.
bool IOChecksumUnitInternal::Close()
{
    WaitBehind();
    return true;
}

void IOChecksumUnitInternal::RunHashJob(void* argument)
{
    auto* job = static_cast<HashJob*>(argument);
    job->unit->HashPiece(job->data, job->offset, job->length);
}

bool IOChecksumUnitInternal::HashBehind(const uint8_t* data, int64_t offset, uint32_t size)
{
    WorkerPool* pool = g_workerPool.load(std::memory_order_acquire);
    Worker* worker = nullptr;
    if (pool == nullptr || pool->Acquire(1, &worker) != 1) {
        if (worker != nullptr)
            pool->Return(1, &worker);
        return false;
    }
    if (behind_ == nullptr)
        behind_ = new Behind;
    Behind& behind = *behind_;
    // Only the bytes from the cursor on are copied. With cursor 1500, a piece of 300000 bytes at
    // 1000 skips 500, and 299500 are hashed as a piece at 1500. The cursor has to be read before
    // Post, after which the worker moves it.
    const uint32_t skipped = uint32_t(cursor_ - offset);
    const uint32_t length = size - skipped;
    if (behind.capacity < length) {
        behind.copy.reset(new uint8_t[length]);
        behind.capacity = length;
    }
    // The caller may reuse its buffer as soon as Write returns, so the worker needs its own copy.
    // Reusing the copy's memory is possible because Write has waited for the previous job.
    std::memcpy(behind.copy.get(), data + skipped, length);
    behind.job = {this, behind.copy.get(), cursor_, length};
    if (!worker->Post(RunHashJob, &behind.job)) {
        pool->Return(1, &worker);
        return false;
    }
    behind.pool = pool;
    behind.worker = worker;
    return true;
}

void IOChecksumUnitInternal::WaitBehind()
{
    if (behind_ == nullptr || behind_->worker == nullptr)
        return;
    behind_->worker->WaitDone();
    behind_->pool->Return(1, &behind_->worker);
    behind_->worker = nullptr;
}

// With end 1000, 200 bytes at 900 are cut to 100 if `cut` is set and fail otherwise. An empty
// transfer exactly at the end passes.
bool IOChecksumUnitInternal::Clamp(int64_t offset, uint32_t* size, bool cut)
{
    if (offset + int64_t(*size) <= end_)
        return true;
    if (offset >= end_)
        return RangeError();
    if (!cut)
        return false;
    *size = uint32_t(end_ - offset);
    return true;
}

// With the cursor at 100, the piece [80, 150) skips 20 bytes, hashes 50 and moves the cursor to
// 150. A repeat of [0, 100) adds nothing, and a piece at 200 leaves the cursor where it is, so the
// gap must still pass before the range can complete.
void IOChecksumUnitInternal::HashPiece(const uint8_t* data, int64_t offset, uint32_t length)
{
    int64_t pieceEnd = offset + length;
    if (offset <= cursor_ && cursor_ < pieceEnd) {
        Update(data + (cursor_ - offset), size_t(pieceEnd - cursor_));
        cursor_ = pieceEnd;
    }
}

bool IOChecksumUnitInternal::Complete(bool result)
{
    if (!result || finished_ || cursor_ < end_)
        return result;
    // Set before the callback runs, so a refusal by the callback isn't followed by a second call.
    // A failed transfer returns earlier and leaves this unset: if its bytes were already hashed, a
    // successful retry still finishes the range.
    finished_ = true;
    return Finish() != 0;
}

bool IOChecksumUnitInternal::Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    if (!Clamp(offset, &size, count != nullptr)) {
        if (count != nullptr)
            *count = 0;
        return false;
    }
    WaitBehind();
    if (!inner_->Read(buffer, offset, size, count))
        return false;
    // With a count pointer, only the bytes really delivered are hashed.
    HashPiece(static_cast<const uint8_t*>(buffer), offset, count != nullptr ? *count : size);
    return Complete(true);
}

bool IOChecksumUnitInternal::HashInParallelAndWrite(const uint8_t* data, int64_t offset, uint32_t size)
{
    Worker* worker = nullptr;
    WorkerPool* pool = g_workerPool.load(std::memory_order_acquire);
    HashJob job{this, data, offset, size};
    // A small piece or a missing pool ends the condition before Acquire, so `worker` stays null
    // and the pool isn't touched below. If Post refuses, the worker is given back there.
    if (size >= kParallelHashMinimum && pool != nullptr && pool->Acquire(1, &worker) == 1 && worker->Post(RunHashJob, &job)) {
        bool written = inner_->Write(data, offset, size);
        // Needed even after a failed write, because the job lies on this stack and points to the
        // caller's data.
        worker->WaitDone();
        pool->Return(1, &worker);
        return written;
    }
    if (worker != nullptr)
        pool->Return(1, &worker);
    RunHashJob(&job);
    return inner_->Write(data, offset, size);
}

bool IOChecksumUnitInternal::Write(const void* buffer, int64_t offset, uint32_t size)
{
    if (!Clamp(offset, &size, false))
        return false;
    WaitBehind();
    auto* data = static_cast<const uint8_t*>(buffer);
    // Must be taken after WaitBehind, since the worker may just have moved the cursor. An empty
    // write never holds it.
    const bool holdsCursor = offset <= cursor_ && cursor_ < offset + int64_t(size);
    // A large piece that does not end the range is hashed behind: the caller prepares its next piece
    // while a worker hashes this one. The range's last piece is hashed while it is written, and its
    // transfer answers with the callback.
    if (holdsCursor && size >= kParallelHashMinimum && offset + int64_t(size) < end_ && HashBehind(data, offset, size))
        return inner_->Write(data, offset, size);
    bool written = holdsCursor ? HashInParallelAndWrite(data, offset, size) : inner_->Write(data, offset, size);
    return Complete(written);
}

bool IOChecksumUnitInternal::SetSize(int64_t size)
{
    return size <= end_ && inner_->SetSize(size);
}

// ---- CRC-32 ----

IOUnit* IOCRCChecksumUnit::Create(IOUnitContainer* container, IOUnit* inner, Callback callback, int64_t end,
                                  IOChecksumUnit** unit)
{
    return CreateChecksumUnit<IOCRCChecksumUnit>(container, inner, callback, end, unit);
}

uint32_t IOCRCChecksumUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOCRCChecksumUnit));
}

void IOCRCChecksumUnit::Update(const void* data, size_t length)
{
    // Passing the previous value on makes the pieces count as one continuous range.
    crc_ = Crc32(data, length, crc_);
}

int IOCRCChecksumUnit::Finish()
{
    return callback_(userValue_, crc_);
}

// ---- MD5 ----

IOMD5ChecksumUnit::IOMD5ChecksumUnit(IOUnit* inner, Callback callback, int64_t end)
    : IOChecksumUnitInternal(inner, end), callback_(callback)
{
    Md5Init(state_);
}

IOUnit* IOMD5ChecksumUnit::Create(IOUnitContainer* container, IOUnit* inner, Callback callback, int64_t end,
                                  IOChecksumUnit** unit)
{
    return CreateChecksumUnit<IOMD5ChecksumUnit>(container, inner, callback, end, unit);
}

uint32_t IOMD5ChecksumUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOMD5ChecksumUnit));
}

void IOMD5ChecksumUnit::Update(const void* data, size_t length)
{
    Md5Update(state_, data, length);
}

int IOMD5ChecksumUnit::Finish()
{
    uint8_t digest[Md5DigestSize];
    Md5Final(state_, digest);
    // The digest lies on the stack, so the callback must copy it to keep it.
    return callback_(userValue_, digest);
}

} // namespace Tarnvale
