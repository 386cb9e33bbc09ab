// Counting semaphores: counts and their maximum, waking one waiter per release, timed waits.
#include "system/thread/Semaphore.h"
#include "system/thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

using namespace Tarnvale;

namespace {

// Shared by the test and its waiting threads; the count shows how many have got past the
// semaphore.
struct Waiters {
    Semaphore semaphore;
    std::atomic<int> woken{0};
};

int32_t WaitOnce(void* argument)
{
    auto* waiters = static_cast<Waiters*>(argument);
    SemaphoreAcquire(&waiters->semaphore);
    waiters->woken.fetch_add(1);
    return 0;
}

} // namespace

TEST(Semaphore, CountsUpToItsMaximumAndRefusesBadCounts)
{
    Semaphore semaphore;
    // Starts at 1 with a maximum of 2. The calls below take the count to 0, are refused, raise it
    // to 1 and 2, are refused at the maximum, and bring it back to 0.
    ASSERT_TRUE(SemaphoreCreate(&semaphore, 1, 2));
    EXPECT_TRUE(SemaphoreTryAcquire(&semaphore));
    EXPECT_FALSE(SemaphoreTryAcquire(&semaphore));
    EXPECT_TRUE(SemaphoreRelease(&semaphore));
    EXPECT_TRUE(SemaphoreRelease(&semaphore));
    EXPECT_FALSE(SemaphoreRelease(&semaphore)); // at its maximum
    EXPECT_TRUE(SemaphoreAcquireTimeout(0, &semaphore));
    EXPECT_TRUE(SemaphoreAcquire(&semaphore));
    EXPECT_FALSE(SemaphoreTryAcquire(&semaphore));
    SemaphoreClose(&semaphore);
    EXPECT_EQ(semaphore.handle, nullptr);

    // A closed or never created semaphore fails every call.
    EXPECT_FALSE(SemaphoreTryAcquire(&semaphore));
    EXPECT_FALSE(SemaphoreAcquire(&semaphore));
    EXPECT_FALSE(SemaphoreRelease(&semaphore));
    SemaphoreClose(&semaphore);

    // Each pair is an initial count and a maximum: a maximum of 0, a negative start, and a start
    // above the maximum. Each must leave the handle null.
    const int32_t bad[][2] = {{0, 0}, {-1, 1}, {3, 2}};
    for (const auto& counts : bad) {
        EXPECT_FALSE(SemaphoreCreate(&semaphore, counts[0], counts[1])) << counts[0] << "/" << counts[1];
        EXPECT_EQ(semaphore.handle, nullptr);
    }
}

TEST(SemaphoreConcurrency, EachReleaseWakesOneWaiterAndATimedWaitExpires)
{
    Waiters waiters;
    ASSERT_TRUE(SemaphoreCreate(&waiters.semaphore, 0, 8));
    // The count is 0 and no thread has started yet, so this wait can only run out.
    EXPECT_FALSE(SemaphoreAcquireTimeout(20, &waiters.semaphore));

    Thread* threads[3];
    for (Thread*& thread : threads)
        ASSERT_TRUE(Thread::Create(WaitOnce, &waiters, &thread, "waiter", 0, 0));
    for (int released = 1; released <= 3; ++released) {
        ASSERT_TRUE(SemaphoreRelease(&waiters.semaphore));
        while (waiters.woken.load() < released)
            Thread::Sleep(1);
        // The loop above returns as soon as one waiter is through; the extra pause gives a second
        // one, woken wrongly, time to show up in the count.
        Thread::Sleep(10);
        EXPECT_EQ(waiters.woken.load(), released);
    }
    for (Thread* thread : threads) {
        // The threads use the local waiters object, so they must have ended before it is closed
        // and destroyed.
        Thread::Join(thread);
        Thread::Release(thread);
    }
    // Three releases were used up by three waiters, so no count may be left over.
    EXPECT_FALSE(SemaphoreTryAcquire(&waiters.semaphore));
    SemaphoreClose(&waiters.semaphore);
}
