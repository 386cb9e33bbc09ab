// CodecMemory.cpp - heap blocks of the codecs, from the core allocator.
#include "packages/ruzak/codec/CodecMemory.h"

#include "system/memory/StackedAllocator.h"

#include <cstdint>

namespace Tarnvale::Ruzak {

void* CodecAllocate(size_t size)
{
    if (size > UINT32_MAX)
        return nullptr;
    return Memory::Allocate(uint32_t(size), 0, __FILE__, __LINE__, "Ruzak codec");
}

void CodecFree(void* block)
{
    Memory::Free(block, 0, __FILE__, __LINE__, "Ruzak codec");
}

} // namespace Tarnvale::Ruzak
