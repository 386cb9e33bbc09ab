// The operating-system side of the thread layer, implemented by the platform's twins. Internal to
// source/system/thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Tarnvale {
class Thread;
}

namespace Tarnvale::ThreadPlatform {

// Starts a thread that runs `Thread::Run(record)`; stores its handle. False when the system refuses.
bool Start(Thread* record, size_t stackSize, uintptr_t* handle);
// Waits until the thread has ended: its start routine returned and the system's own exit steps ran.
// Called at most once per started thread, never by the thread itself.
void Wait(uintptr_t handle);
// Gives the system's resources of a finished (or finishing) thread back; called once per started
// thread, by whoever drops its last reference. `waited` tells that `Wait` already ran for it.
void Reclaim(uintptr_t handle, bool waited);
uintptr_t CurrentHandle();
uint32_t CurrentThreadId();
void SetCurrentName(const char* name);
void Sleep(uint32_t milliseconds);

// Blocks while `*state` holds `value`; whoever changes a state that may be waited on calls WakeAll
// after the change. The runtime's own atomic waits are not used: not every runtime's are reliable.
void WaitWhile(const std::atomic<int32_t>* state, int32_t value);
void WakeAll(std::atomic<int32_t>* state);

// Thread-local keys; `destructor` (or null) runs at the end of threads that the system did not start.
bool KeyCreate(void (*destructor)(void*), uint32_t* key);
void KeyDelete(uint32_t key);
void* KeyGet(uint32_t key);
bool KeySet(uint32_t key, void* value);

} // namespace Tarnvale::ThreadPlatform
