// The align unit: the block cache, whole-block runs straight to the inner unit, and the write-out.
#include "packages/iounit/IOAlignUnit.h"

#include "packages/iounit/IOUnitContainer.h"
#include "system/file/File.h"
#include "system/file/FileStacks.h"
#include "system/memory/StackedAllocator.h"

#include <algorithm>
#include <cstring>

namespace Tarnvale {

namespace {

// Caches blocks so that callers can address arbitrary bytes of an inner unit that is moved in
// blocks. Read and Write split a range into a partial head, a run of whole blocks and a partial
// tail; partial pieces normally go through GetBlock, while the run bypasses the slots after those
// it touches were written out or dropped. Callers see logicalSize_, while writtenExtent_ tells how
// far the inner unit is filled. Slot buffers are made at the first cached access, and dirty slots
// need a Flush or Close before the unit is destroyed.
constexpr int64_t kEmpty = -1;

struct Slot {
    // kEmpty can't match a real block: Create reduces the origin to 0 or more and offsets below
    // the origin are refused, so block offsets are never negative.
    int64_t offset = kEmpty; // the block's offset in the inner unit
    uint8_t dirty = 0;
    uint8_t* buffer = nullptr;
};

struct Settings {
    int64_t origin;
    uint32_t blockSize;
    uint32_t slotCount;
    bool largeTransfers;
    bool exactSize;
    uint32_t bufferAlignment;
    bool noFlushBeforeDirectWrites;
};

bool RangeError()
{
    return FailWithRecord(kFileErrorRange, "IOAlignUnit::Read - Range Error", nullptr);
}

class IOAlignUnitInternal final : public IOAlignUnit {
public:
    IOAlignUnitInternal(IOUnit* inner, const Settings& settings, int64_t innerSize)
        : IOAlignUnit(inner), origin_(settings.origin), writtenExtent_(innerSize), blockSize_(settings.blockSize),
          largeTransfers_(settings.largeTransfers), exactSize_(settings.exactSize),
          bufferAlignment_(settings.bufferAlignment), noFlushBeforeDirectWrites_(settings.noFlushBeforeDirectWrites),
          slotCount_(settings.slotCount)
    {
        // Without exact size the end is rounded up to a block end. With origin 0, blocks of 512
        // and an inner size of 1000, BlockStart(999) is 512 and the size becomes 1024; an inner
        // size of 1024 stays 1024 because of the - 1.
        logicalSize_ = exactSize_ || innerSize <= origin_ ? innerSize : BlockStart(innerSize - 1) + blockSize_;
        // A single slot lives in the unit itself; the destructor compares the pointers to know
        // whether there is an array to delete.
        slots_ = slotCount_ == 1 ? &ownSlot_ : new Slot[slotCount_];
    }

    // Frees without writing out: dirty blocks are lost here unless Flush or Close ran before.
    ~IOAlignUnitInternal() override
    {
        FreeBuffers();
        if (slots_ != &ownSlot_)
            delete[] slots_;
    }

    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;

    bool Flush() override
    {
        bool written = WriteOutAll();
        // The inner flush stands first in the condition so that it also runs after a failed
        // write-out, for the blocks that did get through.
        return inner_->Flush() && written;
    }

    // Answers from the unit's own count, since the inner unit doesn't know of bytes that are still
    // only in a slot.
    bool GetSize(int64_t* size) override
    {
        *size = logicalSize_;
        return true;
    }

    bool SetSize(int64_t size) override;

    bool Close() override
    {
        bool written = WriteOutAll();
        // Has to follow the write-out, because it resets the slots together with their dirty
        // marks.
        FreeBuffers();
        return written;
    }

private:
    // Needs offset >= origin_, as the remainder would be negative below it. With origin 16 and
    // blocks of 64, offset 100 lies 84 past the origin, 20 into its block, which starts at 80.
    int64_t BlockStart(int64_t offset) const { return offset - (offset - origin_) % blockSize_; }
    bool AtBlockStart(int64_t offset) const { return (offset - origin_) % blockSize_ == 0; }

    // Shifts the slots before `index` back by one, so A B C with index 2 becomes C A B. GetBlock
    // reuses the last slot, so the front is the place that is kept longest.
    void MoveToFront(uint32_t index) { std::rotate(slots_, slots_ + index, slots_ + index + 1); }
    void MoveToEnd(uint32_t index) { std::rotate(slots_ + index, slots_ + index + 1, slots_ + slotCount_); }

    bool AllocateBuffers();
    void FreeBuffers();
    uint8_t* GetBlock(int64_t blockOffset, bool forWriting);
    bool WriteOut(Slot& slot);
    bool WriteOutAll();
    bool WriteOutOverlapping(int64_t offset, int64_t length);
    void EmptyInside(int64_t offset, int64_t length);
    bool ReadInner(uint8_t* out, int64_t offset, int64_t length);
    bool ReadDirect(uint8_t* out, int64_t offset, int64_t length, bool wholeBlocks);
    bool WriteDirect(const uint8_t* data, int64_t offset, int64_t length);

