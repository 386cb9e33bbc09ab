// A unit over a growable byte array that it owns; no inner unit and no File.
#pragma once

#include "packages/iounit/IOUnit.h"

#include <cstdint>

namespace Tarnvale {

class IOUnitContainer;

class IOMemoryUnit : public IOUnitWithIdentifier<FourCC("memo")> {
public:
    // The largest size the array may reach.
    static constexpr int64_t kMaxSize = 1000000000;

    // An empty unit.
    static IOMemoryUnit* Create(IOUnitContainer* container = nullptr);
    static uint32_t UnitSize();

protected:
    IOMemoryUnit() : IOUnitWithIdentifier(nullptr) {}
};

} // namespace Tarnvale
