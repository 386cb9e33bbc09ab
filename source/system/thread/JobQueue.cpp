// The job queue: a locked queue of jobs, workers that spin briefly before they park, and waiters
// that help with their own batch.
#include "system/thread/JobQueue.h"

#include "system/thread/Thread.h"

#include <chrono>
#include <thread>

namespace Tarnvale {

namespace {

// About as long as a sector-sized decode: a worker that finishes one piece of a stream usually finds
// the next one queued within it.
constexpr auto kSpinTime = std::chrono::microseconds(50);

} // namespace

template <class Condition>
bool JobQueue::SpinFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    do {
        for (int i = 0; i < 64; ++i) {
            if (condition())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return condition();
}

JobQueue::JobQueue(uint32_t workerLimit) : workerLimit_(workerLimit)
{
}

JobQueue::~JobQueue()
{
    std::vector<Thread*> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        workers.swap(workers_);
    }
    work_.notify_all();
    for (Thread* worker : workers) {
        Thread::Join(worker);
        Thread::Release(worker);
    }
}

void JobQueue::Post(Batch* batch, Function function, void* argument)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        batch->pending_.fetch_add(1, std::memory_order_relaxed);
        jobs_.push_back({batch, function, argument});
        queued_.store(uint32_t(jobs_.size()), std::memory_order_release);
        // A worker that still looks for work takes the job without a wake: only the jobs beyond what
        // those take wake a parked one (a signal to a waiter that is waking already can hold this
        // thread until it runs).
        wake = parked_ > 0 && jobs_.size() > idle_ - parked_;
        // A new worker only when every one is busy: the queue grows to the load it sees.
        if (jobs_.size() > idle_ && workers_.size() < workerLimit_) {
            Thread* worker = nullptr;
            if (Thread::Create(WorkerLoop, this, &worker, "Ruzak jobs", 0, 0)) {
                workers_.push_back(worker);
                ++idle_;
            }
        }
    }
    if (wake)
        work_.notify_one();

}

bool JobQueue::Take(Batch* batch, Job* job)
{
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if (batch != nullptr && it->batch != batch)
            continue;
        *job = *it;
        jobs_.erase(it);
        queued_.store(uint32_t(jobs_.size()), std::memory_order_release);
        return true;
    }
    return false;
}

void JobQueue::Complete(const Job& job)
{
    if (job.batch->pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        done_.notify_all();
}

void JobQueue::Wait(Batch* batch)
{
    std::unique_lock<std::mutex> guard(lock_);
    while (batch->pending_.load(std::memory_order_acquire) > 0) {
        Job job;
        // A worker that is free takes the job within moments, and this thread goes back to feeding
        // the queue; only when none is (every worker busy, or none could be started) is the job
        // run here, where the batch would otherwise wait for a worker to finish another one.
        if (idle_ == 0 && Take(batch, &job)) {
            guard.unlock();
            job.function(job.argument);
            guard.lock();
            Complete(job);
            continue;
        }
        // The batch's jobs run on workers, or are about to: most end within moments.
        guard.unlock();
        const bool finished = SpinFor([&] { return batch->pending_.load(std::memory_order_acquire) == 0; });
        guard.lock();
        if (!finished)
            done_.wait(guard, [&] { return batch->pending_.load(std::memory_order_acquire) == 0; });
    }
    // Leaving with the lock taken once after the last completion: the worker that completed the batch
    // has let go of it before the caller's stack frame goes.
}

int32_t JobQueue::WorkerLoop(void* self)
{
    auto* queue = static_cast<JobQueue*>(self);
    std::unique_lock<std::mutex> guard(queue->lock_);
    for (;;) {
        Job job;
        if (queue->Take(nullptr, &job)) {
            --queue->idle_;
            guard.unlock();
            job.function(job.argument);
            guard.lock();
            queue->Complete(job);
            ++queue->idle_;
            continue;
        }
        if (queue->stopping_)
            return 0;
        guard.unlock();
        const bool found = SpinFor([&] { return queue->queued_.load(std::memory_order_acquire) > 0; });
        guard.lock();
        if (!found && queue->jobs_.empty() && !queue->stopping_) {
            ++queue->parked_;
            queue->work_.wait(guard);
            --queue->parked_;
        }
    }
}

} // namespace Tarnvale
