// CodecMemory.h - where the codecs take the heap blocks they need for one call.
//
// Every codec allocation that is not carved from the per-thread scratch arena goes through this pair,
// to the core allocator, under one source tag.
#pragma once

#include <cstddef>

namespace Tarnvale::Ruzak {

// Null only for a request of 4 GiB or more, which the core allocator cannot serve; callers fail
// their stage then.
void* CodecAllocate(size_t size);
void CodecFree(void* block);

} // namespace Tarnvale::Ruzak
