// Path resolution on Windows: the file system ignores case itself, so paths pass through unchanged.
#include "system/file/PathLookup.h"

#include <cstring>

namespace Tarnvale::PathLookup {

bool Resolve(const char* fullPath, char* host, size_t capacity)
{
    size_t length = fullPath != nullptr ? std::strlen(fullPath) : 0;
    if (fullPath == nullptr || length >= capacity || length >= kHostPathCapacity)
        return false;
    std::memcpy(host, fullPath, length + 1);
    return true;
}

void Invalidate(const char*, Entry)
{
}

void InvalidateMove(const char*, const char*, Entry)
{
}

void Clear()
{
}

} // namespace Tarnvale::PathLookup
