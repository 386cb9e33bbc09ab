// The IO unit that lays out a new archived file's stored form from its plain bytes: the sector
// offset table at offset 0, the sectors behind it (each compressed through the compression
// dispatcher, or raw when that saves nothing) and the compressed table of per-sector checksums
// behind the last sector. Its inner unit is a window of the archive from the file's position; the
// align unit above it hands it whole sectors, in order.
//
// The sectors of one write are compressed in parallel on workers of the archive library's pool,
// each job into its own part of a staging area; the calling thread writes the jobs' results to the
// archive in order. When the last sector is written the unit reports the file's stored size.
//
// Writes behind: a write that does not end the file (up to 8 MiB) is copied and answered at once
// while its sectors compress; the next call writes them to the archive. So a failed compression or
// archive write of such a piece is reported by a later call: the next Write, or Flush. The file's
// last write waits for everything before it, so a file only completes when all of it was written.
#pragma once
#include <cstdint>
#include <vector>

#include "packages/iounit/IOUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "packages/ruzak/codec/System_KComp.h"
#include "system/string/InlineBuffer.h"

namespace Tarnvale {

class IORuzakSectorWriteUnit : public IOUnitWithIdentifier<FourCC("ruzW")> {
public:
    // Receives the user data and the file's stored size once the file is complete.
    using Completion = void (*)(void* userData, uint32_t storedSize);

    // A unit over `inner` (taken over) for a sectored file of `fileSize` bytes, compressed with
    // `compressionList` (type in the low byte, option in the high byte). A null inner unit gives
    // null; a file size of 0 gives the inner unit itself.
    static IOUnit* Create(IOUnitContainer* container, uint32_t sectorSize, uint32_t fileSize,
                          const std::vector<uint16_t>& compressionList, IOUnit* inner);
    // The same for a single-unit file: one piece, no offset or checksum table. A file size of 0 or
    // an empty compression list gives the inner unit itself.
    static IOUnit* CreateSingle(IOUnitContainer* container, uint32_t fileSize,
                                const std::vector<uint16_t>& compressionList, IOUnit* inner);
    static uint32_t UnitSize();

    // The pointer handed to the completion callback (the new file's archive file unit). Without
    // one the callback is not called.
    virtual void SetUserData(void* userData) = 0;

protected:
    explicit IORuzakSectorWriteUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

namespace Ruzak {

struct SectorCompressJob;

class IORuzakSectorWriteUnitInternal final : public IORuzakSectorWriteUnit {
public:
    IORuzakSectorWriteUnitInternal(IOUnit* inner, uint32_t sectorSize, uint32_t fileSize, bool single,
                                   const std::vector<uint16_t>& compressionList);

    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    ~IORuzakSectorWriteUnitInternal() override;

    // `offset` must be the start of the next unaccepted sector and the write must end within the
    // file; every write but the file's last covers whole sectors. Refused writes change nothing.
    // A write that finds an earlier piece failed answers false and takes nothing: the sectors from
    // the failed piece on may be written again.
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;
    // Writes every piece still behind to the archive, then flushes the inner unit.
    bool Flush() override;
    // The accepted sectors' bytes, at most the file size.
    bool GetSize(int64_t* size) override;
    bool SetSize(int64_t size) override;
    // Pieces still behind are dropped: an unfinished file is given up.
    bool Close() override;
    void SetUserData(void* userData) override { userData_ = userData; }

private:
    friend void RunCompressJob(SectorCompressJob& job);
    struct Piece;

    uint32_t* Table() { return offsets_.GetCount() == 0 ? singleTable_ : offsets_.GetData(); }
    // Sets up the jobs of a piece of `size` bytes from sector `firstSector` and posts them; job 0 runs
    // here when `runFirstHere`.
    void StartPiece(Piece& piece, uint32_t firstSector, uint32_t size, bool runFirstHere);
    // Waits for every job of the piece; when `write` and all succeeded, turns their sizes into offsets
    // and writes their bytes to the archive, in job order. True when all of that succeeded.
    bool FinishPiece(Piece& piece, bool write);
    // Finishes every piece behind, oldest first; after a failure the later ones are only waited for
    // and the accepted sectors go back to the failed piece's first.
    bool FinishPiecesBehind(bool write);
    bool Finish(uint32_t* table);

    uint32_t fileSize_;
    InlineBuffer<uint32_t, 8> checksums_;  // one per sector
    bool checksumsPresent_ = false;
    InlineBuffer<uint32_t, 10> offsets_;   // sectors + 2 entries; none in the single-unit form
    uint32_t sectorSize_;
    uint32_t sectorsWritten_ = 0;
    std::vector<CompressionPair> compressionList_;
    Completion completion_;
    void* userData_ = nullptr;
    uint32_t singleTable_[3] = {};         // the single-unit form's table: {0, end of the piece}
    Piece* behind_ = nullptr;              // kPiecesBehind pieces, made by the first write behind
    uint32_t oldestBehind_ = 0;
    uint32_t countBehind_ = 0;
};

} // namespace Ruzak
} // namespace Tarnvale
