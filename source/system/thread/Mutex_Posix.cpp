// Locks and events over pthreads. Events are a mutex, a condition variable on the monotonic clock and
// a signalled flag, which gives the auto-reset behaviour of the system's events.
#include "system/thread/Mutex.h"
#include "system/thread/Atomic.h"
#include "system/thread/MonotonicWait_Posix.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace Tarnvale {

static_assert(sizeof(pthread_mutex_t) <= sizeof(Mutex::storage), "Mutex storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(Mutex), "Mutex storage misaligned");

namespace {

pthread_mutex_t* Native(Mutex* mutex)
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(mutex->storage));
}

} // namespace

void MutexInit(Mutex* mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (mutex->storage) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void MutexEnter(Mutex* mutex)
{
    pthread_mutex_lock(Native(mutex));
}

bool MutexTryEnter(Mutex* mutex)
{
    return pthread_mutex_trylock(Native(mutex)) == 0;
}

void MutexLeave(Mutex* mutex)
{
    pthread_mutex_unlock(Native(mutex));
}

void MutexDestroy(Mutex* mutex)
{
    pthread_mutex_destroy(Native(mutex));
    std::memset(mutex->storage, 0, sizeof(mutex->storage));
}

struct EventHandle {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    std::atomic<bool> signalled; // set under the lock; may be taken without it
};

namespace {

// A waiter whose signal comes within a few microseconds (a worker handing back a short piece of
// work) takes it without going to sleep; only then does it block. The signaller sets the flag inside
// the lock and still wakes and unlocks after it: the waiter takes the lock once before it returns, so
// that an event freed as soon as its wait returns is no longer in the signaller's hands.
bool TakeSignalSpinning(EventHandle* handle)
{
    for (int spin = 0; spin < 400; ++spin) {
        if (handle->signalled.load(std::memory_order_relaxed) &&
            handle->signalled.exchange(false, std::memory_order_acquire)) {
            pthread_mutex_lock(&handle->lock);
            pthread_mutex_unlock(&handle->lock);
            return true;
        }
        CpuRelax();
    }
    return false;
}

} // namespace

bool EventCreate(Event* event)
{
    auto* handle = new EventHandle;
    handle->signalled.store(false, std::memory_order_relaxed);
    if (!ThreadPlatform::InitMonotonicWait(&handle->lock, &handle->wake)) {
        delete handle;
        return false;
    }
    event->handle = handle;
    return true;
}

bool EventSignal(Event* event)
{
    EventHandle* handle = event->handle;
    if (!handle)
        return false;
    pthread_mutex_lock(&handle->lock);
    handle->signalled.store(true, std::memory_order_release);
    pthread_cond_signal(&handle->wake);
    pthread_mutex_unlock(&handle->lock);
    return true;
}

bool EventWait(Event* event)
{
    EventHandle* handle = event->handle;
    if (!handle)
        return false;
    if (TakeSignalSpinning(handle))
        return true;
    pthread_mutex_lock(&handle->lock);
    while (!handle->signalled.exchange(false, std::memory_order_acquire))
        pthread_cond_wait(&handle->wake, &handle->lock);
    pthread_mutex_unlock(&handle->lock);
    return true;
}

bool EventWaitTimeout(uint32_t milliseconds, Event* event)
{
    EventHandle* handle = event->handle;
    if (!handle)
        return false;
    const timespec deadline = ThreadPlatform::MonotonicDeadline(milliseconds);
    pthread_mutex_lock(&handle->lock);
    int waitResult = 0;
    bool signalled;
    while (!(signalled = handle->signalled.exchange(false, std::memory_order_acquire)) && waitResult != ETIMEDOUT)
        waitResult = pthread_cond_timedwait(&handle->wake, &handle->lock, &deadline);
    pthread_mutex_unlock(&handle->lock);
    return signalled;
}

void EventDestroy(Event* event)
{
    EventHandle* handle = event->handle;
    if (!handle)
        return;
    pthread_cond_destroy(&handle->wake);
    pthread_mutex_destroy(&handle->lock);
    delete handle;
    event->handle = nullptr;
}

} // namespace Tarnvale
