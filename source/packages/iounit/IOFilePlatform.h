// What the file units need of the host beyond the file interface (IOFileUnit_Posix.cpp).
#pragma once

#include <cstdint>

namespace Tarnvale {

struct File;

namespace IOFilePlatform {

// The page size to which a read straight from disk widens its range and aligns its buffer.
constexpr uint32_t kDirectReadPage = 4096;

// Reads [offset, offset + size) of the file at `path` anew from the disk, past the file stacks and the
// system cache, through a page-aligned buffer; *count (when given) gets the bytes copied. False when
// the file cannot be opened or read.
bool ReadDirect(const char* path, void* buffer, int64_t offset, uint32_t size, uint32_t* count);

// The alignment that unbuffered transfers of the open file need, 0 when it cannot be learned.
uint32_t GetSectorSize(File* file);

// Switches the open file to unbuffered transfers; false when the host refuses (the file stays buffered).
bool EnableUnbuffered(File* file);

} // namespace IOFilePlatform
} // namespace Tarnvale
