// CodecMemory.h - where the codecs take the heap blocks they need for one call.
//
// Every codec allocation that is not carved from the per-thread scratch arena goes through this pair,
// so that the codecs follow one allocator.
#pragma once

#include <cstddef>

namespace Tarnvale::Ruzak {

// Answers null only when the heap is exhausted; callers fail their stage then.
void* CodecAllocate(size_t size);
void CodecFree(void* block);

} // namespace Tarnvale::Ruzak
