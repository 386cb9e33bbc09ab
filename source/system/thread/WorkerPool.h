// A pool of parked worker threads that lets one request spread its work over several processors.
//
// The pool only lends and takes back workers; how many a request takes and how its work is cut is the
// caller's decision. A caller acquires workers, posts one piece to each, runs a piece itself, waits for
// each worker and returns them. Workers are created on demand, parked on an event while idle and lent
// again last in, first out. Every lent worker must be returned before the pool is destroyed.
#pragma once

#include "system/thread/Mutex.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tarnvale {

class Thread;

class Worker {
public:
    using Function = void (*)(void* argument);

    // A started worker, waiting for work; null when its thread or events cannot be had.
    static Worker* Create();
    // Stops the thread and waits until it has ended. The worker must be idle.
    ~Worker();

    // Runs function(argument) on the worker. False, and nothing changed, while a previous function has
    // not finished.
    bool Post(Function function, void* argument);
    // Waits without time-out until the posted function has finished.
    void WaitDone();

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

private:
    Worker() = default;
    static int32_t Loop(void* worker);

    Thread* thread_ = nullptr;
    Event start_;
    Event done_;
    std::atomic<Function> function_{nullptr};
    std::atomic<void*> argument_{nullptr};
};

class WorkerPool {
public:
    WorkerPool();
    // Stops every idle worker and waits for their threads to end.
    ~WorkerPool();

    // Fills workers[0..count) with the most recently returned idle workers, then with new ones. Returns
    // how many places were filled, from the front: fewer than `count` only when the system refuses new
    // threads (the remaining places are null and the caller does that work itself).
    uint32_t Acquire(uint32_t count, Worker** workers);
    // Takes the workers back in array order; null places are skipped.
    void Return(uint32_t count, Worker* const* workers);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    Mutex lock_;
    std::vector<Worker*> idle_; // a stack: the back is the most recently returned
};

} // namespace Tarnvale
