// The archive header, the user-data header and the rules by which a reader accepts a header.
// An archive lies at a multiple of 512 in its host file or where a user-data header points; all
// table positions are relative to the archive header's own position H.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Tarnvale::Ruzak {

inline constexpr uint32_t kArchiveMagic = 0x1A5A5552;   // 'R' 'U' 'Z' 0x1A
inline constexpr uint32_t kUserDataMagic = 0x1B5A5552;  // 'R' 'U' 'Z' 0x1B
inline constexpr uint32_t kHeaderSizeV0 = 32;
inline constexpr uint32_t kHeaderSizeV1 = 44;
inline constexpr uint32_t kUserDataHeaderSize = 12;
inline constexpr uint32_t kArchiveAlignment = 512;   // candidate positions of an archive header
inline constexpr uint32_t kMaxSectorSizeShift = 22;  // 512 << 22 is the largest 32-bit sector size

// The archive header as the record keeps it: the 44-byte version 1 layout, with a version 0
// header's last three fields read as 0.
struct ArchiveHeader {
    uint32_t magic = 0;
    uint32_t headerSize = 0;
    uint32_t archiveSize = 0;  // archive end minus H, low 32 bits; not used by readers
    uint16_t formatVersion = 0;
    uint16_t sectorSizeShift = 0;
    uint32_t hashTablePosition = 0;   // low 32 bits
    uint32_t blockTablePosition = 0;  // low 32 bits
    uint32_t hashTableCount = 0;
    uint32_t blockTableCount = 0;
    uint64_t extendedBlockTablePosition = 0;  // 0 = no extended block table
    uint16_t hashTablePositionHigh = 0;       // bits 32-47
    uint16_t blockTablePositionHigh = 0;      // bits 32-47

    // The 48-bit table positions, relative to H.
    uint64_t HashTablePosition() const { return (uint64_t(hashTablePositionHigh) << 32) | hashTablePosition; }
    uint64_t BlockTablePosition() const
    {
        return (uint64_t(blockTablePositionHigh) << 32) | blockTablePosition;
    }
    void SetHashTablePosition(uint64_t relative);
    void SetBlockTablePosition(uint64_t relative);
};

// What the 4 bytes at a candidate position announce.
enum class HeaderMagic {
    None,
    Archive,
    UserData
};
HeaderMagic ReadHeaderMagic(const uint8_t* bytes, size_t size);

// Reads a header field by field from `size` bytes: 32 are needed for version 0, 44 for any other
// version; fewer answer false. Only the byte layout is read; AcceptArchiveHeader judges it.
bool DecodeArchiveHeader(const uint8_t* bytes, size_t size, ArchiveHeader& header);

// The stored length of a header of `version`: 32 for version 0, else 44.
uint32_t HeaderLengthForVersion(uint16_t version);

// Writes `header` in its version's layout to `out` (room for 44 bytes) and returns the bytes
// written (32 or 44). The header size field is written as the header holds it.
size_t EncodeArchiveHeader(const ArchiveHeader& header, uint8_t* out);

// The absolute end of the archive at `headerOffset` in a host file of `hostSize` bytes: the end of
// the furthest table, but not beyond the host file.
uint64_t ArchiveEnd(const ArchiveHeader& header, uint64_t headerOffset, uint64_t hostSize);

// The sector size of a header: 512 << (low 8 bits of the shift). False when that does not fit
// 32 bits (a shift above 22).
bool SectorSizeFromShift(uint16_t shift, uint32_t& sectorSize);

// The shift a writer stores for `sectorSize`: 0 below 1024, else the bit length of
// sectorSize / 1024 (4096 gives 3). Only sizes of 512 << k round-trip.
uint16_t SectorShiftFor(uint32_t sectorSize);

// True when a reader accepts `header` at `headerOffset` in a host file of `hostSize` bytes: the
// magic is right, the header size fits the version (exactly 32 for version 0, exactly 44 for
// version 1, at least 44 above), the sector size fits 32 bits, and both tables start inside the
// archive. On acceptance `archiveEnd` receives ArchiveEnd.
bool AcceptArchiveHeader(
    const ArchiveHeader& header, uint64_t headerOffset, uint64_t hostSize, uint64_t& archiveEnd);

struct UserDataHeader {
    uint32_t userDataSize = 0;
    uint32_t archiveOffset = 0;  // position of the archive header relative to this header
};

// Reads a user-data header from `size` bytes (12 needed). False when the magic is wrong or the
// archive offset is 0, which would send a header search back to the same place: a reader treats
// such a position as one without a header.
bool DecodeUserDataHeader(const uint8_t* bytes, size_t size, UserDataHeader& header);

// Writes the 12-byte user-data header.
void EncodeUserDataHeader(const UserDataHeader& header, uint8_t* out);

// Where a writer puts the archive header behind `userDataSize` bytes of user data: the smallest
// multiple of 512 that is at least 12 + userDataSize.
uint64_t ArchiveOffsetForUserData(uint32_t userDataSize);

}  // namespace Tarnvale::Ruzak
