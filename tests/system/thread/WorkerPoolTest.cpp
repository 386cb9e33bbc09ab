// Worker pool: last-in first-out reuse, growth, busy workers, destruction and a hand-off stress.
#include "system/thread/Mutex.h"
#include "system/thread/ThreadLocalStorage.h"
#include "system/thread/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace Tarnvale;

namespace {

// Exercises the worker pool through its full cycle: Acquire hands out workers, Post gives each one
// a function and an argument, WaitDone waits for that work, and Return makes the workers idle
// again. Increment is the usual piece of work, so an atomic counter shows how many posts really
// ran. Each test owns its pool and gives its workers back before the pool is destroyed.
void Increment(void* counter)
{
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

// Returns only after the work has ended, so the worker can take another post and the counter may
// be a local of the caller.
void RunOn(Worker* worker, std::atomic<int>* counter)
{
    ASSERT_TRUE(worker->Post(Increment, counter));
    worker->WaitDone();
}

} // namespace

TEST(WorkerPoolConcurrency, AcquireTakesIdleWorkersFirstAndCreatesTheRest)
{
    WorkerPool pool;
    Worker* first[1];
    ASSERT_EQ(pool.Acquire(1, first), 1u);
    pool.Return(1, first);
    Worker* three[3];
    // One worker is idle at this point, so the request takes that one first and has to create two
    // more.
    ASSERT_EQ(pool.Acquire(3, three), 3u);
    EXPECT_EQ(three[0], first[0]);
    EXPECT_NE(three[1], first[0]);
    EXPECT_NE(three[2], first[0]);
    EXPECT_NE(three[1], three[2]);
    std::atomic<int> counter{0};
    for (Worker* worker : three)
        RunOn(worker, &counter);
    EXPECT_EQ(counter.load(), 3);
    pool.Return(3, three);
}

TEST(WorkerPoolConcurrency, ReturnedWorkersComeBackLastInFirstOut)
{
    WorkerPool pool;
    Worker* pair[2];
    ASSERT_EQ(pool.Acquire(2, pair), 2u);
    Worker* a = pair[0];
    Worker* b = pair[1];
    pool.Return(2, pair); // A, then B
    Worker* again[2];
    ASSERT_EQ(pool.Acquire(2, again), 2u);
    // The worker returned last, b, comes out first, so the pair arrives in reverse.
    EXPECT_EQ(again[0], b);
    EXPECT_EQ(again[1], a);
    pool.Return(2, again);
}

TEST(WorkerPoolConcurrency, PoolGrowsOnlyToTheLargestRequest)
{
    WorkerPool pool;
    std::set<Worker*> seen;
    // The requests hand out 2 + 8 + 3 + 8 + 1 = 22 workers in all, but since each batch is
    // returned before the next request, only 8 different ones may appear.
    for (uint32_t count : {2u, 8u, 3u, 8u, 1u}) {
        Worker* workers[8];
        ASSERT_EQ(pool.Acquire(count, workers), count);
        seen.insert(workers, workers + count);
        pool.Return(count, workers);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(WorkerPoolConcurrency, PostOnABusyWorkerIsRefusedAndLeavesItsWorkAlone)
{
    WorkerPool pool;
    Worker* worker;
    ASSERT_EQ(pool.Acquire(1, &worker), 1u);
    struct Blocked {
        Event release;
        std::atomic<int> runs{0};
    } blocked;
    ASSERT_TRUE(EventCreate(&blocked.release));
    // Captures nothing, so it converts to the plain function pointer that Post takes; its state
    // comes in through the argument.
    auto wait = [](void* argument) {
        auto* b = static_cast<Blocked*>(argument);
        EventWait(&b->release);
        b->runs.fetch_add(1);
    };
    std::atomic<int> other{0};
    // This work blocks on the event, so the worker is certain to be busy when the second post is
    // tried.
    ASSERT_TRUE(worker->Post(wait, &blocked));
    EXPECT_FALSE(worker->Post(Increment, &other));
    // Has to come before WaitDone, which would otherwise wait for work that is itself waiting for
    // this signal.
    EventSignal(&blocked.release);
    worker->WaitDone();
    EXPECT_EQ(blocked.runs.load(), 1);
    EXPECT_EQ(other.load(), 0);
    // Idle again: the next post is taken.
    RunOn(worker, &other);
    EXPECT_EQ(other.load(), 1);
    pool.Return(1, &worker);
    // Only after WaitDone is the worker finished with the event, which lives on this stack frame.
    EventDestroy(&blocked.release);
}

namespace {

std::atomic<int> g_workerValuesDestroyed{0};

struct WorkerValue {
    ~WorkerValue() { g_workerValuesDestroyed.fetch_add(1); }
};

ThreadLocalSlot g_workerSlot;

void MakeWorkerValue(void*)
{
    ThreadLocalStorage::GetObject<WorkerValue>(&g_workerSlot);
}

} // namespace

TEST(WorkerPoolConcurrency, DestroyingThePoolEndsEveryIdleWorkerThread)
{
    // The inner block below ends the pool's life before the final check, so the count can be read
    // both with the pool alive and after it is gone.
    g_workerValuesDestroyed = 0;
    {
        WorkerPool pool;
        Worker* workers[4];
        ASSERT_EQ(pool.Acquire(4, workers), 4u);
        for (Worker* worker : workers) {
            ASSERT_TRUE(worker->Post(MakeWorkerValue, nullptr));
            worker->WaitDone();
        }
        pool.Return(4, workers);
        // Returning workers must leave their threads running, so no value is destroyed yet.
        EXPECT_EQ(g_workerValuesDestroyed.load(), 0);
    }
    // Each worker's thread-local value is destroyed as its thread ends, before the pool is gone.
    EXPECT_EQ(g_workerValuesDestroyed.load(), 4);
}

TEST(WorkerPoolConcurrency, ThousandCyclesOfSpreadWorkFromSeveralCallers)
{
    WorkerPool pool;
    constexpr int kCallers = 4;
    constexpr int kCycles = 250; // 1,000 acquire-post-wait-return cycles in all
    std::atomic<int> pieces{0};
    std::atomic<int> expected{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                // Caller 0 asks for 1, 2, 3, 4, 1 and so on, while caller 3 starts at 4, so
                // requests of different sizes overlap.
                uint32_t count = static_cast<uint32_t>((cycle + c) % 4 + 1);
                Worker* workers[4];
                uint32_t got = pool.Acquire(count, workers);
                ASSERT_EQ(got, count);
                for (uint32_t i = 0; i < got; ++i)
                    ASSERT_TRUE(workers[i]->Post(Increment, &pieces));
                Increment(&pieces); // the caller's own piece
                // Each worker must be done before it is returned, or the next caller to acquire it
                // could have its post refused.
                for (uint32_t i = 0; i < got; ++i)
                    workers[i]->WaitDone();
                pool.Return(got, workers);
                // Counts the workers plus the caller's own piece. Over 1,000 cycles the requests
                // average 2.5 workers, so both totals come to 3,500.
                expected.fetch_add(static_cast<int>(got) + 1);
            }
        });
    // Joining first makes both totals final before they are compared.
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(pieces.load(), expected.load());
}
