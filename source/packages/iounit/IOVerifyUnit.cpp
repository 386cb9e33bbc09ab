// The verify unit: block checksums taken at write time and compared with a read-back at Flush.
#include "packages/iounit/IOVerifyUnit.h"

#include "packages/iounit/IOUnitContainer.h"
#include "system/hash/Checksum.h"
#include "system/memory/StackedAllocator.h"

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
        auto* raw = static_cast<uint8_t*>(
            Memory::Allocate(blockSize_ + kReadBackAlignment - 1, 0, __FILE__, __LINE__, "IOVerifyUnit"));
        auto* buffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kReadBackAlignment - 1) &
                                                  ~uintptr_t(kReadBackAlignment - 1));
        bool matched = CheckPending(buffer);
        Memory::Free(raw, 0, __FILE__, __LINE__, "IOVerifyUnit");
        return matched;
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

    // Reads each pending block back in ascending order; stops at the first that fails to match.
    bool CheckPending(uint8_t* buffer)
    {
        for (size_t group = 0; group < groups_.size(); ++group) {
            for (uint32_t index = 0; index < 32 && groups_[group].bitmap != 0; ++index) {
                uint64_t block = uint64_t(group) * 32 + index;
                if (!(groups_[group].bitmap & BitOf(block)))
                    continue;
                int64_t position = start_ + int64_t(block) * blockSize_;
                uint32_t length = CheckedLength(block, position);
                if (!inner_->Read(buffer, position, length, nullptr) ||
                    Adler32(buffer, length) != groups_[group].checksums[index])
                    return false;
                groups_[group].bitmap &= ~BitOf(block);
                partial_.erase(block);
            }
        }
        return true;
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
