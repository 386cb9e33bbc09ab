// Worker threads parked on an auto-reset start event, and the pool that lends them out.
#include "system/thread/WorkerPool.h"

#include "system/thread/Thread.h"

namespace Tarnvale {

Worker* Worker::Create()
{
    auto* worker = new Worker;
    if (!EventCreate(&worker->start_) || !EventCreate(&worker->done_) ||
        !Thread::Create(Loop, worker, &worker->thread_, "", 0, 0)) {
        // No thread runs: the destructor only closes the events that were made.
        delete worker;
        return nullptr;
    }
    return worker;
}

Worker::~Worker()
{
    if (thread_) {
        // A start without a function tells the loop to end.
        function_.store(nullptr, std::memory_order_release);
        EventSignal(&start_);
        Thread::Join(thread_);
        Thread::Release(thread_);
    }
    EventDestroy(&start_);
    EventDestroy(&done_);
}

bool Worker::Post(Function function, void* argument)
{
    Function idle = nullptr;
    if (!function || !function_.compare_exchange_strong(idle, function, std::memory_order_acq_rel))
        return false;
    argument_.store(argument, std::memory_order_relaxed);
    EventSignal(&start_);
    return true;
}

void Worker::WaitDone()
{
    EventWait(&done_);
}

int32_t Worker::Loop(void* self)
{
    auto* worker = static_cast<Worker*>(self);
    for (;;) {
        EventWait(&worker->start_);
        Function function = worker->function_.load(std::memory_order_acquire);
        if (!function)
            return 0;
        function(worker->argument_.load(std::memory_order_relaxed));
        worker->argument_.store(nullptr, std::memory_order_relaxed);
        worker->function_.store(nullptr, std::memory_order_release);
        EventSignal(&worker->done_);
    }
}

WorkerPool::WorkerPool()
{
    MutexInit(&lock_);
}

WorkerPool::~WorkerPool()
{
    for (Worker* worker : idle_)
        delete worker;
    idle_.clear();
    MutexDestroy(&lock_);
}

uint32_t WorkerPool::Acquire(uint32_t count, Worker** workers)
{
    uint32_t filled = 0;
    {
        MutexGuard guard(&lock_);
        for (; filled < count && !idle_.empty(); ++filled) {
            workers[filled] = idle_.back();
            idle_.pop_back();
        }
    }
    // New threads start outside the lock, so other callers get their idle workers meanwhile. Once the
    // system refuses one, the caller does the rest of the work itself.
    for (; filled < count; ++filled) {
        workers[filled] = Worker::Create();
        if (!workers[filled])
            break;
    }
    for (uint32_t i = filled; i < count; ++i)
        workers[i] = nullptr;
    return filled;
}

void WorkerPool::Return(uint32_t count, Worker* const* workers)
{
    MutexGuard guard(&lock_);
    for (uint32_t i = 0; i < count; ++i) {
        if (workers[i])
            idle_.push_back(workers[i]);
    }
}

} // namespace Tarnvale
