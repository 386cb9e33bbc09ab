// A unit that runs every operation of its inner unit under one lock, so that several threads may share
// a chain.
#pragma once

#include "packages/iounit/IOUnit.h"

namespace Tarnvale {

class IOUnitContainer;

class IOLockUnit : public IOUnitWithIdentifier<FourCC("lock")> {
public:
    // Takes over the caller's reference to `inner`; the unit has a lock of its own. None without inner.
    static IOLockUnit* Create(IOUnitContainer* container, IOUnit* inner);
    static uint32_t UnitSize();

protected:
    explicit IOLockUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

} // namespace Tarnvale
