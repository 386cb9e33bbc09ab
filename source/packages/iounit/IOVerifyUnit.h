// A unit that checks, when flushed, that every block written through it reads back unchanged.
//
// Writes start at block boundaries (counted from `start`); each block written is remembered with the
// Adler-32 (running value from 0) of its bytes as pending. Flush reads every pending block back from
// the inner unit and compares; a block that matches is no longer pending. With a worker pool
// registered for the checksum units, up to three of its workers read blocks back beside the flushing
// thread, each into a buffer of its own, so the inner unit must take reads from several threads at
// once (the file units do). A flush fails at the first block, in ascending order, that does not match
// or cannot be read; the blocks before it are checked.
//
// Writes behind: a unit created so, with a worker pool registered for the checksum units, copies each
// write of up to 4 MiB and answers at once. Writes that continue each other are gathered up to 4 MiB;
// a write elsewhere, a Read, SetSize, Flush or Close hands them to a worker, which takes their
// checksums and writes them to the inner unit in one transfer while the caller goes on, and every
// later hand-over waits for it first. A write behind that fails keeps its bytes and fails the call that
// finds it, with the failure's record on the calling thread; each later call makes the write again
// first, and fails while it still fails. The close fails once any write behind has failed, whatever
// the calls after it did.
#pragma once

#include "packages/iounit/IOUnit.h"

namespace Tarnvale {

class IOVerifyUnit : public IOUnitWithIdentifier<FourCC("veri")> {
public:
    // Takes over the caller's reference to `inner`. None without inner, for a block size of 0, and when
    // the inner unit's size cannot be had (the inner unit is then released). The unit owns its memory.
    static IOVerifyUnit* Create(int64_t start, uint32_t blockSize, IOUnit* inner, bool writesBehind = false);

protected:
    explicit IOVerifyUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

} // namespace Tarnvale
