// Thread records, the thread set and the common body of every thread that the system starts.
#include "system/thread/Thread.h"

#include "system/module/Using.h"
#include "system/thread/Mutex.h"
#include "system/thread/ThreadLocalStorage.h"
#include "system/thread/ThreadPlatform.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

namespace Tarnvale {

namespace {

Mutex g_threadSetLock;
std::set<Thread*>* g_threadSet; // created at the first insertion, deleted with its last record
ThreadLocalSlot g_currentSlot;  // no destructor: the value is the calling thread's record
Thread* g_mainRecord;
std::atomic<Thread::SleepFunction> g_sleep{ThreadPlatform::Sleep};

void InsertRecord(Thread* record)
{
    MutexGuard guard(&g_threadSetLock);
    if (!g_threadSet)
        g_threadSet = new std::set<Thread*>;
    g_threadSet->insert(record);
}

void RemoveRecord(Thread* record)
{
    MutexGuard guard(&g_threadSetLock);
    g_threadSet->erase(record);
    if (g_threadSet->empty()) {
        delete g_threadSet;
        g_threadSet = nullptr;
    }
}

struct Registration {
    Registration()
    {
        Using::BeginUse("Tarnvale::Thread");
        Using::SetShutdownCallback("Tarnvale::Thread", Thread::Shutdown);
        Using::AddDependency("Tarnvale::Thread", "Tarnvale::Memory");
    }
    ~Registration() { Using::EndUse("Tarnvale::Thread"); }
} registration;

} // namespace

void Thread::Initialize()
{
    static const bool initialized = [] {
        MutexInit(&g_threadSetLock);
        ThreadLocalSlot::Allocate(&g_currentSlot, nullptr);
        Thread* record = NewRecord(nullptr, nullptr, nullptr);
        if (!record)
            return false;
        record->handle_ = ThreadPlatform::CurrentHandle();
        record->threadId_ = ThreadPlatform::CurrentThreadId();
        InsertRecord(record);
        ThreadLocalSlot::Set(&g_currentSlot, record);
        record->state_.store(kReleased, std::memory_order_release);
        record->referenceCount_.store(1, std::memory_order_relaxed);
        g_mainRecord = record;
        return true;
    }();
    (void)initialized;
}

// Records come from the runtime heap, zero-filled and sized for the name, so that starting a thread
// never goes through the tagged allocator.
Thread* Thread::NewRecord(ThreadProcedure procedure, void* argument, const char* name)
{
    size_t nameLength = name ? std::strlen(name) : 0;
    void* memory = std::calloc(1, sizeof(Thread) + nameLength + 1);
    if (!memory)
        return nullptr;
    Thread* record = new (memory) Thread;
    record->function_ = procedure;
    record->argument_ = argument;
    if (nameLength)
        std::memcpy(reinterpret_cast<char*>(record + 1), name, nameLength);
    return record;
}

void Thread::FreeRecord(Thread* record)
{
    record->~Thread();
    std::free(record);
}

bool Thread::Create(ThreadProcedure procedure, void* argument, Thread** record, const char* name,
                    uint32_t flags, size_t stackSize)
{
    Initialize();
    *record = nullptr;
    if (!procedure)
        return false;
    Thread* created = NewRecord(procedure, argument, name);
    if (!created)
        return false;
    InsertRecord(created);
    if (!ThreadPlatform::Start(created, stackSize, &created->handle_)) {
        RemoveRecord(created);
        FreeRecord(created);
        return false;
    }
    *record = created;
    if (!(flags & kCreateSuspended))
        Resume(created);
    return true;
}

bool Thread::Resume(Thread* record)
{
    int32_t expected = kCreated;
    if (!record->state_.compare_exchange_strong(expected, kReleased, std::memory_order_acq_rel))
        return false;
    ThreadPlatform::WakeAll(&record->state_);
    return true;
}

bool Thread::CreateDetached(ThreadProcedure procedure, void* argument, const char* name)
{
    Thread* record;
    if (!Create(procedure, argument, &record, name, 0, 0))
        return false;
    Release(record);
    return true;
}

int32_t Thread::Run(Thread* record)
{
    record->threadId_ = ThreadPlatform::CurrentThreadId();
    ThreadLocalSlot::Set(&g_currentSlot, record);
    ThreadPlatform::SetCurrentName(record->Name());
    // The creator releases the thread once it has stored the handle.
    while (record->state_.load(std::memory_order_acquire) == kCreated)
        ThreadPlatform::WaitWhile(&record->state_, kCreated);
    int32_t result = record->function_(record->argument_);
    record->result_ = result;
    ThreadLocalStorage::RunDestructors();
    record->state_.store(kFinished, std::memory_order_release);
    ThreadPlatform::WakeAll(&record->state_);
    ThreadLocalSlot::Set(&g_currentSlot, nullptr);
    Release(record);
    return result;
}

bool Thread::Release(Thread* record)
{
    if (AtomicDecrement(&record->referenceCount_) > 0)
        return true;
    // Only started threads have system resources to give back; the main record has none of ours.
    if (record->function_)
        ThreadPlatform::Reclaim(record->handle_, record->join_.load(std::memory_order_acquire) == kJoined);
    RemoveRecord(record);
    FreeRecord(record);
    return true;
}

bool Thread::Join(Thread* record)
{
    // The main record has no thread of ours to wait for.
    if (!record->function_)
        return record->state_.load(std::memory_order_acquire) == kFinished;
    // The first joiner waits for the system's join; the thread may still run its last steps after
    // its state says finished. Later or concurrent joiners wait for that first join to complete.
    int32_t expected = kNotJoined;
    if (record->join_.compare_exchange_strong(expected, kJoining, std::memory_order_acq_rel)) {
        ThreadPlatform::Wait(record->handle_);
        record->join_.store(kJoined, std::memory_order_release);
        ThreadPlatform::WakeAll(&record->join_);
        return true;
    }
    while (expected != kJoined) {
        ThreadPlatform::WaitWhile(&record->join_, expected);
        expected = record->join_.load(std::memory_order_acquire);
    }
    return true;
}

Thread* Thread::GetCurrent()
{
    Initialize();
    return static_cast<Thread*>(ThreadLocalSlot::Get(&g_currentSlot));
}

bool Thread::Sleep(uint32_t milliseconds)
{
    g_sleep.load(std::memory_order_acquire)(milliseconds);
    return true;
}

void Thread::SetSleepFunction(SleepFunction function)
{
    g_sleep.store(function ? function : ThreadPlatform::Sleep, std::memory_order_release);
}

void Thread::Shutdown()
{
    if (!g_mainRecord)
        return;
    ThreadLocalStorage::RunDestructors();
    if (GetCurrent() == g_mainRecord)
        ThreadLocalSlot::Set(&g_currentSlot, nullptr);
    RemoveRecord(g_mainRecord);
    FreeRecord(g_mainRecord);
    g_mainRecord = nullptr;
}

Thread::State Thread::GetState(const Thread* record)
{
    return static_cast<State>(record->state_.load(std::memory_order_acquire));
}

uintptr_t Thread::GetHandle(const Thread* record)
{
    return record ? record->handle_ : 0;
}

bool Thread::IsRunning(const Thread* record)
{
    return GetState(record) >= kCreated;
}

} // namespace Tarnvale
