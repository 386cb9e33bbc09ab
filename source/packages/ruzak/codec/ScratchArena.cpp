// ScratchArena.cpp - the per-thread scratch arena of the zlib stages.
#include "packages/ruzak/codec/ScratchArena.h"

#include "packages/ruzak/codec/CodecMemory.h"

#include <cstdint>

namespace Tarnvale::Ruzak {

namespace {
// zlib's state holds pointers and 64-bit fields, so carved blocks keep the heap's alignment.
constexpr size_t kAlignment = alignof(std::max_align_t);
} // namespace

ScratchArena::ScratchArena() : data_(static_cast<uint8_t*>(CodecAllocate(kSize))) {}

ScratchArena::~ScratchArena()
{
    CodecFree(data_);
}

bool ScratchArena::Contains(const void* block) const
{
    auto address = reinterpret_cast<uintptr_t>(block);
    auto start = reinterpret_cast<uintptr_t>(data_);
    return data_ != nullptr && address >= start && address < start + kSize;
}

void* ScratchArena::Allocate(size_t size)
{
    size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
    if (data_ != nullptr && rounded >= size && rounded < kSize - used_) {
        void* block = data_ + used_;
        used_ += rounded;
        return block;
    }
    return CodecAllocate(size);
}

void ScratchArena::Free(void* block)
{
    if (block != nullptr && !Contains(block))
        CodecFree(block);
}

ScratchArena* GetThreadScratchArena()
{
    thread_local ScratchArena arena;
    return &arena;
}

} // namespace Tarnvale::Ruzak
