// The archive's name hash, table cipher and file keys.
// Names are never stored in an archive's tables: a name is found through three hashes of it (its
// home slot and two name checks), and the tables and enciphered file data use a word cipher keyed
// by fixed keys or by a fourth hash of the file's bare name.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Tarnvale::Ruzak {

// Hash types of HashFileName.
enum HashType : uint32_t {
    kHashHomeSlot = 0,    // the hash table slot where a name's probe starts (AND slot count - 1)
    kHashNameCheckA = 1,  // first name check stored in the slot
    kHashNameCheckB = 2,  // second name check stored in the slot
    kHashFileKey = 3,     // the cipher key of an enciphered file (of its bare name)
};

// The name hash of `type` (0..3) over the NUL-terminated `name`. Letter case and the choice of '/'
// or '\' do not change it; the empty name hashes to the first starting value.
uint32_t HashFileName(const char* name, uint32_t type);

// The keys of the two enciphered tables.
uint32_t HashTableKey();
uint32_t BlockTableKey();

// Enciphers / deciphers the whole 32-bit little-endian words of `data` in place (length / 4 words;
// 1 to 3 trailing bytes stay as they are) with `key`. Each is the exact inverse of the other under
// the same key. Both return the cipher's final running value.
uint32_t EncryptBlock(void* data, size_t length, uint32_t key);
uint32_t DecryptBlock(void* data, size_t length, uint32_t key);

// The part of `name` after its last '\' or '/'.
const char* BareFileName(const char* name);

// The cipher key of an enciphered file: the file-key hash of its bare name; with the position-key
// flag in `flags`, adjusted by the low 32 bits of the block's position relative to the archive
// header and by the file size.
uint32_t FileKey(const char* name, uint32_t flags, uint64_t relativePosition, uint32_t fileSize);

// Keys of a sectored enciphered file's parts: the sector offset table and sector `index`.
inline uint32_t SectorTableKey(uint32_t fileKey)
{
    return fileKey - 1;
}
inline uint32_t SectorKey(uint32_t fileKey, uint32_t index)
{
    return fileKey + index;
}

}  // namespace Tarnvale::Ruzak
