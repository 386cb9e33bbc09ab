// Block entry flags and the stored forms they select.
#pragma once
#include <cstdint>

namespace Tarnvale::Ruzak {

enum FileFlag : uint32_t {
    kFileImplode = 0x00000100,          // imploded, no type byte
    kFileCompress = 0x00000200,         // compressed pieces begin with the dispatcher's type byte
    kFileEncrypted = 0x00010000,        // stored data (and sector offset table) enciphered
    kFilePositionKey = 0x00020000,      // file key adjusted by position and size
    kFileSingleUnit = 0x01000000,       // one piece, no sector offset table
    kFileDeleteMarker = 0x02000000,     // empty entry hiding its name in lower archives
    kFileSectorChecksums = 0x04000000,  // sectors carry checksums; no whole-file CRC check
    kFileExists = 0x80000000,           // entry in use
};

inline constexpr uint32_t kFileCompressedMask = 0x0000FF00;  // any of bits 8-15
inline constexpr uint32_t kFileEncryptedMask = 0x000F0000;   // any of bits 16-19

inline bool IsCompressed(uint32_t flags)
{
    return (flags & kFileCompressedMask) != 0;
}
inline bool IsEncrypted(uint32_t flags)
{
    return (flags & kFileEncryptedMask) != 0;
}

// How a file's bytes are laid out at its block position.
enum class StoredForm {
    Plain,       // the file's bytes; stored size equals file size
    SingleUnit,  // one piece of stored-size bytes, compressed when smaller than the file
    Sectored,    // sector offset table, sectors, optional checksum table
};

inline StoredForm GetStoredForm(uint32_t flags)
{
    if (!IsCompressed(flags) && !IsEncrypted(flags))
        return StoredForm::Plain;
    return (flags & kFileSingleUnit) ? StoredForm::SingleUnit : StoredForm::Sectored;
}

// How the pieces of a compressed file are decoded: bits 8-15 name the method, and only 0x100 alone
// (implode, no type byte) and 0x200 alone (the dispatcher's type byte first) can be decoded.
enum class FileCompression {
    None,
    Implode,
    Dispatcher,
    Undecodable,
};

inline FileCompression GetFileCompression(uint32_t flags)
{
    switch (flags & kFileCompressedMask) {
    case 0: return FileCompression::None;
    case kFileImplode: return FileCompression::Implode;
    case kFileCompress: return FileCompression::Dispatcher;
    default: return FileCompression::Undecodable;
    }
}

// The number of sectors of a sectored file: ceil(fileSize / sectorSize).
inline uint32_t SectorCount(uint32_t fileSize, uint32_t sectorSize)
{
    return uint32_t((uint64_t(fileSize) + sectorSize - 1) / sectorSize);
}

}  // namespace Tarnvale::Ruzak
