// The thread layer over pthreads.
#include "system/thread/Thread.h"
#include "system/thread/ThreadPlatform.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace Tarnvale::ThreadPlatform {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "pthread_t must fit a handle");
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "pthread_key_t must fit a key");

namespace {

void* StartRoutine(void* record)
{
    Thread::Run(static_cast<Thread*>(record));
    return nullptr;
}

pthread_t ToNative(uintptr_t handle)
{
    pthread_t thread;
    std::memcpy(&thread, &handle, sizeof(thread));
    return thread;
}

} // namespace

bool Start(Thread* record, size_t stackSize, uintptr_t* handle)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    if (stackSize) {
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        size_t size = stackSize < minimum ? minimum : stackSize;
        pthread_attr_setstacksize(&attributes, size);
    }
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, StartRoutine, record);
    pthread_attr_destroy(&attributes);
    if (result != 0)
        return false;
    *handle = 0;
    std::memcpy(handle, &thread, sizeof(thread));
    return true;
}

void Wait(uintptr_t handle)
{
    pthread_join(ToNative(handle), nullptr);
}

void Reclaim(uintptr_t handle, bool waited)
{
    // A joined thread has nothing left to give back. The thread that drops its own last reference
    // cannot join itself; it detaches, and the system frees it when it returns a moment later.
    // Anyone else joins, which waits only for that return.
    if (waited)
        return;
    pthread_t thread = ToNative(handle);
    if (pthread_equal(thread, pthread_self()))
        pthread_detach(thread);
    else
        pthread_join(thread, nullptr);
}

uintptr_t CurrentHandle()
{
    uintptr_t handle = 0;
    pthread_t self = pthread_self();
    std::memcpy(&handle, &self, sizeof(self));
    return handle;
}

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(gettid());
}

void SetCurrentName(const char* name)
{
    // The system keeps 15 bytes of a name. Keep the end, not the beginning: the end of a long thread
    // name is usually what tells threads apart.
    size_t length = std::strlen(name);
    if (length == 0)
        return;
    const char* tail = length > 15 ? name + length - 15 : name;
    pthread_setname_np(pthread_self(), tail);
}

void Sleep(uint32_t milliseconds)
{
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// The C++ runtime's atomic waits: futexes on this host.
void WaitWhile(const std::atomic<int32_t>* state, int32_t value)
{
    while (state->load(std::memory_order_acquire) == value)
        state->wait(value, std::memory_order_acquire);
}

void WakeAll(std::atomic<int32_t>* state)
{
    state->notify_all();
}

bool KeyCreate(void (*destructor)(void*), uint32_t* key)
{
    pthread_key_t native;
    if (pthread_key_create(&native, destructor) != 0)
        return false;
    *key = static_cast<uint32_t>(native);
    return true;
}

void KeyDelete(uint32_t key)
{
    pthread_key_delete(static_cast<pthread_key_t>(key));
}

void* KeyGet(uint32_t key)
{
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

bool KeySet(uint32_t key, void* value)
{
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

} // namespace Tarnvale::ThreadPlatform
