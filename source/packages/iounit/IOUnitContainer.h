// One block of memory in which several units of one chain are placed, and the placement of units.
//
// The caller lists the sizes of the units it will create (UnitSize of each class), builds the container
// and creates the units bottom-up, each taking its memory from the container. The first unit placed
// (the bottom one) owns the block and, being destroyed last, frees it.
#pragma once

#include "packages/iounit/IOUnit.h"

#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

namespace Tarnvale {

class IOUnitContainer {
public:
    // Sizes are rounded to this, so that every unit keeps the allocator's 16-byte alignment.
    static constexpr uint32_t kAlignment = 16;
    static constexpr uint32_t Round(uint32_t size) { return (size + kAlignment - 1) & ~(kAlignment - 1); }

    // One zero-filled block for the units of the given sizes.
    explicit IOUnitContainer(std::initializer_list<uint32_t> sizes);
    // Frees the block when no unit has taken it over.
    ~IOUnitContainer();
    IOUnitContainer(const IOUnitContainer&) = delete;
    IOUnitContainer& operator=(const IOUnitContainer&) = delete;

    // Memory for one unit. Without a container: a zero-filled block of its own, owned. With one: the
    // cursor's place; only the first unit placed owns the block. A unit that does not fit in what is
    // left of the block gets a block of its own rather than running past the end.
    static void* Allocate(IOUnitContainer* container, uint32_t size, bool* ownsMemory);
    static void Free(void* memory);

    // Builds a T in memory from Allocate.
    template <class T, class... Args>
    static T* Place(IOUnitContainer* container, Args&&... args)
    {
        static_assert(alignof(T) <= kAlignment);
        bool owns = false;
        T* unit = new (Allocate(container, uint32_t(sizeof(T)), &owns)) T(std::forward<Args>(args)...);
        static_cast<IOUnit*>(unit)->ownsMemory_ = owns;
        return unit;
    }

    // Undoes a Place whose creation failed: destroys the unit without releasing its inner unit. Owned
    // memory is freed, or handed back to the container it came from so that later units may still use it.
    static void Discard(IOUnitContainer* container, IOUnit* unit);

    // Destroys a unit whose count reached zero and frees its memory when it owns it.
    static void Destroy(IOUnit* unit);

private:
    uint8_t* block_ = nullptr;
    uint8_t* cursor_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t ownsBlock_ = 0;
};

} // namespace Tarnvale
