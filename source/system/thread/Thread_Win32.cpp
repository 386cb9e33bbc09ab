// The thread layer over Windows threads. Thread-local keys are fiber-local storage: its callbacks run
// the destructors at the end of every thread, also of threads the library did not start.
#include "system/thread/Thread.h"
#include "system/thread/ThreadPlatform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <process.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

namespace Tarnvale::ThreadPlatform {

static_assert(sizeof(HANDLE) <= sizeof(uintptr_t), "a thread handle must fit a handle");

namespace {

unsigned __stdcall StartRoutine(void* record)
{
    return static_cast<unsigned>(Thread::Run(static_cast<Thread*>(record)));
}

// The system calls a fiber-local callback with the value alone, in its own calling convention; one
// small trampoline per key slot finds the key's destructor.
constexpr int kMaxKeys = 128;
std::atomic<void (*)(void*)> g_destructors[kMaxKeys];
std::atomic<DWORD> g_keyOfSlot[kMaxKeys];
std::atomic<bool> g_slotUsed[kMaxKeys];

template <int Slot>
void WINAPI Trampoline(void* value)
{
    if (value == nullptr)
        return;
    if (void (*destructor)(void*) = g_destructors[Slot].load(std::memory_order_acquire))
        destructor(value);
}

template <int... Slots>
constexpr PFLS_CALLBACK_FUNCTION MakeTrampoline(int slot, std::integer_sequence<int, Slots...>)
{
    PFLS_CALLBACK_FUNCTION table[] = {Trampoline<Slots>...};
    return table[slot];
}

PFLS_CALLBACK_FUNCTION TrampolineOf(int slot)
{
    return MakeTrampoline(slot, std::make_integer_sequence<int, kMaxKeys>{});
}

} // namespace

bool Start(Thread* record, size_t stackSize, uintptr_t* handle)
{
    // A stack the system call cannot be told of is refused, never silently made smaller.
    if (stackSize > UINT_MAX)
        return false;
    uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), StartRoutine, record,
                                      stackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (thread == 0)
        return false;
    *handle = thread;
    return true;
}

void Wait(uintptr_t handle)
{
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
}

void Reclaim(uintptr_t handle, bool)
{
    // Closing the handle never waits: the thread itself ends on its own, a moment later at most.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

uintptr_t CurrentHandle()
{
    // A pseudo-handle would name whichever thread uses it; the id names this thread for good.
    return static_cast<uintptr_t>(GetCurrentThreadId());
}

uint32_t CurrentThreadId()
{
    return GetCurrentThreadId();
}

void SetCurrentName(const char* name)
{
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set == nullptr || name == nullptr || name[0] == '\0')
        return;
    int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (length <= 0)
        return;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), length);
    set(GetCurrentThread(), wide.c_str());
}

void Sleep(uint32_t milliseconds)
{
    ::Sleep(milliseconds);
}

namespace {

// One lock and condition for every thread state: a waiter checks the state under the lock, and a
// waker takes the lock after the change, so no wake is lost between the check and the sleep.
SRWLOCK g_stateLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_stateChanged = CONDITION_VARIABLE_INIT;

} // namespace

void WaitWhile(const std::atomic<int32_t>* state, int32_t value)
{
    if (state->load(std::memory_order_acquire) != value)
        return;
    AcquireSRWLockExclusive(&g_stateLock);
    while (state->load(std::memory_order_acquire) == value)
        SleepConditionVariableSRW(&g_stateChanged, &g_stateLock, INFINITE, 0);
    ReleaseSRWLockExclusive(&g_stateLock);
}

void WakeAll(std::atomic<int32_t>*)
{
    AcquireSRWLockExclusive(&g_stateLock);
    ReleaseSRWLockExclusive(&g_stateLock);
    WakeAllConditionVariable(&g_stateChanged);
}

bool KeyCreate(void (*destructor)(void*), uint32_t* key)
{
    for (int slot = 0; slot < kMaxKeys; ++slot) {
        bool expected = false;
        if (!g_slotUsed[slot].compare_exchange_strong(expected, true))
            continue;
        g_destructors[slot].store(destructor, std::memory_order_release);
        DWORD index = FlsAlloc(destructor != nullptr ? TrampolineOf(slot) : nullptr);
        if (index == FLS_OUT_OF_INDEXES) {
            g_destructors[slot].store(nullptr);
            g_slotUsed[slot].store(false);
            return false;
        }
        g_keyOfSlot[slot].store(index, std::memory_order_release);
        *key = index;
        return true;
    }
    return false;
}

void KeyDelete(uint32_t key)
{
    // FlsFree runs the callback for every thread's value; the slot stays taken until then.
    FlsFree(key);
    for (int slot = 0; slot < kMaxKeys; ++slot) {
        if (g_slotUsed[slot].load() && g_keyOfSlot[slot].load() == key) {
            g_destructors[slot].store(nullptr);
            g_slotUsed[slot].store(false);
            break;
        }
    }
}

void* KeyGet(uint32_t key)
{
    return FlsGetValue(key);
}

bool KeySet(uint32_t key, void* value)
{
    return FlsSetValue(key, value) != 0;
}

} // namespace Tarnvale::ThreadPlatform
