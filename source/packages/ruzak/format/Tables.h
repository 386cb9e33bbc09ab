// The hash table, block table and extended block table of an archive.
// Both 16-byte tables are stored enciphered as one block each under their fixed keys; the
// extended block table (format version 1) holds bits 32-47 of each block's relative position.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarnvale::Ruzak {

inline constexpr size_t kTableEntrySize = 16;    // one hash slot or block entry
inline constexpr size_t kExtendedEntrySize = 2;  // one extended block table value

inline constexpr uint32_t kHashSlotEmpty = 0xFFFFFFFF;    // never used; ends a probe
inline constexpr uint32_t kHashSlotDeleted = 0xFFFFFFFE;  // freed; a probe walks past it

// One hash table slot in its stored layout.
struct HashEntry {
    uint32_t nameCheckA = kHashSlotEmpty;  // HashFileName type 1 of the name
    uint32_t nameCheckB = kHashSlotEmpty;  // HashFileName type 2 of the name
    uint16_t locale = 0xFFFF;              // 0 = neutral
    uint8_t platform = 0xFF;               // 0 = neutral
    uint8_t reserved = 0xFF;               // 0 in slots that name a file
    uint32_t blockIndex = kHashSlotEmpty;

    bool NamesFile() const { return blockIndex < kHashSlotDeleted; }
};

// One block table entry as the record keeps it; position is absolute in the host file.
struct FileEntry {
    uint64_t position = 0;
    uint32_t storedSize = 0;
    uint32_t fileSize = 0;
    uint32_t flags = 0;
    uint64_t fileTime = 0;  // Windows FILETIME, from "(attributes)"
    uint32_t crc32 = 0;     // from "(attributes)"
    uint8_t md5[16] = {};   // from "(attributes)"
    uint8_t spare = 0;
};

// Deciphers `count` hash slots stored in `bytes` (deciphered in place; at least count x 16 bytes)
// into `slots`, clearing each slot's reserved byte. False when `size` is too small.
bool DecodeHashTable(uint8_t* bytes, size_t size, uint32_t count, std::vector<HashEntry>& slots);

// Writes `slots` enciphered into `out` (room for 16 bytes per slot). Empty slots become 16 bytes
// of 0xFF whatever they held; the reserved byte of every other slot is written as 0.
void EncodeHashTable(const std::vector<HashEntry>& slots, uint8_t* out);

// Deciphers `count` block entries stored in `bytes` (deciphered in place) into `entries`, their
// positions made absolute by adding `headerOffset`; file time, CRC-32 and MD5 are zero.
bool DecodeBlockTable(
    uint8_t* bytes, size_t size, uint32_t count, uint64_t headerOffset, std::vector<FileEntry>& entries);

// Adds the extended block table in `bytes` (2 bytes per entry) to the entries' positions as their
// bits 32-47. False when `size` is too small for the entries.
bool ApplyExtendedBlockTable(const uint8_t* bytes, size_t size, std::vector<FileEntry>& entries);

// True when some entry lies 4 GiB or more beyond `headerOffset`, so that a version 1 archive needs
// an extended block table.
bool NeedsExtendedBlockTable(const std::vector<FileEntry>& entries, uint64_t headerOffset);

// True when every entry's position, relative to `headerOffset`, fits the 48 bits that the tables
// can store.
bool BlockPositionsFit(const std::vector<FileEntry>& entries, uint64_t headerOffset);

// Writes `entries` enciphered into `out` (16 bytes per entry) with positions relative to
// `headerOffset`, low 32 bits. Callers check BlockPositionsFit first.
void EncodeBlockTable(const std::vector<FileEntry>& entries, uint64_t headerOffset, uint8_t* out);

// Writes bits 32-47 of each entry's relative position (2 bytes per entry).
void EncodeExtendedBlockTable(const std::vector<FileEntry>& entries, uint64_t headerOffset, uint8_t* out);

}  // namespace Tarnvale::Ruzak
