// The verify unit: block checksums taken at write time and compared with a read-back at Flush.
#include "packages/iounit/IOVerifyUnit.h"

#include "packages/iounit/IOChecksumUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/hash/Checksum.h"
#include "system/memory/StackedAllocator.h"
#include "system/thread/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tarnvale {

namespace {

constexpr uint32_t kReadBackAlignment = 4096;

// 32 blocks: bit 31 of the bitmap is the group's first block.
struct PendingGroup {
    uint32_t bitmap = 0;
    uint32_t checksums[32] = {};
};

uint32_t BitOf(uint64_t block)
{
    return 0x80000000u >> (block % 32);
}

// A pending block: where it lies, the length checked and the checksum taken at its write.
struct Pending {
    uint64_t block;
    int64_t position;
    uint32_t length;
    uint32_t checksum;
};

// The failure that a request made on a worker's thread recorded, handed to the thread it was made for.
struct CarriedFailure {
    File::Failure failure;
    int32_t lastError = 0;
    bool carriesRecord = false;
    int32_t recordCode = 0;
    int32_t recordDomain = 0;
    std::string recordMessage;

    // The index of the newest error record of this thread, to tell a record added after it.
    static int32_t NewestRecord()
    {
        const ErrorRecord* head = ErrorState::Get()->GetRecords();
        return head != nullptr ? head->index : -1;
    }

    // Takes this thread's failure; a record is taken when one was added after `before`.
    void Capture(int32_t before)
    {
        ErrorState* state = ErrorState::Get();
        failure = File::LastFailure();
        lastError = state->GetLastError();
        const ErrorRecord* head = state->GetRecords();
        carriesRecord = head != nullptr && head->index != before;
        if (carriesRecord) {
            recordCode = head->code;
            recordDomain = head->domain;
            recordMessage = head->message != nullptr ? head->message : "";
        }
    }

    // Records the failure on this thread, as if this thread had made the request.
    void Replay() const
    {
        File::SetLastFailure(failure);
        ErrorState* state = ErrorState::Get();
        state->SetLastError(lastError);
        if (carriesRecord)
            state->AddRecord(recordMessage.c_str(), recordCode, recordDomain);
    }
};

// Blocks read back at once at a flush: the calling thread and up to three workers of the registered
// pool, each reading a block into a buffer of its own, so that several reads are at the disk at a time.
constexpr uint32_t kReadBackReaders = 4;
// The most bytes written behind in one transfer: writes that continue each other are gathered up to
// this, so that a write through to the disk, which waits for the disk's own flush, carries several
// blocks. A larger write is made by the caller, after the ones behind.
constexpr uint32_t kWriteBehindLimit = 4u << 20;

// A buffer at an aligned address, as unbuffered files transfer.
struct AlignedBuffer {
    AlignedBuffer() = default;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer() { Memory::Free(raw, 0, __FILE__, __LINE__, "IOVerifyUnit"); }

    void Allocate(uint32_t size)
    {
        Memory::Free(raw, 0, __FILE__, __LINE__, "IOVerifyUnit");
        raw = static_cast<uint8_t*>(
            Memory::Allocate(size + kReadBackAlignment - 1, 0, __FILE__, __LINE__, "IOVerifyUnit"));
        buffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kReadBackAlignment - 1) &
                                            ~uintptr_t(kReadBackAlignment - 1));
        capacity = size;
    }

    void Swap(AlignedBuffer& other)
    {
        std::swap(raw, other.raw);
        std::swap(buffer, other.buffer);
        std::swap(capacity, other.capacity);
    }

    uint8_t* raw = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
};

// The read-back of one flush, shared by its readers: each takes the next pending block in ascending
// order, reads it from the inner unit and compares its checksum, until every block is taken or one
// has failed to match or to be read. Every block taken is read to its end, so the blocks before the
// first that failed are all read and checked.
struct ReadBackRun {
    IOUnit* inner = nullptr;
    const Pending* pending = nullptr;
    size_t count = 0;
    std::vector<uint8_t> matched; // per pending block, for those taken
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
};

// One reader of a read-back: its buffer and, for its first block that could not be read, the failure.
struct ReadBackReader : AlignedBuffer {
    ReadBackRun* run = nullptr;
    Worker* worker = nullptr;
    bool posted = false;
    size_t failedRead = SIZE_MAX; // the index of its first block whose read failed
    CarriedFailure failure;

