// A read-only unit over a file that others may write while it is read: every byte it hands out is a
// byte of the file as it was when that part was first read.
//
// The inner unit's length is fixed when the unit is created. Reads go to the inner unit in whole
// windows of kWindowSize bytes; the first read of a window records its keyed digest, and a later read
// whose bytes give another digest (or that the file can no longer serve in full) fails. The digest is a
// polynomial over the window's 32-bit words modulo 2^61 - 1 at a point drawn at random for each unit:
// two different windows agree for fewer than one point in 2^47, and since the point never leaves the
// process, a writer cannot choose bytes that pass.
#pragma once

#include "packages/iounit/IOUnit.h"

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

class IOWindowCheckUnit : public IOUnitWithIdentifier<FourCC("wchk")> {
public:
    static constexpr uint32_t kWindowSize = 64 * 1024;

    // Takes over the caller's reference to `inner`. None (the inner unit released) when its size
    // cannot be told or no random point can be drawn.
    static IOWindowCheckUnit* Create(IOUnit* inner);

    // Whether a read found a window other than at its first read, or cut short.
    virtual bool FoundChange() const = 0;

    // The digest of `size` bytes at the point `key` (1 <= key < 2^61 - 1).
    static uint64_t WindowDigest(const uint8_t* data, size_t size, uint64_t key);
    // The same digest from 32-bit products only, as a target without 128-bit products computes it.
    static uint64_t WindowDigestInHalves(const uint8_t* data, size_t size, uint64_t key);

protected:
    explicit IOWindowCheckUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

} // namespace Tarnvale
