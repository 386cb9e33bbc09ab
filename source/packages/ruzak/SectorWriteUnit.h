// The IO unit that lays out a new archived file's stored form from its plain bytes: the sector
// offset table at offset 0, the sectors behind it (each compressed through the compression
// dispatcher, or raw when that saves nothing) and the compressed table of per-sector checksums
// behind the last sector. Its inner unit is a window of the archive from the file's position; the
// align unit above it hands it whole sectors, in order.
//
// The sectors of one write are compressed in parallel on workers of the archive library's pool,
// each job into its own part of a staging area; the calling thread writes the jobs' results to the
// archive in order. When the last sector is written the unit reports the file's stored size.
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
    // `offset` must be the start of the next unwritten sector and the write must end within the
    // file; every write but the file's last covers whole sectors. Refused writes change nothing.
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;
    bool GetSize(int64_t* size) override;
    bool SetSize(int64_t size) override;
    void SetUserData(void* userData) override { userData_ = userData; }

private:
    friend void RunCompressJob(SectorCompressJob& job);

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
};

} // namespace Ruzak
} // namespace Tarnvale
