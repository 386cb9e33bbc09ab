// Threads that the system starts: named, reference-counted records kept in one process-wide set.
//
// A record is freed when both its creator and the thread itself have released it, whichever comes
// last. Every thread that the system starts destroys its thread-local values before it counts as
// finished, so a joiner sees them gone.
#pragma once

#include "system/thread/Atomic.h"

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

using ThreadProcedure = int32_t (*)(void* argument);

class Thread {
public:
    enum State : int32_t { kCreated = 0, kReleased = 1, kFinished = -1 };
    // Flags of `Create`.
    enum Flag : uint32_t { kCreateSuspended = 0x1 };

    // Sets up the thread layer on first use: the current-thread slot and the record of the calling
    // thread, which counts as the main thread. Every other entry point calls it.
    static void Initialize();

    // Starts procedure(argument) on a new thread named `name` (null is empty) with the given stack
    // size (0 for the default). With `kCreateSuspended` the thread waits in state `kCreated` until
    // `Resume`; a suspended thread must be resumed before it is joined. On success `*record` holds the
    // new record, of which the caller owns one reference and must release it. When the thread cannot
    // be started, `*record` is null and the result false.
    static bool Create(ThreadProcedure procedure, void* argument, Thread** record, const char* name,
                       uint32_t flags, size_t stackSize);
    // As `Create` with the default stack, then releases the creator's reference at once.
    static bool CreateDetached(ThreadProcedure procedure, void* argument, const char* name);

    // Lets a thread created suspended run its procedure. False when it was not waiting to be resumed.
    static bool Resume(Thread* record);

    // Drops one reference; the last one frees the record. Always true.
    static bool Release(Thread* record);
    // Waits without time-out until the thread has ended: its procedure, its thread-local destructors
    // and the system's own exit steps have run. Never called by the thread itself. False only for the
    // main record, which has no thread to wait for.
    static bool Join(Thread* record);

    // The calling thread's record; null for a thread that the system did not start (the main thread,
    // the one that initialised the layer, has one).
    static Thread* GetCurrent();
    static bool Sleep(uint32_t milliseconds);
    // Replaces what `Sleep` does (null restores the system's sleep), so that tests can drive time-outs
    // and retries together with `Time::SetTickSource`.
    using SleepFunction = void (*)(uint32_t milliseconds);
    static void SetSleepFunction(SleepFunction function);

    // Runs the main thread's thread-local destructors and frees its record.
    static void Shutdown();

    static State GetState(const Thread* record);
    static uintptr_t GetHandle(const Thread* record);
    // True while the thread has not finished.
    static bool IsRunning(const Thread* record);

    const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
    int32_t Result() const { return result_; }

    // Body of every system-started thread; called by the platform's start routine.
    static int32_t Run(Thread* record);

private:
    static Thread* NewRecord(ThreadProcedure procedure, void* argument, const char* name);
    static void FreeRecord(Thread* record);

    uintptr_t handle_ = 0;
    uint32_t threadId_ = 0;
    void* argument_ = nullptr;
    ThreadProcedure function_ = nullptr;
    std::atomic<int32_t> state_{kCreated};
    AtomicCounter referenceCount_{2};
    int32_t result_ = 0;
    // Whether the system's join ran: a started thread is joined at most once.
    enum JoinState : int32_t { kNotJoined, kJoining, kJoined };
    std::atomic<int32_t> join_{kNotJoined};
    // The NUL-terminated name follows the record in the same allocation.
};

// Runs Item::Run(&items[i]) for each of the count items, the first on the calling thread and each
// other on a thread of its own named name (on the calling thread, after the first, where none can be
// started); returns once every one has run. An item keeps its thread in a member `Thread* thread`.
// Every thread started is joined before it returns, also when an item run on the calling thread
// throws (a library call that cannot allocate): no thread outlives the items it works on.
template <class Item>
void RunSideBySide(Item* items, uint32_t count, const char* name)
{
    for (uint32_t i = 1; i < count; ++i)
        if (!Thread::Create(Item::Run, &items[i], &items[i].thread, name, 0, 0))
            items[i].thread = nullptr;
    struct Joined {
        Item* items;
        uint32_t count;
        ~Joined()
        {
            for (uint32_t i = 1; i < count; ++i) {
                if (items[i].thread == nullptr)
                    continue;
                Thread::Join(items[i].thread);
                Thread::Release(items[i].thread);
                items[i].thread = nullptr;
            }
        }
    } joined{items, count};
    Item::Run(&items[0]);
    for (uint32_t i = 1; i < count; ++i)
        if (items[i].thread == nullptr)
            Item::Run(&items[i]);
}

} // namespace Tarnvale
