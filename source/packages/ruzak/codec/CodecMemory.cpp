// CodecMemory.cpp - heap blocks of the codecs.
#include "packages/ruzak/codec/CodecMemory.h"

#include <cstdlib>

namespace Tarnvale::Ruzak {

void* CodecAllocate(size_t size)
{
    return std::malloc(size != 0 ? size : 1);
}

void CodecFree(void* block)
{
    std::free(block);
}

} // namespace Tarnvale::Ruzak