    int64_t origin_;
    int64_t logicalSize_ = 0;
    // End of what the inner unit holds. It may lie below logicalSize_ after rounding up or
    // growing; ReadInner supplies zeros for that part instead of asking the inner unit for it.
    int64_t writtenExtent_;
    uint32_t blockSize_;
    bool largeTransfers_;
    bool exactSize_;
    uint32_t bufferAlignment_;
    bool noFlushBeforeDirectWrites_;
    uint32_t slotCount_;
    Slot* slots_;
    Slot ownSlot_;
    uint8_t* bufferBlock_ = nullptr;
};

bool IOAlignUnitInternal::AllocateBuffers()
{
    if (bufferBlock_ != nullptr)
        return true;
    // Can't overflow 32 bits, because Create refuses such settings. The extra alignment - 1 bytes
    // leave room to shift the start.
    uint32_t length = slotCount_ * blockSize_ + bufferAlignment_ - 1;
    bufferBlock_ = static_cast<uint8_t*>(Memory::Allocate(length, Memory::kFlagZero, __FILE__, __LINE__, "IOAlignUnit"));
    uintptr_t address = reinterpret_cast<uintptr_t>(bufferBlock_);
    // The outer remainder keeps an already aligned address where it is. Address 1003 with
    // alignment 16 has remainder 11 and moves by 5 to 1008.
    uint8_t* aligned = bufferBlock_ + (bufferAlignment_ - address % bufferAlignment_) % bufferAlignment_;
    for (uint32_t index = 0; index < slotCount_; ++index)
        slots_[index].buffer = aligned + size_t(index) * blockSize_;
    return true;
}

void IOAlignUnitInternal::FreeBuffers()
{
    Memory::Free(bufferBlock_, 0, __FILE__, __LINE__, "IOAlignUnit");
    bufferBlock_ = nullptr;
    // The buffer pointers are no longer valid, so each slot starts over as empty and clean; a
    // later GetBlock allocates again.
    for (uint32_t index = 0; index < slotCount_; ++index)
        slots_[index] = Slot();
}

// Reads from the inner unit; what lies past the written extent, where the inner unit holds nothing
// yet, reads as zeros.
bool IOAlignUnitInternal::ReadInner(uint8_t* out, int64_t offset, int64_t length)
{
    int64_t held = std::clamp<int64_t>(writtenExtent_ - offset, 0, length);
    if (held > 0 && !inner_->Read(out, offset, uint32_t(held), nullptr))
        return false;
    std::memset(out + held, 0, size_t(length - held));
    return true;
}

uint8_t* IOAlignUnitInternal::GetBlock(int64_t blockOffset, bool forWriting)
{
    AllocateBuffers();
    uint32_t found = 0;
    while (found < slotCount_ && slots_[found].offset != blockOffset)
        ++found;
    if (found == slotCount_) {
        // A miss reuses the last slot. If its old block can't be written out, the slot keeps that
        // block and its dirty mark, so nothing is lost.
        found = slotCount_ - 1;
        Slot& victim = slots_[found];
        if (!WriteOut(victim))
            return nullptr;
        // Marked empty before the buffer is overwritten: if the read fails halfway, the slot must
        // not pass for its old block. The block is read even for a write, because the caller
        // changes only part of it.
        victim.offset = kEmpty;
        if (!ReadInner(victim.buffer, blockOffset, blockSize_))
            return nullptr;
        victim.offset = blockOffset;
    }
    MoveToFront(found);
    if (forWriting)
        slots_[0].dirty = 1;
    return slots_[0].buffer;
}

bool IOAlignUnitInternal::WriteOut(Slot& slot)
{
    if (!slot.dirty)
        return true;
    // Cuts the block at the logical size. With blocks of 512 and a logical size of 1300, the slot
    // at 1024 holds 276 valid bytes: exact size writes just those, otherwise the other 236 are
    // zeroed and all 512 are written.
    int64_t length = std::min<int64_t>(blockSize_, logicalSize_ - slot.offset);
    if (length > 0 && !exactSize_) {
        std::memset(slot.buffer + length, 0, size_t(blockSize_ - length));
        length = blockSize_;
    }
    if (length > 0) {
        if (!inner_->Write(slot.buffer, slot.offset, uint32_t(length)))
            return false;
        writtenExtent_ = std::max(writtenExtent_, slot.offset + length);
    }
    // Reached only after success, so a block whose write failed stays dirty and is tried again by
    // the next write-out.
    slot.dirty = 0;
    return true;
}

bool IOAlignUnitInternal::WriteOutAll()
{
    if (bufferBlock_ == nullptr)
        return true;
    // Sorted so that the inner unit gets the blocks in ascending order. Empty slots sort first and
    // are skipped as clean. The buffers move along with their slots.
    std::sort(slots_, slots_ + slotCount_, [](const Slot& a, const Slot& b) { return a.offset < b.offset; });
    bool written = true;
    for (uint32_t index = 0; index < slotCount_; ++index)
        if (!WriteOut(slots_[index]))
            written = false;
    return written;
}

bool IOAlignUnitInternal::WriteOutOverlapping(int64_t offset, int64_t length)
{
    for (uint32_t index = 0; index < slotCount_; ++index) {
        Slot& slot = slots_[index];
        // Both ranges are half open. For [1024, 2048) and blocks of 512, the slot at 512 ends at
        // 1024 and is left alone, while the one at 1536 is written out.
        if (slot.dirty && slot.offset < offset + length && slot.offset + blockSize_ > offset && !WriteOut(slot))
            return false;
    }
    return true;
}

// Drops blocks that a direct write is about to replace entirely, dirty or not. Emptied slots go to
// the end, where GetBlock reuses them first; the loop still ends, because an empty slot that comes
// round to `index` is stepped over.
void IOAlignUnitInternal::EmptyInside(int64_t offset, int64_t length)
{
    for (uint32_t index = 0; index < slotCount_;) {
        Slot& slot = slots_[index];
        if (slot.offset != kEmpty && slot.offset >= offset && slot.offset + blockSize_ <= offset + length) {
            slot.offset = kEmpty;
            slot.dirty = 0;
            MoveToEnd(index); // the next slot has moved into this place
            continue;
        }
        ++index;
    }
}

// A range read past the cache. Cached blocks inside it that were written but not yet written out go
// to the inner unit first, so that the read sees them.
bool IOAlignUnitInternal::ReadDirect(uint8_t* out, int64_t offset, int64_t length, bool wholeBlocks)
{
    if (!WriteOutOverlapping(offset, length))
        return false;
    if (!wholeBlocks || largeTransfers_)
        return ReadInner(out, offset, length);
    for (int64_t done = 0; done < length; done += blockSize_)
        if (!ReadInner(out + done, offset + done, blockSize_))
            return false;
    return true;
}

bool IOAlignUnitInternal::WriteDirect(const uint8_t* data, int64_t offset, int64_t length)
{
    if (largeTransfers_)
        return inner_->Write(data, offset, uint32_t(length));
    for (int64_t done = 0; done < length; done += blockSize_)
        if (!inner_->Write(data + done, offset + done, blockSize_))
            return false;
    return true;
}

bool IOAlignUnitInternal::Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    if (count != nullptr)
        *count = 0;
    if (offset < origin_)
        return RangeError();
    // Tested before the size check, so an empty read past the end succeeds, while one below the
    // origin has already failed.
    if (size == 0)
        return true;
    if (offset > logicalSize_)
        return RangeError();
    // A read at the logical size delivers nothing and succeeds, with or without a count pointer.
    if (offset == logicalSize_)
        return true;
    // Only a caller with a count pointer takes a read cut at the logical size.
    if (count == nullptr && int64_t(size) > logicalSize_ - offset)
        return RangeError();
    size = uint32_t(std::min<int64_t>(size, logicalSize_ - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t position = offset;
    int64_t end = offset + size;
    if (!AtBlockStart(position)) {
        int64_t block = BlockStart(position);
        const uint8_t* cached = GetBlock(block, false);
        if (cached == nullptr)
            return false;
        int64_t part = std::min(end, block + blockSize_) - position;
        std::memcpy(out, cached + (position - block), size_t(part));
        out += part;
        position += part;
    }
    // With exact size the inner unit holds the bytes up to the logical size as they are, so a rest that
    // ends there is read straight from it.
    bool restAtEnd = exactSize_ && end == logicalSize_;
    // With large transfers, a rest that ends at the exact size goes out as one request, partial
    // tail included. For blocks of 512, origin 0 and size 1300, a read of 1200 bytes at 100 takes
    // 412 from the cached head and then 788 directly. Without large transfers the 788 become a
    // block of 512 and a direct tail of 276.
    if (!(restAtEnd && largeTransfers_)) {
        int64_t run = (end - position) / blockSize_ * blockSize_;
        if (run > 0) {
            if (!ReadDirect(out, position, run, true))
                return false;
            out += run;
            position += run;
        }
        if (position < end && !restAtEnd) {
            const uint8_t* cached = GetBlock(position, false);
            if (cached == nullptr)
                return false;
            std::memcpy(out, cached, size_t(end - position));
            position = end;
        }
    }
    if (position < end && !ReadDirect(out, position, end - position, false))
        return false;
    if (count != nullptr)
        *count = size;
    return true;
}

bool IOAlignUnitInternal::Write(const void* buffer, int64_t offset, uint32_t size)
{
    if (offset < origin_)
        return false;
    auto* data = static_cast<const uint8_t*>(buffer);
    int64_t position = offset;
    int64_t end = offset + size;
    if (position < end && !AtBlockStart(position)) {
        int64_t block = BlockStart(position);
        uint8_t* cached = GetBlock(block, true);
        if (cached == nullptr)
            return false;
        int64_t part = std::min(end, block + blockSize_) - position;
        std::memcpy(cached + (position - block), data, size_t(part));
        data += part;
        position += part;
        // The size must grow before anything can write this block out, for WriteOut cuts at
        // logicalSize_ and the flush below may come right away.
        logicalSize_ = std::max(logicalSize_, position);
    }
    int64_t run = (end - position) / blockSize_ * blockSize_;
    if (run > 0) {
        // Comes before the flush so that blocks about to be replaced aren't written for nothing.
        // The run starts and ends on block boundaries, so a cached block lies either wholly inside
        // it or wholly outside.
        EmptyInside(position, run);
        // With the flush, the inner unit gets the dirty blocks, including the head just filled,
        // before the run; without it they follow at some later write-out.
        if (!noFlushBeforeDirectWrites_ && !WriteOutAll())
            return false;
        if (!WriteDirect(data, position, run))
            return false;
        data += run;
        position += run;
        logicalSize_ = std::max(logicalSize_, position);
        writtenExtent_ = std::max(writtenExtent_, position);
    }
    if (position < end) {
        // The block is loaded first, so its bytes behind the tail keep their contents.
        uint8_t* cached = GetBlock(position, true);
        if (cached == nullptr)
            return false;
        std::memcpy(cached, data, size_t(end - position));
        logicalSize_ = std::max(logicalSize_, end);
    }
    return true;
}

bool IOAlignUnitInternal::SetSize(int64_t size)
{
    if (bufferBlock_ != nullptr && size < logicalSize_) {
        for (uint32_t index = 0; index < slotCount_;) {
            Slot& slot = slots_[index];
            // Blocks wholly past the new size are dropped, so that a later write-out can't bring
            // them back.
            if (slot.offset != kEmpty && slot.offset >= size) {
                slot.offset = kEmpty;
                slot.dirty = 0;
                MoveToEnd(index);
                continue;
            }
            // Clears what is cut off, so that growing again shows zeros instead of old bytes. With
            // size 700 and a block of 512 at 512, the 324 bytes from 188 on are cleared.
            if (slot.offset != kEmpty && slot.offset + blockSize_ > size)
                std::memset(slot.buffer + (size - slot.offset), 0, size_t(slot.offset + blockSize_ - size));
            ++index;
        }
    }
    logicalSize_ = size;
    // The inner unit holds nothing past the new size any more.
    writtenExtent_ = std::min(writtenExtent_, size);
    return inner_->SetSize(size);
}

} // namespace

IOAlignUnit* IOAlignUnit::Create(int64_t origin, uint32_t blockSize, uint32_t slotCount, bool largeTransfers,
                                 bool exactSize, uint32_t bufferAlignment, IOUnit* inner)
{
    return Create(blockSize, nullptr, origin, slotCount, largeTransfers, exactSize, bufferAlignment, true, inner);
}

IOAlignUnit* IOAlignUnit::Create(uint32_t blockSize, IOUnitContainer* container, int64_t origin, uint32_t slotCount,
                                 bool largeTransfers, bool exactSize, uint32_t bufferAlignment,
                                 bool noFlushBeforeDirectWrites, IOUnit* inner)
{
    if (inner == nullptr)
        return nullptr;
    Settings settings{origin, std::max(blockSize, 1u), std::max(slotCount, 1u), largeTransfers, exactSize,
                      std::max(bufferAlignment, 1u), noFlushBeforeDirectWrites};
    // Only the origin's position within a block matters. With blocks of 512, origin 1000 becomes
    // 488, and -100 becomes 412 after the correction for the negative remainder.
    settings.origin %= settings.blockSize;
    if (settings.origin < 0)
        settings.origin += settings.blockSize;
    int64_t innerSize = 0;
    // Computed in 64 bits, since 65536 slots of 65536 bytes would wrap to 0 in 32 bits and pass
    // the check.
    uint64_t buffers = uint64_t(settings.slotCount) * settings.blockSize + settings.bufferAlignment - 1;
    if (buffers > UINT32_MAX || !inner->GetSize(&innerSize)) {
        IOUnit::Release(inner);
        return nullptr;
    }
    return IOUnitContainer::Place<IOAlignUnitInternal>(container, inner, settings, innerSize);
}

uint32_t IOAlignUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOAlignUnitInternal));
}

} // namespace Tarnvale
