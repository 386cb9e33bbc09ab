// Counting semaphores over the system's unnamed semaphore objects.
#include "system/thread/Semaphore.h"

#include <windows.h>

namespace Tarnvale {

namespace {

// Maps each semaphore call onto a kernel semaphore whose handle is kept, cast, in the semaphore's
// single word. The ways to acquire share one wait helper and differ only in the time-out they
// pass: 0, INFINITE or the caller's milliseconds. The system keeps the count and enforces its
// maximum.
HANDLE Native(const Semaphore* semaphore)
{
    return reinterpret_cast<HANDLE>(semaphore->handle);
}

bool Wait(Semaphore* semaphore, DWORD milliseconds)
{
    // A null handle, a time-out and a failed wait all come back as false; callers cannot tell them
    // apart.
    return semaphore->handle && WaitForSingleObject(Native(semaphore), milliseconds) == WAIT_OBJECT_0;
}

} // namespace

bool SemaphoreCreate(Semaphore* semaphore, int32_t initialCount, int32_t maximumCount)
{
    semaphore->handle = nullptr;
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return false;
    HANDLE handle = CreateSemaphoreW(nullptr, initialCount, maximumCount, nullptr);
    if (!handle)
        return false;
    semaphore->handle = reinterpret_cast<SemaphoreHandle*>(handle);
    return true;
}

bool SemaphoreTryAcquire(Semaphore* semaphore)
{
    return Wait(semaphore, 0);
}

bool SemaphoreAcquire(Semaphore* semaphore)
{
    return Wait(semaphore, INFINITE);
}

bool SemaphoreAcquireTimeout(uint32_t milliseconds, Semaphore* semaphore)
{
    // INFINITE is all bits set; a caller's time-out is never taken for it.
    return Wait(semaphore, milliseconds == INFINITE ? INFINITE - 1 : milliseconds);
}

bool SemaphoreRelease(Semaphore* semaphore)
{
    // The system refuses a release that would pass the maximum and leaves the count as it was.
    return semaphore->handle && ReleaseSemaphore(Native(semaphore), 1, nullptr) != FALSE;
}

void SemaphoreClose(Semaphore* semaphore)
{
    if (!semaphore->handle)
        return;
    CloseHandle(Native(semaphore));
    semaphore->handle = nullptr;
}

} // namespace Tarnvale
