// The IO unit base: pass-through operations, reference counting and the top-down release.
#include "packages/iounit/IOUnit.h"

#include "packages/iounit/IOUnitContainer.h"

namespace Tarnvale {

bool IOUnit::Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    return inner_ != nullptr && inner_->Read(buffer, offset, size, count);
}

bool IOUnit::Write(const void* buffer, int64_t offset, uint32_t size)
{
    return inner_ != nullptr && inner_->Write(buffer, offset, size);
}

bool IOUnit::Flush()
{
    return inner_ != nullptr && inner_->Flush();
}

bool IOUnit::GetSize(int64_t* size)
{
    return inner_ != nullptr && inner_->GetSize(size);
}

bool IOUnit::SetSize(int64_t size)
{
    return inner_ != nullptr && inner_->SetSize(size);
}

File* IOUnit::GetFile()
{
    return inner_ != nullptr ? inner_->GetFile() : nullptr;
}

bool IOUnit::Close()
{
    return true;
}

void IOUnit::AddRef(IOUnit* unit)
{
    unit->referenceCount_.fetch_add(1, std::memory_order_relaxed);
}

bool IOUnit::Release(IOUnit* unit)
{
    // First every unit that loses its last reference is closed, top-down; the walk stops at the first
    // unit still held. Then the same units are destroyed, top-down, so that the bottom unit of a
    // container, which owns the block, goes last.
    bool closed = true;
    IOUnit* stop = unit;
    while (stop != nullptr && stop->referenceCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (!stop->Close())
            closed = false;
        stop = stop->inner_;
    }
    while (unit != stop) {
        IOUnit* inner = unit->inner_;
        IOUnitContainer::Destroy(unit);
        unit = inner;
    }
    return closed;
}

bool IOUnit::Release(IOUnit** unit)
{
    IOUnit* held = *unit;
    *unit = nullptr;
    return Release(held);
}

} // namespace Tarnvale
