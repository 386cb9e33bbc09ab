// The container block of a unit chain and the memory of single units.
#include "packages/iounit/IOUnitContainer.h"

#include "system/memory/StackedAllocator.h"

namespace Tarnvale {

namespace {

void* AllocateZeroed(uint32_t size)
{
    return Memory::Allocate(size, Memory::kFlagZero, __FILE__, __LINE__, "IOUnitContainer");
}

} // namespace

IOUnitContainer::IOUnitContainer(std::initializer_list<uint32_t> sizes)
{
    uint32_t total = 0;
    // Each size is rounded before it is added, as Allocate rounds before it moves the cursor:
    // sizes 40 and 72 reserve 48 + 80 = 128 bytes.
    for (uint32_t size : sizes)
        total += Round(size);
    block_ = static_cast<uint8_t*>(AllocateZeroed(total));
    cursor_ = block_;
    end_ = block_ + total;
    ownsBlock_ = 1;
}

IOUnitContainer::~IOUnitContainer()
{
    if (ownsBlock_)
        Free(block_);
}

void* IOUnitContainer::Allocate(IOUnitContainer* container, uint32_t size, bool* ownsMemory)
{
    uint32_t rounded = Round(size);
    // The space left is compared with the rounded size, so the cursor never passes the end. This
    // branch leaves ownsBlock_ alone, as the block has not changed hands.
    if (container == nullptr || uint32_t(container->end_ - container->cursor_) < rounded) {
        *ownsMemory = true;
        return AllocateZeroed(size);
    }
    void* memory = container->cursor_;
    container->cursor_ += rounded;
    *ownsMemory = container->ownsBlock_ != 0;
    // Cleared so that neither the container's destructor nor a second unit placed here frees the
    // block too.
    container->ownsBlock_ = 0;
    return memory;
}

void IOUnitContainer::Free(void* memory)
{
    Memory::Free(memory, 0, __FILE__, __LINE__, "IOUnitContainer");
}

void IOUnitContainer::Destroy(IOUnit* unit)
{
    // Flag and address are read first because the destructor ends the unit's lifetime; the cast
    // yields the start of the complete object.
    bool owns = unit->ownsMemory_ != 0;
    void* memory = dynamic_cast<void*>(unit);
    unit->~IOUnit();
    if (owns)
        Free(memory);
}

void IOUnitContainer::Discard(IOUnitContainer* container, IOUnit* unit)
{
    void* memory = dynamic_cast<void*>(unit);
    // The address tells the container's block from a separate one that an oversized unit received.
    if (container != nullptr && unit->ownsMemory_ && memory == container->block_) {
        unit->ownsMemory_ = 0;
        container->ownsBlock_ = 1;
    }
    Destroy(unit);
}

} // namespace Tarnvale
