// A window [start, end) of the inner unit, addressed from 0.
#pragma once

#include "packages/iounit/IOUnit.h"

namespace Tarnvale {

class IOUnitContainer;

class IORangeUnit : public IOUnitWithIdentifier<FourCC("rang")> {
public:
    // Takes over the caller's reference to `inner`. None without an inner unit, and for an end before
    // the start (the inner unit is then released).
    static IORangeUnit* Create(IOUnitContainer* container, int64_t start, int64_t end, IOUnit* inner);
    static uint32_t UnitSize();

protected:
    explicit IORangeUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

} // namespace Tarnvale
