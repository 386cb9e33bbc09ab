// Zlib.cpp - one-shot zlib compression and decompression over the per-thread scratch arena.
#include "packages/ruzak/codec/Zlib.h"

#include "packages/ruzak/codec/ScratchArena.h"

#include <zlib.h>

namespace Tarnvale::Ruzak {

namespace {

constexpr int kMemoryLevel = 8;

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size)
{
    uint64_t bytes = uint64_t(items) * size;
    if (bytes > SIZE_MAX)
        return Z_NULL;
    return static_cast<ScratchArena*>(opaque)->Allocate(size_t(bytes));
}

void ArenaFree(voidpf opaque, voidpf block)
{
    static_cast<ScratchArena*>(opaque)->Free(block);
}

z_stream MakeStream(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t capacity)
{
    ScratchArena* arena = GetThreadScratchArena();
    arena->Reset();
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
