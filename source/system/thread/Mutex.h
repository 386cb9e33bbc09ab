// Locks and events: thin wrappers over the operating system's primitives.
//
// A `Mutex` is re-entrant: the thread that holds it may enter it again and must leave it as often.
// An `Event` is auto-reset: one wait consumes one signal.
#pragma once

#include <cstdint>

namespace Tarnvale {

// Room for the platform's lock, kept opaque so that no operating-system header reaches callers.
struct Mutex {
    alignas(16) unsigned char storage[64];
};

void MutexInit(Mutex* mutex);
void MutexEnter(Mutex* mutex);
// Enters the mutex when no other thread holds it; true when entered.
bool MutexTryEnter(Mutex* mutex);
void MutexLeave(Mutex* mutex);
// Deletes the lock and zeroes its storage; the mutex may be initialised again afterwards.
void MutexDestroy(Mutex* mutex);

// Leaves a held mutex at scope exit.
class MutexGuard {
public:
    explicit MutexGuard(Mutex* mutex) : mutex_(mutex) { MutexEnter(mutex_); }
    ~MutexGuard() { MutexLeave(mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex* mutex_;
};

struct EventHandle;
// One word holding the event's handle; null until `EventCreate` succeeded.
struct Event {
    EventHandle* handle = nullptr;
};

// Creates an auto-reset event, not signalled. False (and the handle left null) when the system refuses.
bool EventCreate(Event* event);
// Wakes one waiter, or leaves the event signalled until the next wait.
bool EventSignal(Event* event);
// Waits without time-out.
bool EventWait(Event* event);
// True when the event was signalled within the given milliseconds.
bool EventWaitTimeout(uint32_t milliseconds, Event* event);
void EventDestroy(Event* event);

} // namespace Tarnvale
