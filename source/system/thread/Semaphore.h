// Counting semaphores: thin wrappers over the operating system's semaphore objects.
//
// A semaphore holds a count between 0 and its maximum. Each acquisition takes one from the count,
// waiting while it is 0; each release gives one back and wakes one waiter.
#pragma once

#include <cstdint>

namespace Tarnvale {

struct SemaphoreHandle;
// One word holding the semaphore's handle; null until `SemaphoreCreate` succeeded.
struct Semaphore {
    SemaphoreHandle* handle = nullptr;
};

// Creates an unnamed semaphore with the initial count (0 to maximum; maximum at least 1). False, and
// the handle left null, for counts outside that range or when the system refuses.
bool SemaphoreCreate(Semaphore* semaphore, int32_t initialCount, int32_t maximumCount);
// Takes one from the count when it is above 0, without waiting; true when taken.
bool SemaphoreTryAcquire(Semaphore* semaphore);
// Waits without time-out until one could be taken.
bool SemaphoreAcquire(Semaphore* semaphore);
// True when one could be taken within the given milliseconds.
bool SemaphoreAcquireTimeout(uint32_t milliseconds, Semaphore* semaphore);
// Gives one back, waking one waiter. False when the count is already at its maximum (it stays).
bool SemaphoreRelease(Semaphore* semaphore);
// Closes the handle; no thread may be waiting.
void SemaphoreClose(Semaphore* semaphore);

} // namespace Tarnvale
