// Locks, events, counters and once-only initialisation.
#include "system/thread/Atomic.h"
#include "system/thread/Mutex.h"
#include "system/thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Tarnvale;

namespace {

// Creates the event on construction and destroys it at the end of the scope. A thread that uses
// the event must therefore be joined before the fixture goes out of scope.
struct EventFixture {
    Event event;
    EventFixture() { EXPECT_TRUE(EventCreate(&event)); }
    ~EventFixture() { EventDestroy(&event); }
};

} // namespace

TEST(MutexConcurrency, IsReentrantAndExcludesOtherThreads)
{
    Mutex mutex;
    MutexInit(&mutex);
    MutexEnter(&mutex);
    EXPECT_TRUE(MutexTryEnter(&mutex));
    bool otherEntered = true;
    // The attempt needs another thread, because the owner itself would simply enter again. Joining
    // before the read is what makes the plain bool safe to share.
    std::thread other([&] { otherEntered = MutexTryEnter(&mutex); });
    other.join();
    EXPECT_FALSE(otherEntered);
    MutexLeave(&mutex);
    // The mutex was entered twice, so it takes a second leave before another thread can get in.
    MutexLeave(&mutex);
    std::thread after([&] {
        otherEntered = MutexTryEnter(&mutex);
        // Only the thread that entered may leave, and the mutex must be free before it is
        // destroyed below.
        if (otherEntered)
            MutexLeave(&mutex);
    });
    after.join();
    EXPECT_TRUE(otherEntered);
    MutexDestroy(&mutex);
}

TEST(MutexConcurrency, GuardSerialisesAPlainCounter)
{
    Mutex mutex;
    MutexInit(&mutex);
    // The counter is deliberately not atomic: only the guard keeps increments from being lost, and
    // 8 threads of 10000 must give exactly 80000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                MutexGuard guard(&mutex);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    MutexDestroy(&mutex);
}

TEST(EventConcurrency, SignalBeforeWaitIsKeptForOneWait)
{
    EventFixture f;
    EXPECT_TRUE(EventSignal(&f.event));
    // A timeout of 0 only polls. This wait uses up the stored signal, so the next one fails.
    EXPECT_TRUE(EventWaitTimeout(0, &f.event));
    EXPECT_FALSE(EventWaitTimeout(0, &f.event));
    // Two signals without a wait between them count once.
    EventSignal(&f.event);
    EventSignal(&f.event);
    EXPECT_TRUE(EventWait(&f.event));
    EXPECT_FALSE(EventWaitTimeout(10, &f.event));
}

TEST(EventConcurrency, TimedWaitRunsOutWithoutSignal)
{
    EventFixture f;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(EventWaitTimeout(50, &f.event));
    // Only the lower bound is checked, since a loaded machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(EventConcurrency, SignalFromAnotherThreadWakesTheWaiter)
{
    EventFixture f;
    EventFixture reply;
    std::thread other([&] {
        EventWait(&f.event);
        EventSignal(&reply.event);
    });
    // The signal may come before the other thread starts to wait; the event keeps it, so either
    // order works.
    EventSignal(&f.event);
    EXPECT_TRUE(EventWaitTimeout(10000, &reply.event));
    other.join();
}

TEST(Event, UncreatedEventFailsEveryCall)
{
    Event event;
    EXPECT_FALSE(EventSignal(&event));
    // A wait on an event that was never created has to return false at once and not block.
    EXPECT_FALSE(EventWait(&event));
    EXPECT_FALSE(EventWaitTimeout(0, &event));
    EventDestroy(&event);
}

TEST(AtomicConcurrency, CountersReturnTheNewValue)
{
    AtomicCounter counter{0};
    EXPECT_EQ(AtomicIncrement(&counter), 1);
    EXPECT_EQ(AtomicDecrement(&counter), 0);
    EXPECT_EQ(AtomicDecrement(&counter), -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                AtomicIncrement(&counter);
        });
    for (auto& thread : threads)
        thread.join();
    // The counter stood at -1 before the threads added 80000, hence 79999.
    EXPECT_EQ(counter.load(), 79999);
}

TEST(AtomicConcurrency, CallOnceRunsOnceAndEveryCallerWaitsForIt)
{
    struct Shared {
        OnceFlag flag;
        std::atomic<int> runs{0};
        std::atomic<bool> finished{false};
    } shared;
    auto initialise = [](void* argument) {
        auto* s = static_cast<Shared*>(argument);
        s->runs.fetch_add(1);
        // The pause keeps the first run unfinished while other threads arrive. The finished flag
        // is set only afterwards, so a caller that CallOnce let through early would read false and
        // be counted in sawUnfinished.
        Thread::Sleep(20);
        s->finished.store(true);
    };
    std::atomic<int> sawUnfinished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            CallOnce(&shared.flag, initialise, &shared);
            if (!shared.finished.load())
                sawUnfinished.fetch_add(1);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.runs.load(), 1);
    EXPECT_EQ(sawUnfinished.load(), 0);
    // The flag stays used after the threads are gone, so a later call returns without another run.
    CallOnce(&shared.flag, initialise, &shared);
    EXPECT_EQ(shared.runs.load(), 1);
}
