// Whole-file reads shared by KFileLoadFile and the special files.
#pragma once
#include <cstdint>

namespace Tarnvale {

class IOUnit;

namespace Ruzak {

// The largest file that KFileLoadFile reads whole.
inline constexpr uint32_t kMaxLoadFileSize = 0x40000000;

// Reads the whole unit (at most `limit` bytes, and no more than kMaxLoadFileSize) into a block from
// the core allocator, which grows only as bytes actually arrive: a file whose stored form cannot
// deliver what its size claims fails early without claiming that memory. On success *block holds
// the data (the caller frees it with Memory::Free) and *size its length; on failure *block is null.
bool LoadUnit(IOUnit* unit, uint64_t limit, uint8_t** block, uint32_t* size);

} // namespace Ruzak
} // namespace Tarnvale
