// Thread-local slots whose destructors run when a thread ends, and the per-thread objects built on
// them.
//
// A slot's value is destroyed at the end of every thread that stored one: by the start routine on
// threads that the system started (before the thread counts as finished), by the system's own
// thread-exit hook on threads that it did not start, and on the main thread by `Thread::Shutdown`.
// A value is cleared before its destructor runs, so it is destroyed exactly once.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnvale {

// A static slot needs no set-up: it is allocated on first use and stays allocated for the life of
// the process.
struct ThreadLocalSlot {
    std::atomic<uint32_t> index{0}; // the system's key, bit-inverted: 0 means not allocated yet
    void (*destructor)(void* value) = nullptr;

    static constexpr int kMaxSlots = 128;

    // Allocates the slot unless it already is; false when the system or the slot table is out of room.
    static bool Allocate(ThreadLocalSlot* slot, void (*destructor)(void*));
    // The calling thread's value; null for a slot that is not allocated.
    static void* Get(ThreadLocalSlot* slot);
    // Stores the calling thread's value; false for a slot that is not allocated.
    static bool Set(ThreadLocalSlot* slot, void* value);
};

class ThreadLocalStorage {
public:
    // Destroys and clears the calling thread's values of every slot that has a destructor.
    static void RunDestructors();
    // Nothing to stop on this platform: values of threads that the system did not start are destroyed
    // by the system's thread-exit hook.
    static void Shutdown() {}

    // The calling thread's object of type T in `slot`, created value-initialised on the thread's first
    // request and deleted when the thread ends. Null when the slot cannot be allocated.
    template <class T>
    static T* GetObject(ThreadLocalSlot* slot)
    {
        if (void* value = ThreadLocalSlot::Get(slot))
            return static_cast<T*>(value);
        if (!ThreadLocalSlot::Allocate(slot, [](void* value) { delete static_cast<T*>(value); }))
            return nullptr;
        T* object = new T();
        ThreadLocalSlot::Set(slot, object);
        return object;
    }
};

// Set by the archive library while it retries a failed read; tells the core file unit to read the
// disk file directly. Null only when no slot can be had.
uint8_t* GetThreadRetryFlag();
void SetThreadRetryFlag(bool set);
bool IsThreadRetryFlagSet();

// The calling thread's bump area for the compression library's allocations.
struct ThreadScratchArena {
    static constexpr uint32_t kSize = 300000;
    uint8_t bytes[kSize];
    uint32_t cursor;
};
ThreadScratchArena* GetThreadScratchArena();

} // namespace Tarnvale
