// Locks and events over Windows critical sections and auto-reset events.
#include "system/thread/Mutex.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <new>

namespace Tarnvale {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Mutex::storage), "Mutex storage too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(Mutex), "Mutex storage misaligned");

namespace {

CRITICAL_SECTION* Native(Mutex* mutex)
{
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(mutex->storage));
}

HANDLE NativeEvent(Event* event)
{
    return reinterpret_cast<HANDLE>(event->handle);
}

} // namespace

void MutexInit(Mutex* mutex)
{
    // A short spin before sleeping: most holders keep the lock only for a few instructions.
    InitializeCriticalSectionAndSpinCount(new (mutex->storage) CRITICAL_SECTION, 4000);
}

void MutexEnter(Mutex* mutex)
{
    EnterCriticalSection(Native(mutex));
}

bool MutexTryEnter(Mutex* mutex)
{
    return TryEnterCriticalSection(Native(mutex)) != 0;
}

void MutexLeave(Mutex* mutex)
{
    LeaveCriticalSection(Native(mutex));
}

void MutexDestroy(Mutex* mutex)
{
    DeleteCriticalSection(Native(mutex));
    std::memset(mutex->storage, 0, sizeof(mutex->storage));
}

// The event's handle is the system's event handle itself.
bool EventCreate(Event* event)
{
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (handle == nullptr)
        return false;
    event->handle = reinterpret_cast<EventHandle*>(handle);
    return true;
}

bool EventSignal(Event* event)
{
    return event->handle != nullptr && SetEvent(NativeEvent(event)) != 0;
}

bool EventWait(Event* event)
{
    return event->handle != nullptr && WaitForSingleObject(NativeEvent(event), INFINITE) == WAIT_OBJECT_0;
}

bool EventWaitTimeout(uint32_t milliseconds, Event* event)
{
    // INFINITE is all bits set; a caller's longest finite wait stays finite.
    DWORD wait = milliseconds == INFINITE ? INFINITE - 1 : milliseconds;
    return event->handle != nullptr && WaitForSingleObject(NativeEvent(event), wait) == WAIT_OBJECT_0;
}

void EventDestroy(Event* event)
{
    if (event->handle == nullptr)
        return;
    CloseHandle(NativeEvent(event));
    event->handle = nullptr;
}

} // namespace Tarnvale
