// A persistent queue of jobs served by parked worker threads.
//
// Callers post jobs in batches and wait for a batch as a whole. Workers start on demand up to the
// queue's limit and stay; an idle worker looks for new jobs for a few microseconds before it parks,
// so a stream of batches keeps the workers busy without a wake per job. A caller that waits for its
// batch leaves its jobs to the workers while any of them is free, so that the thread feeding the
// queue is not held up by work the pool can do; when every worker is busy (or none could be
// started) it runs the batch's untaken jobs itself, so a queue without workers still completes
// every batch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace Tarnvale {

class Thread;

class JobQueue {
public:
    using Function = void (*)(void* argument);

    // The jobs posted together; lives on the caller's stack until `Wait` has returned.
    class Batch {
    public:
        Batch() = default;
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        friend class JobQueue;
        std::atomic<uint32_t> pending_{0}; // changed under the queue's lock
    };

    // At most `workerLimit` worker threads (0 serves every batch on the waiting threads).
    explicit JobQueue(uint32_t workerLimit);
    // Stops the workers and waits for their threads to end. No batch may be pending.
    ~JobQueue();

    // Queues function(argument) as one job of the batch.
    void Post(Batch* batch, Function function, void* argument);
    // Returns once every job of the batch has run; runs the batch's untaken jobs itself while no
    // worker is free.
    void Wait(Batch* batch);

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

private:
    struct Job {
        Batch* batch;
        Function function;
        void* argument;
    };

    static int32_t WorkerLoop(void* queue);
    // Takes the next job of `batch` (any batch for null); false when there is none. Under the lock.
    bool Take(Batch* batch, Job* job);
    // Counts one job of its batch as done and wakes the batch's waiter after its last. Under the lock.
    void Complete(const Job& job);
    // Spins briefly, without the lock, for the condition to hold; true when it did.
    template <class Condition>
    static bool SpinFor(Condition condition);

    const uint32_t workerLimit_;
    std::mutex lock_;
    std::condition_variable work_; // jobs were queued, or the queue stops
    std::condition_variable done_; // a batch completed
    std::deque<Job> jobs_;
    std::atomic<uint32_t> queued_{0}; // jobs_.size(), for spinning without the lock
    std::vector<Thread*> workers_;
    uint32_t idle_ = 0;   // workers looking for work or parked
    uint32_t parked_ = 0; // of those, the ones waiting for a wake
    bool stopping_ = false;
};

} // namespace Tarnvale
