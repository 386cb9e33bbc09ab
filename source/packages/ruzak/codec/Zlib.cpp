// Zlib.cpp - one-shot zlib compression and decompression over the per-thread scratch arena.
#include "packages/ruzak/codec/Zlib.h"

#include "packages/ruzak/codec/CodecMemory.h"
#include "system/thread/ThreadLocalStorage.h"

#include <cstddef>

#include <zlib.h>

namespace Tarnvale::Ruzak {

namespace {

constexpr int kMemoryLevel = 8;
// zlib's state holds pointers and 64-bit fields, so carved blocks keep the heap's alignment.
constexpr uintptr_t kAlignment = alignof(std::max_align_t);

bool InArena(const ThreadScratchArena* arena, const void* block)
{
    if (arena == nullptr)
        return false;
    auto address = reinterpret_cast<uintptr_t>(block);
    auto start = reinterpret_cast<uintptr_t>(arena->bytes);
    return address >= start && address < start + ThreadScratchArena::kSize;
}

// Carves a request from the arena when it is strictly smaller than the space left, else takes it
// from the heap.
voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size)
{
    auto* arena = static_cast<ThreadScratchArena*>(opaque);
    uint64_t bytes = uint64_t(items) * size;
    if (arena != nullptr) {
        auto start = reinterpret_cast<uintptr_t>(arena->bytes);
        uintptr_t at = (start + arena->cursor + kAlignment - 1) & ~(kAlignment - 1);
        uint64_t used = at - start;
        if (used <= ThreadScratchArena::kSize && bytes < ThreadScratchArena::kSize - used) {
            arena->cursor = uint32_t(used + bytes);
            return reinterpret_cast<voidpf>(at);
        }
    }
    return bytes <= SIZE_MAX ? CodecAllocate(size_t(bytes)) : Z_NULL;
}

// Blocks inside the arena are freed all at once by the next call's reset.
void ArenaFree(voidpf opaque, voidpf block)
{
    if (block != Z_NULL && !InArena(static_cast<ThreadScratchArena*>(opaque), block))
        CodecFree(block);
}

z_stream MakeStream(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t capacity)
{
    ThreadScratchArena* arena = GetThreadScratchArena();
    if (arena != nullptr)
        arena->cursor = 0;
    z_stream stream{};
    stream.zalloc = ArenaAlloc;
    stream.zfree = ArenaFree;
    stream.opaque = arena;
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inSize;
    stream.next_out = out;
    stream.avail_out = capacity;
    return stream;
}

} // namespace

int ZlibLevelForOption(uint8_t option)
{
    switch (option) {
    case 1:
        return 9;
    case 2:
        return 1;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

int ZlibWindowBitsForSize(uint32_t inSize)
{
    int bits = 8;
    while (bits < 15 && inSize > (1u << bits))
        ++bits;
    return bits;
}

void ZlibCompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t option)
{
    z_stream stream = MakeStream(in, inSize, out, *outSize);
    if (deflateInit2(&stream, ZlibLevelForOption(option), Z_DEFLATED, ZlibWindowBitsForSize(inSize),
                     kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END)
        *outSize = uint32_t(stream.total_out);
    deflateEnd(&stream);
}

bool ZlibDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    z_stream stream = MakeStream(in, inSize, out, *outSize);
    if (inflateInit(&stream) != Z_OK)
        return false;
    bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END;
    if (ended)
        *outSize = uint32_t(stream.total_out);
    inflateEnd(&stream);
    return ended;
}

} // namespace Tarnvale::Ruzak
