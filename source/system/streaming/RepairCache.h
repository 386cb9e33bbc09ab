// The repair cache: bytes fetched by archive repair, kept in memory and in the two files
// "Data/Repair.head" (32-byte records: MD5, key offset, data offset, length, little-endian) and
// "Data/Repair.data" (the bytes) in the program's base folder, so that no run fetches them twice.
// Several processes may append to the same files; each reads the records others added before it
// appends. Repairs of different archives use it at the same time: it has a lock of its own, taken
// inside a repair context's lock.
#pragma once

#include "system/streaming/Md5Digest.h"

#include <cstddef>
#include <cstdint>

namespace Tarnvale::RepairCache {

// At most this many new blocks per process, those not written yet included.
constexpr uint32_t kMaxNewBlocks = 100;
constexpr uint32_t kRecordSize = 32;

// Empties the cache and reads the head file of the base folder when there is one. Runs on first use;
// calling it again starts over (tests do, after changing the base folder).
void Initialize();
// Frees every block; blocks not written yet are lost.
void Shutdown();

// Copies the bytes kept for (digest, key offset) when they fit `*length`, and sets `*length` to their
// count. False for the all-zero digest, an unknown key, or bytes that cannot be read.
bool Find(const Md5Digest& digest, int64_t keyOffset, void* destination, uint32_t* length);
// Keeps a repaired block: appended to both files, else held in memory and retried with the next block.
// False, with "Maximum New Repaired Blocks Exceeded" recorded, once 100 new blocks were added, and
// when the block could not be written.
bool AddBlock(const Md5Digest& digest, int64_t keyOffset, const void* bytes, uint32_t length);

// Blocks known to be in the files; blocks waiting to be written.
size_t StoredCount();
size_t PendingCount();

} // namespace Tarnvale::RepairCache
