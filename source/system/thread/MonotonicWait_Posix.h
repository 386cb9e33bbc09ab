// The pthread pieces that the POSIX events and semaphores share: a condition variable on the
// monotonic clock, so that timed waits are not disturbed when the wall clock is set, and deadlines on
// that clock. Internal to source/system/thread, for its _Posix files.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

namespace Tarnvale::ThreadPlatform {

// Initialises the lock and a condition variable that waits on the monotonic clock; false (and
// nothing left to destroy) when the system refuses either.
inline bool InitMonotonicWait(pthread_mutex_t* lock, pthread_cond_t* wake)
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int condResult = pthread_cond_init(wake, &attributes);
    pthread_condattr_destroy(&attributes);
    if (condResult != 0)
        return false;
    if (pthread_mutex_init(lock, nullptr) != 0) {
        pthread_cond_destroy(wake);
        return false;
    }
    return true;
}

// The monotonic time `milliseconds` from now.
inline timespec MonotonicDeadline(uint32_t milliseconds)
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

} // namespace Tarnvale::ThreadPlatform
