// Thread-local slots: the slot table, destructors at thread end, and the per-thread objects.
#include "system/thread/ThreadLocalStorage.h"

#include "system/module/Using.h"
#include "system/thread/Mutex.h"
#include "system/thread/ThreadPlatform.h"

namespace Tarnvale {

namespace {

// Keeps a table of allocated thread-local slots, so that a thread's values can be destroyed by
// walking it. Allocation is serialised by one lock and publishes its results through atomics,
// which lets lookups and the destructor walk run without locking. The retry flag and scratch arena
// are per-thread objects created on demand through slots of their own. The lock is a
// function-local static, so it is initialised on first use, even when that happens during another
// unit's static initialisation.
Mutex* TlsLock()
{
    static Mutex lock;
    static const bool initialized = (MutexInit(&lock), true);
    (void)initialized;
    return &lock;
}

// Slots are appended under the TLS lock and never removed, so readers need only the count.
ThreadLocalSlot* g_slots[ThreadLocalSlot::kMaxSlots];
std::atomic<int> g_slotCount{0};

struct Registration {
    Registration()
    {
        Using::BeginUse("Tarnvale::ThreadLocalStorage");
        Using::SetShutdownCallback("Tarnvale::ThreadLocalStorage", ThreadLocalStorage::Shutdown);
        Using::AddDependency("Tarnvale::ThreadLocalStorage", "Tarnvale::Thread");
        Using::AddDependency("Tarnvale::ThreadLocalStorage", "Tarnvale::Memory");
    }
    ~Registration() { Using::EndUse("Tarnvale::ThreadLocalStorage"); }
} registration;

ThreadLocalSlot g_retryFlagSlot;
ThreadLocalSlot g_scratchArenaSlot;

} // namespace

bool ThreadLocalSlot::Allocate(ThreadLocalSlot* slot, void (*destructor)(void*))
{
    if (slot->index.load(std::memory_order_acquire))
        return true;
    MutexGuard guard(TlsLock());
    // Another thread may have allocated the slot between the first test and taking the lock;
    // without this second test the slot would get two keys and two table entries.
    if (slot->index.load(std::memory_order_relaxed))
        return true;
    int count = g_slotCount.load(std::memory_order_relaxed);
    // Tested before a key is created, so a full table leaves no key behind.
    if (count == kMaxSlots)
        return false;
    uint32_t key;
    if (!ThreadPlatform::KeyCreate(destructor, &key))
        return false;
    slot->destructor = destructor;
    // Inverting keeps 0 free to mean unallocated: key 0 is stored as 0xFFFFFFFF. The destructor is
    // written first, so whoever sees the index also sees it.
    slot->index.store(~key, std::memory_order_release);
    g_slots[count] = slot;
    // Raised after the entry is filled, so a walk that reads the new count finds a valid pointer
    // there.
    g_slotCount.store(count + 1, std::memory_order_release);
    return true;
}

void* ThreadLocalSlot::Get(ThreadLocalSlot* slot)
{
    uint32_t index = slot->index.load(std::memory_order_acquire);
    return index ? ThreadPlatform::KeyGet(~index) : nullptr;
}

bool ThreadLocalSlot::Set(ThreadLocalSlot* slot, void* value)
{
    uint32_t index = slot->index.load(std::memory_order_acquire);
    return index && ThreadPlatform::KeySet(~index, value);
}

void ThreadLocalStorage::RunDestructors()
{
    int count = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        ThreadLocalSlot* slot = g_slots[i];
        if (!slot->destructor)
            continue;
        uint32_t key = ~slot->index.load(std::memory_order_acquire);
        void* value = ThreadPlatform::KeyGet(key);
        if (!value)
            continue;
        // Cleared first, so the system's exit hook finds null and does not destroy the value
        // again.
        ThreadPlatform::KeySet(key, nullptr);
        slot->destructor(value);
    }
}

uint8_t* GetThreadRetryFlag()
{
    return ThreadLocalStorage::GetObject<uint8_t>(&g_retryFlagSlot);
}

void SetThreadRetryFlag(bool set)
{
    if (uint8_t* flag = GetThreadRetryFlag())
        *flag = set ? 1 : 0;
}

bool IsThreadRetryFlagSet()
{
    // Reads the slot directly instead of creating a flag: a thread that never set one simply gets
    // false.
    uint8_t* flag = static_cast<uint8_t*>(ThreadLocalSlot::Get(&g_retryFlagSlot));
    return flag && *flag;
}

ThreadScratchArena* GetThreadScratchArena()
{
    // A new arena starts zeroed, with its cursor at 0; later calls on the same thread return the
    // same arena with the cursor where it was left.
    return ThreadLocalStorage::GetObject<ThreadScratchArena>(&g_scratchArenaSlot);
}

} // namespace Tarnvale
