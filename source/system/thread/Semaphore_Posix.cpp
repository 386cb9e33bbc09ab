// Counting semaphores over a pthread mutex and a condition variable on the monotonic clock, so that
// a timed wait is not disturbed when the wall clock is set.
#include "system/thread/Semaphore.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace Tarnvale {

struct SemaphoreHandle {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    int32_t count;
    int32_t maximum;
};

namespace {

timespec DeadlineAfter(uint32_t milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Takes one under the lock, waiting until `deadline` (null: without time-out).
bool Acquire(SemaphoreHandle* handle, const timespec* deadline)
{
    if (!handle)
        return false;
    pthread_mutex_lock(&handle->lock);
    int waitResult = 0;
    while (handle->count == 0 && waitResult != ETIMEDOUT)
        waitResult = deadline ? pthread_cond_timedwait(&handle->wake, &handle->lock, deadline)
                              : pthread_cond_wait(&handle->wake, &handle->lock);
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
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int condResult = pthread_cond_init(&handle->wake, &attributes);
    pthread_condattr_destroy(&attributes);
    if (condResult != 0) {
        delete handle;
        return false;
    }
    if (pthread_mutex_init(&handle->lock, nullptr) != 0) {
        pthread_cond_destroy(&handle->wake);
        delete handle;
        return false;
    }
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
    const timespec deadline = DeadlineAfter(milliseconds);
    return Acquire(semaphore->handle, &deadline);
}

bool SemaphoreRelease(Semaphore* semaphore)
{
    SemaphoreHandle* handle = semaphore->handle;
    if (!handle)
        return false;
    pthread_mutex_lock(&handle->lock);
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
