// CRC-32 and Adler-32 over zlib. The Adler-32 of this system starts its running value at 0 instead
// of the usual 1, so it differs from the standard Adler-32 of the same bytes; the archive sector
// checksums and the verify unit depend on that.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

// Continues `running` (start with 0) over the data. No data (a null pointer) gives 0, as zlib does;
// an empty piece of a non-null buffer leaves the running value as it was.
uint32_t Crc32(const void* data, size_t length, uint32_t running);
// The CRC-32 of two pieces one after the other, from the CRC of each and the second's length (below
// 2 GiB: zlib takes it as a long, 32 bits on some systems).
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint32_t secondLength);
// Adler-32 of the data from a running value of 0; an empty buffer gives 0.
uint32_t Adler32(const void* data, size_t length);

} // namespace Tarnvale
