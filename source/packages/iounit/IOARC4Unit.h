// A unit that enciphers everything that passes with the ARC4 stream cipher: reads are deciphered after
// the inner unit delivered them, writes enciphered before it takes them.
//
// The keystream is consumed in the order of the calls, as many bytes as each call moves, so the unit
// serves strictly sequential streams only (no rereads, no seeking back).
#pragma once

#include "packages/iounit/IOUnit.h"

#include <cstdint>

namespace Tarnvale {

class IOUnitContainer;

class IOARC4Unit : public IOUnitWithIdentifier<FourCC("arc4")> {
public:
    // Takes over the caller's reference to `inner`. The key has 1 to 256 bytes; a write may move at
    // most `bufferSize` bytes (the scratch buffer where it is enciphered). None without inner; with a
    // key of another length the inner unit is released and the answer is none.
    static IOARC4Unit* Create(const uint8_t* key, uint32_t keyLength, uint32_t bufferSize, IOUnit* inner,
                              IOUnitContainer* container = nullptr);
    static uint32_t UnitSize();

protected:
    explicit IOARC4Unit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

} // namespace Tarnvale