    static void Run(void* argument)
    {
        auto& reader = *static_cast<ReadBackReader*>(argument);
        ReadBackRun& run = *reader.run;
        while (!run.stop.load(std::memory_order_relaxed)) {
            const size_t index = run.next.fetch_add(1, std::memory_order_relaxed);
            if (index >= run.count)
                return;
            const Pending& block = run.pending[index];
            const int32_t before = CarriedFailure::NewestRecord();
            bool matched = false;
            if (run.inner->Read(reader.buffer, block.position, block.length, nullptr))
                matched = Adler32(reader.buffer, block.length) == block.checksum;
            else if (reader.failedRead == SIZE_MAX) {
                reader.failedRead = index;
                reader.failure.Capture(before);
            }
            run.matched[index] = matched;
            if (!matched)
                run.stop.store(true, std::memory_order_relaxed);
        }
    }
};

// A write made behind: a copy of the caller's bytes, checksummed block by block and written to the
// inner unit on a worker of the registered pool while the caller goes on. A write that failed keeps
// its copy, owed to the inner unit until a later call makes it.
struct WriteBehind {
    IOUnit* inner = nullptr;
    AlignedBuffer copy;
    int64_t offset = 0;
    uint32_t size = 0;
    uint32_t blockSize = 0;
    std::vector<uint32_t> checksums; // one per block
    WorkerPool* pool = nullptr;
    Worker* worker = nullptr; // while the write runs
    bool written = false;
    bool owed = false;
    CarriedFailure failure; // what the worker's thread recorded, for the thread that reports it

    static void Run(void* job)
    {
        auto& behind = *static_cast<WriteBehind*>(job);
        for (uint32_t done = 0, at = 0; done < behind.size; done += behind.blockSize, ++at)
            behind.checksums[at] =
                Adler32(behind.copy.buffer + done, std::min(behind.blockSize, behind.size - done));
        const int32_t before = CarriedFailure::NewestRecord();
        behind.written = behind.inner->Write(behind.copy.buffer, behind.offset, behind.size);
        if (!behind.written)
            behind.failure.Capture(before);
    }
};

class IOVerifyUnitInternal final : public IOVerifyUnit {
public:
    IOVerifyUnitInternal(IOUnit* inner, int64_t start, uint32_t blockSize, int64_t size, bool writesBehind)
        : IOVerifyUnit(inner), start_(start), blockSize_(blockSize), size_(size), writesBehind_(writesBehind)
    {
    }

    ~IOVerifyUnitInternal() override { Settle(); }

    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        if (offset < start_ || (offset - start_) % blockSize_ != 0)
            return false;
        int64_t end = offset + size;
        // Only the last block of the unit may be partial.
        if (end < size_ && size % blockSize_ != 0)
            return false;
        if (writesBehind_ && size <= kWriteBehindLimit && IOChecksumUnit::GetWorkerPool() != nullptr) {
            // A write that does not continue the batch hands the batch over first; when that finds
            // the write behind failed, this write fails and takes nothing.
            const bool continues = offset == batchOffset_ + batchSize_ && batchSize_ % blockSize_ == 0 &&
                                   batchSize_ + size <= kWriteBehindLimit;
            if (batchSize_ > 0 && !continues && !HandOverBatch())
                return false;
            if (batchSize_ == 0) {
                if (batch_.capacity == 0)
                    batch_.Allocate(kWriteBehindLimit);
                batchOffset_ = offset;
            }
            std::memcpy(batch_.buffer + batchSize_, buffer, size);
            batchSize_ += size;
        } else {
            if (!Drain() || !inner_->Write(buffer, offset, size))
                return false;
            auto* data = static_cast<const uint8_t*>(buffer);
            for (uint32_t done = 0; done < size; done += blockSize_) {
                const uint32_t length = std::min(blockSize_, size - done);
                Written(offset + done, length, Adler32(data + done, length));
            }
        }
        size_ = std::max(size_, end);
        return true;
    }

    // Reads see every write made before them.
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        if (!Drain()) {
            if (count != nullptr)
                *count = 0;
            return false;
        }
        return inner_->Read(buffer, offset, size, count);
    }

    bool Flush() override
    {
        const bool written = Drain();
        if (!inner_->Flush())
            return false;
        return CheckPending() && written;
    }

    bool GetSize(int64_t* size) override
    {
        *size = size_;
        return true;
    }

    // Blocks from the one holding the new end on are no longer checked: their bytes change.
    bool SetSize(int64_t size) override
    {
        if (size == size_)
            return true;
        if (!Drain())
            return false;
        DropPendingFrom(size <= start_ ? 0 : uint64_t(size - start_) / blockSize_);
        size_ = size;
        return inner_->SetSize(size);
    }

    // False when a write behind failed, even when a later call made it again: the caller may have
    // gone on past the call that found it failed, and the close is the last word on the unit.
    bool Close() override { return Drain() && !behindFailed_; }

