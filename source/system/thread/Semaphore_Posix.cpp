// Counting semaphores over a pthread mutex and a condition variable on the monotonic clock, so that
// a timed wait is not disturbed when the wall clock is set.
#include "system/thread/Semaphore.h"
#include "system/thread/MonotonicWait_Posix.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace Tarnvale {

// Builds a counting semaphore from a count guarded by a mutex and a condition variable that
// waiters sleep on. Blocking and timed acquisition share one helper and differ only in whether
// they pass it a deadline; release raises the count and signals. Once the handle is published, the
// count is read and changed only under the lock, which keeps it between 0 and the maximum.
struct SemaphoreHandle {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    int32_t count;
    int32_t maximum;
};

namespace {

// Takes one under the lock, waiting until `deadline` (null: without time-out).
bool Acquire(SemaphoreHandle* handle, const timespec* deadline)
{
    if (!handle)
        return false;
    pthread_mutex_lock(&handle->lock);
    int waitResult = 0;
    // A wake-up is only a hint: another thread may take the unit first, or the wait may return for
    // no reason, so the count is tested again each time. The deadline is an absolute time, so
    // repeated waits do not extend it.
    while (handle->count == 0 && waitResult != ETIMEDOUT)
        waitResult = deadline ? pthread_cond_timedwait(&handle->wake, &handle->lock, deadline)
                              : pthread_cond_wait(&handle->wake, &handle->lock);
    // The count decides, not the wait's result: a unit released just as the wait timed out is
    // still taken.
    const bool taken = handle->count > 0;
    if (taken)
        --handle->count;
    pthread_mutex_unlock(&handle->lock);
    return taken;
}

} // namespace

bool SemaphoreCreate(Semaphore* semaphore, int32_t initialCount, int32_t maximumCount)
{
    semaphore->handle = nullptr;
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return false;
    auto* handle = new SemaphoreHandle;
    handle->count = initialCount;
    handle->maximum = maximumCount;
    if (!ThreadPlatform::InitMonotonicWait(&handle->lock, &handle->wake)) {
        delete handle;
        return false;
    }
    // Stored only once the lock and condition are ready, so a failed creation leaves the handle
    // null.
    semaphore->handle = handle;
    return true;
}

bool SemaphoreTryAcquire(Semaphore* semaphore)
{
    SemaphoreHandle* handle = semaphore->handle;
    if (!handle)
        return false;
    pthread_mutex_lock(&handle->lock);
    const bool taken = handle->count > 0;
    if (taken)
        --handle->count;
    pthread_mutex_unlock(&handle->lock);
    return taken;
}

bool SemaphoreAcquire(Semaphore* semaphore)
{
    return Acquire(semaphore->handle, nullptr);
}

bool SemaphoreAcquireTimeout(uint32_t milliseconds, Semaphore* semaphore)
{
    const timespec deadline = ThreadPlatform::MonotonicDeadline(milliseconds);
    return Acquire(semaphore->handle, &deadline);
}

bool SemaphoreRelease(Semaphore* semaphore)
{
    SemaphoreHandle* handle = semaphore->handle;
    if (!handle)
        return false;
    pthread_mutex_lock(&handle->lock);
    // With a maximum of 2, a count of 1 becomes 2 and signals; a count of 2 stays and gives false.
    const bool released = handle->count < handle->maximum;
    if (released) {
        ++handle->count;
        pthread_cond_signal(&handle->wake);
    }
    pthread_mutex_unlock(&handle->lock);
    return released;
}

void SemaphoreClose(Semaphore* semaphore)
{
    SemaphoreHandle* handle = semaphore->handle;
    if (!handle)
        return;
    pthread_cond_destroy(&handle->wake);
    pthread_mutex_destroy(&handle->lock);
    delete handle;
    semaphore->handle = nullptr;
}

} // namespace Tarnvale
