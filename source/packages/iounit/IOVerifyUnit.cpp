// The verify unit: block checksums taken at write time and compared with a read-back at Flush.
#include "packages/iounit/IOVerifyUnit.h"

#include "packages/iounit/IOChecksumUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "system/hash/Checksum.h"
#include "system/memory/StackedAllocator.h"
#include "system/thread/WorkerPool.h"

#include <algorithm>
#include <map>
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

// A block read back, and whether its bytes have the checksum taken at the write.
struct ReadBack {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t expected = 0;
    bool matched = false;

    static void Check(void* job)
    {
        auto& readBack = *static_cast<ReadBack*>(job);
        readBack.matched = Adler32(readBack.data, readBack.length) == readBack.expected;
    }
};

constexpr uint32_t kReadBackWorkers = 3;
constexpr size_t kNone = ~size_t(0);

// Where one block is read back: an aligned buffer of its own, and the worker that checks it (none:
// the reading thread does).
struct ReadBackSlot {
    ~ReadBackSlot() { Memory::Free(raw, 0, __FILE__, __LINE__, "IOVerifyUnit"); }

    void Allocate(uint32_t blockSize)
    {
        raw = static_cast<uint8_t*>(
            Memory::Allocate(blockSize + kReadBackAlignment - 1, 0, __FILE__, __LINE__, "IOVerifyUnit"));
        buffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kReadBackAlignment - 1) &
                                            ~uintptr_t(kReadBackAlignment - 1));
    }

    uint8_t* raw = nullptr;
    uint8_t* buffer = nullptr;
    Worker* worker = nullptr;
    ReadBack job;
    size_t index = kNone; // the pending block it holds
    bool posted = false;
};

class IOVerifyUnitInternal final : public IOVerifyUnit {
public:
    IOVerifyUnitInternal(IOUnit* inner, int64_t start, uint32_t blockSize, int64_t size)
        : IOVerifyUnit(inner), start_(start), blockSize_(blockSize), size_(size)
    {
    }

    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        if (offset < start_ || (offset - start_) % blockSize_ != 0)
            return false;
        int64_t end = offset + size;
        // Only the last block of the unit may be partial.
        if (end < size_ && size % blockSize_ != 0)
            return false;
        if (!inner_->Write(buffer, offset, size))
            return false;
        size_ = std::max(size_, end);
        auto* data = static_cast<const uint8_t*>(buffer);
        uint64_t block = uint64_t(offset - start_) / blockSize_;
        for (uint32_t done = 0; done < size; done += blockSize_, ++block) {
            uint32_t length = std::min(blockSize_, size - done);
            MarkPending(block, Adler32(data + done, length));
            NotePartial(block, length);
        }
        return true;
    }

    bool Flush() override
    {
        if (!inner_->Flush())
            return false;
        return CheckPending();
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
        DropPendingFrom(size <= start_ ? 0 : uint64_t(size - start_) / blockSize_);
        size_ = size;
        return inner_->SetSize(size);
    }

    bool Close() override { return true; }

private:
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

    // Reads each pending block back in ascending order, on the calling thread, and compares it; stops at
    // the first that fails to match, and only the blocks before it are no longer pending. The checksums
    // of the blocks read are taken on workers of the registered pool while the next blocks are read, so
    // up to one block per worker may be read past the first that fails.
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

        WorkerPool* pool = pending.size() > 1 ? IOChecksumUnit::GetWorkerPool() : nullptr;
        Worker* workers[kReadBackWorkers] = {};
        const uint32_t lent =
            pool != nullptr ? pool->Acquire(uint32_t(std::min<size_t>(kReadBackWorkers, pending.size() - 1)), workers) : 0;
        ReadBackSlot slots[kReadBackWorkers];
        const uint32_t count = std::max(lent, 1u);
        for (uint32_t at = 0; at < count; ++at) {
            slots[at].Allocate(blockSize_);
            slots[at].worker = workers[at];
        }
        std::vector<uint8_t> matched(pending.size());
        size_t end = 0; // the blocks before it were read
        bool mismatch = false;
        const auto settle = [&](ReadBackSlot& slot) {
            if (slot.index == kNone)
                return;
            if (slot.posted)
                slot.worker->WaitDone();
            slot.posted = false;
            matched[slot.index] = slot.job.matched;
            mismatch = mismatch || !slot.job.matched;
            slot.index = kNone;
        };
        for (; end < pending.size(); ++end) {
            ReadBackSlot& slot = slots[end % count];
            settle(slot);
            if (mismatch)
                break;
            const Pending& block = pending[end];
            if (!inner_->Read(slot.buffer, block.position, block.length, nullptr))
                break;
            slot.job = {slot.buffer, block.length, block.checksum, false};
            slot.index = end;
            slot.posted = slot.worker != nullptr && slot.worker->Post(ReadBack::Check, &slot.job);
            if (!slot.posted)
                ReadBack::Check(&slot.job);
        }
        for (uint32_t at = 0; at < count; ++at)
            settle(slots[at]);
        if (pool != nullptr)
            pool->Return(lent, workers);

        size_t checked = 0;
        while (checked < end && matched[checked])
            ++checked;
        for (size_t at = 0; at < checked; ++at) {
            const uint64_t block = pending[at].block;
            groups_[size_t(block / 32)].bitmap &= ~BitOf(block);
            partial_.erase(block);
        }
        return checked == pending.size();
    }

    std::vector<PendingGroup> groups_;
    std::map<uint64_t, uint32_t> partial_; // pending blocks written short, with their length
    int64_t start_;
    uint32_t blockSize_;
    int64_t size_;
};

} // namespace

IOVerifyUnit* IOVerifyUnit::Create(int64_t start, uint32_t blockSize, IOUnit* inner)
{
    if (inner == nullptr)
        return nullptr;
    int64_t size = 0;
    if (blockSize == 0 || !inner->GetSize(&size)) {
        IOUnit::Release(inner);
        return nullptr;
    }
    return IOUnitContainer::Place<IOVerifyUnitInternal>(nullptr, inner, start, blockSize, size);
}

} // namespace Tarnvale