private:
    // Hands the batch to a worker once the write behind is settled (made by this thread when no worker
    // can be had). False when the write behind failed or an owed write fails again; the batch then stays.
    bool HandOverBatch()
    {
        if (!WriteOwed())
            return false;
        if (behind_ == nullptr)
            behind_ = std::make_unique<WriteBehind>();
        WriteBehind& behind = *behind_;
        behind.copy.Swap(batch_);
        behind.inner = inner_;
        behind.offset = batchOffset_;
        behind.size = batchSize_;
        behind.blockSize = blockSize_;
        behind.checksums.resize((batchSize_ + blockSize_ - 1) / blockSize_);
        batchSize_ = 0;
        WorkerPool* pool = IOChecksumUnit::GetWorkerPool();
        Worker* worker = nullptr;
        if (pool != nullptr && pool->Acquire(1, &worker) == 1 && worker->Post(WriteBehind::Run, &behind)) {
            behind.pool = pool;
            behind.worker = worker;
            return true;
        }
        if (pool != nullptr)
            pool->Return(1, &worker);
        WriteBehind::Run(&behind);
        behind.owed = !behind.written;
        behindFailed_ = behindFailed_ || !behind.written;
        if (!behind.written)
            return false;
        WrittenBehind();
        return true;
    }

    // Every write accepted is made: the batch is handed over and the write behind settled.
    bool Drain() { return (batchSize_ == 0 || HandOverBatch()) && WriteOwed(); }

    // Waits for the write behind. False when it failed: its bytes stay owed, and its failure is
    // recorded on this thread, as if this thread had made the write.
    bool Settle()
    {
        if (behind_ == nullptr || behind_->worker == nullptr)
            return true;
        WriteBehind& behind = *behind_;
        behind.worker->WaitDone();
        behind.pool->Return(1, &behind.worker);
        behind.worker = nullptr;
        if (behind.written) {
            WrittenBehind();
            return true;
        }
        behind.owed = true;
        behindFailed_ = true;
        behind.failure.Replay();
        return false;
    }

    // Settles the write behind, then makes a write that an earlier call found failed; false when the
    // write behind failed or the owed one fails again.
    bool WriteOwed()
    {
        if (!Settle())
            return false;
        if (behind_ == nullptr || !behind_->owed)
            return true;
        if (!inner_->Write(behind_->copy.buffer, behind_->offset, behind_->size))
            return false;
        behind_->owed = false;
        WrittenBehind();
        return true;
    }

    void WrittenBehind()
    {
        const WriteBehind& behind = *behind_;
        for (uint32_t done = 0, at = 0; done < behind.size; done += blockSize_, ++at)
            Written(behind.offset + done, std::min(blockSize_, behind.size - done), behind.checksums[at]);
    }

    // The block at offset is on the inner unit, length bytes of it with the checksum taken of them.
    void Written(int64_t offset, uint32_t length, uint32_t checksum)
    {
        const uint64_t block = uint64_t(offset - start_) / blockSize_;
        MarkPending(block, checksum);
        NotePartial(block, length);
    }

    void MarkPending(uint64_t block, uint32_t checksum)
    {
        size_t group = size_t(block / 32);
        if (group >= groups_.size()) {
            size_t count = std::max<size_t>(1, groups_.size());
            while (count <= group)
                count *= 2;
            groups_.resize(count);
        }
        groups_[group].bitmap |= BitOf(block);
        groups_[group].checksums[block % 32] = checksum;
    }

    // A block written short is checked over the bytes written, also once the unit has grown past it.
    void NotePartial(uint64_t block, uint32_t length)
    {
        if (length < blockSize_)
            partial_[block] = length;
        else
            partial_.erase(block);
    }

    uint32_t CheckedLength(uint64_t block, int64_t position) const
    {
        auto found = partial_.find(block);
        if (found != partial_.end())
            return found->second;
        return uint32_t(std::min<int64_t>(blockSize_, size_ - position));
    }

    void DropPendingFrom(uint64_t block)
    {
        partial_.erase(partial_.lower_bound(block), partial_.end());
        size_t group = size_t(block / 32);
        if (group >= groups_.size())
            return;
        groups_.resize(group + 1);
        // Keeps the bits of the blocks before `block` in its group.
        uint32_t keep = block % 32 == 0 ? 0 : ~((0x80000000u >> (block % 32 - 1)) - 1);
        groups_[group].bitmap &= keep;
    }

    // Reads each pending block back and compares it; stops at the first that fails to match or to be
    // read, and only the blocks before it are no longer pending. The blocks are taken in ascending
    // order by the calling thread and up to three workers of the registered pool at once, so up to one
    // block per worker may be read past the first that fails. A failed read's failure is recorded on
    // the calling thread.
    bool CheckPending()
    {
        std::vector<Pending> pending;
        for (size_t group = 0; group < groups_.size(); ++group) {
            for (uint32_t index = 0; index < 32; ++index) {
                const uint64_t block = uint64_t(group) * 32 + index;
                if (!(groups_[group].bitmap & BitOf(block)))
                    continue;
                const int64_t position = start_ + int64_t(block) * blockSize_;
                pending.push_back({block, position, CheckedLength(block, position), groups_[group].checksums[index]});
            }
        }
        if (pending.empty())
            return true;

        ReadBackRun run;
        run.inner = inner_;
        run.pending = pending.data();
        run.count = pending.size();
        run.matched.resize(pending.size());
        WorkerPool* pool = pending.size() > 1 ? IOChecksumUnit::GetWorkerPool() : nullptr;
        Worker* workers[kReadBackReaders - 1] = {};
        const uint32_t lent =
            pool != nullptr ? pool->Acquire(uint32_t(std::min<size_t>(kReadBackReaders, pending.size()) - 1), workers) : 0;
        ReadBackReader readers[kReadBackReaders];
        for (uint32_t at = 0; at <= lent; ++at) {
            readers[at].Allocate(blockSize_);
            readers[at].run = &run;
        }
        for (uint32_t at = 0; at < lent; ++at) {
            readers[at + 1].worker = workers[at];
            readers[at + 1].posted = workers[at] != nullptr && workers[at]->Post(ReadBackReader::Run, &readers[at + 1]);
        }
        ReadBackReader::Run(&readers[0]);
        for (uint32_t at = 1; at <= lent; ++at) {
            if (readers[at].posted)
                readers[at].worker->WaitDone();
            else
                ReadBackReader::Run(&readers[at]);
        }
        if (pool != nullptr)
            pool->Return(lent, workers);

        const size_t taken = std::min(run.next.load(), pending.size());
        size_t checked = 0;
        while (checked < taken && run.matched[checked])
            ++checked;
        for (size_t at = 0; at < checked; ++at) {
            const uint64_t block = pending[at].block;
            groups_[size_t(block / 32)].bitmap &= ~BitOf(block);
            partial_.erase(block);
        }
        // A read made on this thread left its failure here already.
        for (uint32_t at = 1; at <= lent; ++at)
            if (readers[at].posted && readers[at].failedRead == checked)
                readers[at].failure.Replay();
        return checked == pending.size();
    }

    std::vector<PendingGroup> groups_;
    std::map<uint64_t, uint32_t> partial_; // pending blocks written short, with their length
    int64_t start_;
    uint32_t blockSize_;
    int64_t size_;
    const bool writesBehind_;
    AlignedBuffer batch_; // accepted writes that continue each other, not yet handed over
    int64_t batchOffset_ = 0;
    uint32_t batchSize_ = 0;
    std::unique_ptr<WriteBehind> behind_;
    bool behindFailed_ = false; // a write behind failed once
};

} // namespace

IOVerifyUnit* IOVerifyUnit::Create(int64_t start, uint32_t blockSize, IOUnit* inner, bool writesBehind)
{
    if (inner == nullptr)
        return nullptr;
    int64_t size = 0;
    if (blockSize == 0 || !inner->GetSize(&size)) {
        IOUnit::Release(inner);
        return nullptr;
    }
    return IOUnitContainer::Place<IOVerifyUnitInternal>(nullptr, inner, start, blockSize, size, writesBehind);
}

} // namespace Tarnvale
