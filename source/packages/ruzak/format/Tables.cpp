// Field-by-field coding of the hash table, block table and extended block table.
#include "packages/ruzak/format/Tables.h"

#include <cstring>

#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/Cipher.h"

namespace Tarnvale::Ruzak {

namespace {

// Converts the archive's tables between their stored little-endian bytes and vectors of entries.
// Decoding checks the buffer size, deciphers the 16-byte tables in place and adds the header
// offset to block positions; the extended table then supplies their upper bits, so it is applied
// once, after the block table. Encoding subtracts the offset again and splits each position
// between the two tables.
constexpr uint64_t kPositionLimit = uint64_t(1) << 48;

// Divides instead of multiplying, so a huge count cannot overflow the test: 40 bytes hold 2
// entries of 16, and a count of 3 is refused.
bool HoldsEntries(size_t size, uint32_t count, size_t entrySize)
{
    return size / entrySize >= count;
}

}  // namespace

bool DecodeHashTable(uint8_t* bytes, size_t size, uint32_t count, std::vector<HashEntry>& slots)
{
    if (!HoldsEntries(size, count, kTableEntrySize))
        return false;
    const size_t length = size_t(count) * kTableEntrySize;
    DecryptBlock(bytes, length, HashTableKey());
    slots.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + size_t(i) * kTableEntrySize;
        HashEntry& slot = slots[i];
        slot.nameCheckA = LoadLittleEndian32(p + 0);
        slot.nameCheckB = LoadLittleEndian32(p + 4);
        slot.locale = LoadLittleEndian16(p + 8);
        slot.platform = p[10];
        // The stored byte 11 is ignored, even in empty slots.
        slot.reserved = 0;
        slot.blockIndex = LoadLittleEndian32(p + 12);
    }
    return true;
}

void EncodeHashTable(const std::vector<HashEntry>& slots, uint8_t* out)
{
    for (size_t i = 0; i < slots.size(); ++i) {
        uint8_t* p = out + i * kTableEntrySize;
        const HashEntry& slot = slots[i];
        // Deleted slots do not match here: they keep their fields and their own index, so probes
        // still walk past them.
        if (slot.blockIndex == kHashSlotEmpty) {
            std::memset(p, 0xFF, kTableEntrySize);
            continue;
        }
        StoreLittleEndian32(p + 0, slot.nameCheckA);
        StoreLittleEndian32(p + 4, slot.nameCheckB);
        StoreLittleEndian16(p + 8, slot.locale);
        p[10] = slot.platform;
        p[11] = 0;
        StoreLittleEndian32(p + 12, slot.blockIndex);
    }
    // The cipher runs over the table as one block, so every slot must be written first.
    EncryptBlock(out, slots.size() * kTableEntrySize, HashTableKey());
}

bool DecodeBlockTable(
    uint8_t* bytes, size_t size, uint32_t count, uint64_t headerOffset, std::vector<FileEntry>& entries)
{
    if (!HoldsEntries(size, count, kTableEntrySize))
        return false;
    DecryptBlock(bytes, size_t(count) * kTableEntrySize, BlockTableKey());
    entries.assign(count, FileEntry {});
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + size_t(i) * kTableEntrySize;
        FileEntry& entry = entries[i];
        entry.position = headerOffset + LoadLittleEndian32(p + 0);
        entry.storedSize = LoadLittleEndian32(p + 4);
        entry.fileSize = LoadLittleEndian32(p + 8);
        entry.flags = LoadLittleEndian32(p + 12);
    }
    return true;
}

bool ApplyExtendedBlockTable(const uint8_t* bytes, size_t size, std::vector<FileEntry>& entries)
{
    if (!HoldsEntries(size, uint32_t(entries.size()), kExtendedEntrySize))
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Added, not ORed, because the position already includes the header offset and may have
        // carried into bit 32: offset 0x200 plus low bits 0xFFFFFF00 is 0x100000100, and a high
        // value of 1 must give 0x200000100.
        entries[i].position += uint64_t(LoadLittleEndian16(bytes + i * kExtendedEntrySize)) << 32;
    }
    return true;
}

bool NeedsExtendedBlockTable(const std::vector<FileEntry>& entries, uint64_t headerOffset)
{
    for (const FileEntry& entry : entries) {
        if (entry.position - headerOffset > UINT32_MAX)
            return true;
    }
    return false;
}

bool BlockPositionsFit(const std::vector<FileEntry>& entries, uint64_t headerOffset)
{
    for (const FileEntry& entry : entries) {
        // The first test keeps the unsigned subtraction from wrapping; the largest relative
        // position accepted is 2^48 - 1.
        if (entry.position < headerOffset || entry.position - headerOffset >= kPositionLimit)
            return false;
    }
    return true;
}

void EncodeBlockTable(const std::vector<FileEntry>& entries, uint64_t headerOffset, uint8_t* out)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* p = out + i * kTableEntrySize;
        const FileEntry& entry = entries[i];
        // The cast drops bits 32 and up: relative position 0x123456789 is stored as 0x23456789,
        // and EncodeExtendedBlockTable stores the 1.
        StoreLittleEndian32(p + 0, uint32_t(entry.position - headerOffset));
        StoreLittleEndian32(p + 4, entry.storedSize);
        StoreLittleEndian32(p + 8, entry.fileSize);
        StoreLittleEndian32(p + 12, entry.flags);
    }
    EncryptBlock(out, entries.size() * kTableEntrySize, BlockTableKey());
}

void EncodeExtendedBlockTable(const std::vector<FileEntry>& entries, uint64_t headerOffset, uint8_t* out)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        StoreLittleEndian16(
            out + i * kExtendedEntrySize, uint16_t((entries[i].position - headerOffset) >> 32));
    }
}

}  // namespace Tarnvale::Ruzak
