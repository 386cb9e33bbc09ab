// Field-by-field coding of the archive and user-data headers, and header acceptance.
#include "packages/ruzak/format/Header.h"

#include <algorithm>

#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/Tables.h"

namespace Tarnvale::Ruzak {

// Positions are stored in 48 bits, so anything above bit 47 is dropped: 0x123456789A gives
// 0x3456789A and 0x12.
void ArchiveHeader::SetHashTablePosition(uint64_t relative)
{
    hashTablePosition = uint32_t(relative);
    hashTablePositionHigh = uint16_t(relative >> 32);
}

void ArchiveHeader::SetBlockTablePosition(uint64_t relative)
{
    blockTablePosition = uint32_t(relative);
    blockTablePositionHigh = uint16_t(relative >> 32);
}

HeaderMagic ReadHeaderMagic(const uint8_t* bytes, size_t size)
{
    if (size < 4)
        return HeaderMagic::None;
    switch (LoadLittleEndian32(bytes)) {
    case kArchiveMagic: return HeaderMagic::Archive;
    case kUserDataMagic: return HeaderMagic::UserData;
    default: return HeaderMagic::None;
    }
}

// The magic is not checked here; AcceptArchiveHeader does that. Fields go into a local copy first,
// so header stays untouched on failure.
bool DecodeArchiveHeader(const uint8_t* bytes, size_t size, ArchiveHeader& header)
{
    if (size < kHeaderSizeV0)
        return false;
    ArchiveHeader h;
    h.magic = LoadLittleEndian32(bytes + 0);
    h.headerSize = LoadLittleEndian32(bytes + 4);
    h.archiveSize = LoadLittleEndian32(bytes + 8);
    h.formatVersion = LoadLittleEndian16(bytes + 12);
    h.sectorSizeShift = LoadLittleEndian16(bytes + 14);
    h.hashTablePosition = LoadLittleEndian32(bytes + 16);
    h.blockTablePosition = LoadLittleEndian32(bytes + 20);
    h.hashTableCount = LoadLittleEndian32(bytes + 24);
    h.blockTableCount = LoadLittleEndian32(bytes + 28);
    // Every version but 0 carries the extra fields, which end at byte 43.
    if (h.formatVersion != 0) {
        if (size < kHeaderSizeV1)
            return false;
        h.extendedBlockTablePosition = LoadLittleEndian64(bytes + 32);
        h.hashTablePositionHigh = LoadLittleEndian16(bytes + 40);
        h.blockTablePositionHigh = LoadLittleEndian16(bytes + 42);
    }
    header = h;
    return true;
}

uint32_t HeaderLengthForVersion(uint16_t version)
{
    return version == 0 ? kHeaderSizeV0 : kHeaderSizeV1;
}

// The version, not h.headerSize, decides how much is written and returned, so out needs 44 bytes
// for any version but 0.
size_t EncodeArchiveHeader(const ArchiveHeader& h, uint8_t* out)
{
    StoreLittleEndian32(out + 0, h.magic);
    StoreLittleEndian32(out + 4, h.headerSize);
    StoreLittleEndian32(out + 8, h.archiveSize);
    StoreLittleEndian16(out + 12, h.formatVersion);
    StoreLittleEndian16(out + 14, h.sectorSizeShift);
    StoreLittleEndian32(out + 16, h.hashTablePosition);
    StoreLittleEndian32(out + 20, h.blockTablePosition);
    StoreLittleEndian32(out + 24, h.hashTableCount);
    StoreLittleEndian32(out + 28, h.blockTableCount);
    if (h.formatVersion == 0)
        return kHeaderSizeV0;
    StoreLittleEndian64(out + 32, h.extendedBlockTablePosition);
    StoreLittleEndian16(out + 40, h.hashTablePositionHigh);
    StoreLittleEndian16(out + 42, h.blockTablePositionHigh);
    return kHeaderSizeV1;
}

uint64_t ArchiveEnd(const ArchiveHeader& h, uint64_t headerOffset, uint64_t hostSize)
{
    // The hash and block table ends fit easily in 64 bits (48-bit position + 16 x 32-bit count); the
    // extended table's 64-bit position may not, so it saturates.
    const uint64_t hashEnd = h.HashTablePosition() + uint64_t(kTableEntrySize) * h.hashTableCount;
    const uint64_t blockEnd = h.BlockTablePosition() + uint64_t(kTableEntrySize) * h.blockTableCount;
    const uint64_t extendedSize = uint64_t(kExtendedEntrySize) * h.blockTableCount;
    // Comparing against UINT64_MAX less the size finds a sum that would wrap without computing it.
    const uint64_t extendedEnd = h.extendedBlockTablePosition > UINT64_MAX - extendedSize
        ? UINT64_MAX
        : h.extendedBlockTablePosition + extendedSize;
    const uint64_t relativeEnd = std::max({hashEnd, blockEnd, extendedEnd});
    // The end is cut to the host file: with the header at 512 in 10,000 bytes the room is 9,488,
    // so a relative end of 12,000 gives 10,000. A header beyond the host has no room, and the end
    // is headerOffset itself.
    const uint64_t room = hostSize > headerOffset ? hostSize - headerOffset : 0;
    return headerOffset + std::min(relativeEnd, room);
}

bool SectorSizeFromShift(uint16_t shift, uint32_t& sectorSize)
{
    // Only the low byte counts: 0x0103 gives 512 << 3 = 4096. On failure sectorSize is left as it
    // was.
    const uint32_t low = shift & 0xFF;
    if (low > kMaxSectorSizeShift)
        return false;
    sectorSize = 512u << low;
    return true;
}

uint16_t SectorShiftFor(uint32_t sectorSize)
{
    // The loop counts the bits of the size in 1024-byte units: 4096 gives 4, 2, 1 and so shift 3,
    // while 512 gives 0. A size that is not a power of two rounds down, so 5000 also gives 3.
    uint16_t shift = 0;
    for (uint32_t units = sectorSize / 1024; units != 0; units >>= 1)
        ++shift;
    return shift;
}

bool AcceptArchiveHeader(
    const ArchiveHeader& h, uint64_t headerOffset, uint64_t hostSize, uint64_t& archiveEnd)
{
    if (h.magic != kArchiveMagic)
        return false;
    // Versions 0 and 1 need their exact header length; later ones may be longer, as only the known
    // fields are read.
    const bool sizeFits = h.formatVersion == 0 ? h.headerSize == kHeaderSizeV0
        : h.formatVersion == 1                 ? h.headerSize == kHeaderSizeV1
                                               : h.headerSize >= kHeaderSizeV1;
    if (!sizeFits)
        return false;
    uint32_t sectorSize;
    if (!SectorSizeFromShift(h.sectorSizeShift, sectorSize))
        return false;
    const uint64_t end = ArchiveEnd(h, headerOffset, hostSize);
    const uint64_t relativeEnd = end - headerOffset;
    // Only the starts are tested. A table that begins inside but runs past the host's end is
    // accepted, since ArchiveEnd has already cut the end. A header at or beyond the host's end
    // leaves 0 and is always refused.
    if (h.HashTablePosition() >= relativeEnd || h.BlockTablePosition() >= relativeEnd)
        return false;
    archiveEnd = end;
    return true;
}

bool DecodeUserDataHeader(const uint8_t* bytes, size_t size, UserDataHeader& header)
{
    if (size < kUserDataHeaderSize || LoadLittleEndian32(bytes) != kUserDataMagic)
        return false;
    const uint32_t archiveOffset = LoadLittleEndian32(bytes + 8);
    if (archiveOffset == 0)
        return false;
    header.userDataSize = LoadLittleEndian32(bytes + 4);
    header.archiveOffset = archiveOffset;
    return true;
}

void EncodeUserDataHeader(const UserDataHeader& header, uint8_t* out)
{
    StoreLittleEndian32(out + 0, kUserDataMagic);
    StoreLittleEndian32(out + 4, header.userDataSize);
    StoreLittleEndian32(out + 8, header.archiveOffset);
}

uint64_t ArchiveOffsetForUserData(uint32_t userDataSize)
{
    // The sum is made in 64 bits so that a userDataSize near UINT32_MAX cannot wrap. The result
    // rounds up to the alignment, and an exact multiple stays as it is.
    const uint64_t minimum = uint64_t(kUserDataHeaderSize) + userDataSize;
    return (minimum + kArchiveAlignment - 1) / kArchiveAlignment * kArchiveAlignment;
}

}  // namespace Tarnvale::Ruzak
