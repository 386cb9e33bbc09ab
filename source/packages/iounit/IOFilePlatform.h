// What the file units need of the host beyond the file interface: the twins IOFileUnit_Posix.cpp /
// IOFileUnit_Win32.cpp, with the portable read straight from disk in IOFilePlatform.cpp.
#pragma once

#include <cstddef>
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

// A host file opened for reads past the system cache (descriptor or handle), kNoDirectFile when none.
using DirectFile = intptr_t;
constexpr DirectFile kNoDirectFile = -1;

// Opens the file at the program path `path` (null: none) for unbuffered reads, or buffered where the
// file system has no unbuffered reads: it still serves the bytes on disk, past the file stacks.
DirectFile OpenDirect(const char* path);
// Reads `length` bytes at `at` into `data` until the file ends; *done gets the bytes read. False when
// the host fails.
bool ReadDirectAt(DirectFile file, uint8_t* data, size_t length, uint64_t at, size_t* done);
void CloseDirect(DirectFile file);

// The alignment that unbuffered transfers of the open file need, 0 when it cannot be learned.
uint32_t GetSectorSize(File* file);

// Switches the open file to unbuffered transfers; false when the host refuses (the file stays buffered).
bool EnableUnbuffered(File* file);

} // namespace IOFilePlatform
} // namespace Tarnvale
