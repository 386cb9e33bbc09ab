// A small write-back block cache that turns arbitrary reads and writes into whole-block transfers of
// the inner unit.
//
// Blocks start at `origin` + k x block size. Partial blocks go through the cache slots (least recently
// used is reused first); runs of whole blocks go straight to the inner unit, in one request with large
// transfers, else one per block. The cache never answers older bytes than were written through it:
// cached blocks inside a range read straight from the inner unit are written out first.
#pragma once

#include "packages/iounit/IOUnit.h"

namespace Tarnvale {

class IOUnitContainer;

class IOAlignUnit : public IOUnitWithIdentifier<FourCC("alig")> {
public:
    // Takes over the caller's reference to `inner`. A block size or slot count of 0 counts as 1, a
    // buffer alignment of 0 as 1 (none). With exact size the unit's size is not rounded up to whole
    // blocks and blocks are written out only up to it. None without inner, when the inner unit's size
    // cannot be had, or when the slot buffers would not fit in memory (the inner unit is then released).
    // This form does not write out dirty slots before a run of whole blocks is written past them.
    static IOAlignUnit* Create(int64_t origin, uint32_t blockSize, uint32_t slotCount, bool largeTransfers,
                               bool exactSize, uint32_t bufferAlignment, IOUnit* inner);
    // The archive library's form, which chooses the flush before direct writes and may use a container.
    static IOAlignUnit* Create(uint32_t blockSize, IOUnitContainer* container, int64_t origin, uint32_t slotCount,
                               bool largeTransfers, bool exactSize, uint32_t bufferAlignment,
                               bool noFlushBeforeDirectWrites, IOUnit* inner);
    static uint32_t UnitSize();

protected:
    explicit IOAlignUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

} // namespace Tarnvale
