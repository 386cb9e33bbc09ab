// CRC-32 and Adler-32 through zlib's implementations.
#include "system/hash/Checksum.h"

#include <zlib.h>

namespace Tarnvale {

uint32_t Crc32(const void* data, size_t length, uint32_t running)
{
    if (data == nullptr)
        return 0;
    return static_cast<uint32_t>(crc32_z(running, static_cast<const Bytef*>(data), length));
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint32_t secondLength)
{
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

uint32_t Adler32(const void* data, size_t length)
{
    // zlib answers 1 for a null buffer whatever the running value; ours starts from 0.
    if (data == nullptr || length == 0)
        return 0;
    return static_cast<uint32_t>(adler32_z(0, static_cast<const Bytef*>(data), length));
}

} // namespace Tarnvale
