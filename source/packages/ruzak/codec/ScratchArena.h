// ScratchArena.h - the per-thread 300,000-byte arena that the zlib stages carve their state from.
//
// A compression or decompression call resets the cursor, carves every request that fits and sends
// the others to the heap; resetting the cursor frees everything carved at once. One arena per
// thread, so concurrent calls never share one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale::Ruzak {

class ScratchArena {
public:
    static constexpr size_t kSize = 300000;

    // Starts a new call: everything carved before is free again.
    void Reset() { used_ = 0; }
    // A block of at least `size` bytes, aligned for any object: carved when it is strictly smaller
    // than the space left, else from the heap. Null only when the heap is exhausted.
    void* Allocate(size_t size);
    // Releases a block of Allocate; blocks inside the arena are freed by the next Reset.
    void Free(void* block);

    ScratchArena();
    ~ScratchArena();
    ScratchArena(const ScratchArena&) = delete;
    ScratchArena& operator=(const ScratchArena&) = delete;

private:
    bool Contains(const void* block) const;

    uint8_t* data_;
    size_t used_ = 0;
};

// The calling thread's arena, made on first use and destroyed when the thread ends.
ScratchArena* GetThreadScratchArena();

} // namespace Tarnvale::Ruzak
