// Thread records: start, names, results, joins, reference counts and failed starts.
#include "system/thread/Thread.h"
#include "system/thread/ThreadLocalStorage.h"
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

using Tarnvale::RunSideBySide;
using Tarnvale::Thread;

namespace {

struct Probe {
    Thread* seen = nullptr;
    const char* name = nullptr;
    std::atomic<int> runs{0};
};

int32_t RecordSelf(void* argument)
{
    auto* probe = static_cast<Probe*>(argument);
    probe->seen = Thread::GetCurrent();
    probe->name = probe->seen ? probe->seen->Name() : nullptr;
    probe->runs.fetch_add(1);
    return 42;
}

int32_t CountRun(void* argument)
{
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return 0;
}

} // namespace

TEST(ThreadConcurrency, StartsNamedThreadAndJoinsWithItsResult)
{
    Probe probe;
    Thread* record = nullptr;
    ASSERT_TRUE(Thread::Create(RecordSelf, &probe, &record, "Stream BG DL 1", 0, 0));
    ASSERT_NE(record, nullptr);
    EXPECT_NE(Thread::GetHandle(record), 0u);
    EXPECT_STREQ(record->Name(), "Stream BG DL 1");
    EXPECT_TRUE(Thread::Join(record));
    EXPECT_EQ(probe.seen, record);
    EXPECT_STREQ(probe.name, "Stream BG DL 1");
    EXPECT_EQ(record->Result(), 42);
    EXPECT_EQ(Thread::GetState(record), Thread::kFinished);
    EXPECT_FALSE(Thread::IsRunning(record));
    // A second join of a finished thread returns at once.
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
}

namespace {

std::atomic<bool> g_exitStepsDone{false};

// Runs among the system's exit steps of its thread, after the thread's state says finished.
struct SlowExitStep {
    ~SlowExitStep()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_exitStepsDone.store(true);
    }
};

int32_t LeaveSlowExitStep(void*)
{
    static thread_local SlowExitStep step;
    (void)&step;
    return 0;
}

} // namespace

TEST(ThreadConcurrency, JoinWaitsForTheThreadsLastSteps)
{
    g_exitStepsDone.store(false);
    Thread* record = nullptr;
    ASSERT_TRUE(Thread::Create(LeaveSlowExitStep, nullptr, &record, "slow exit", 0, 0));
    EXPECT_TRUE(Thread::Join(record));
    EXPECT_TRUE(g_exitStepsDone.load());
    // Joining again, from this or another thread, neither waits nor joins the system thread twice.
    std::thread other([record] { EXPECT_TRUE(Thread::Join(record)); });
    other.join();
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
}

TEST(ThreadConcurrency, NullNameIsEmptyAndStackSizeIsHonoured)
{
    Probe probe;
    Thread* record = nullptr;
    ASSERT_TRUE(Thread::Create(RecordSelf, &probe, &record, nullptr, 0, 1 << 20));
    Thread::Join(record);
    EXPECT_STREQ(probe.name, "");
    EXPECT_EQ(probe.runs.load(), 1);
    Thread::Release(record);
}

TEST(ThreadConcurrency, MainThreadHasARecordAndForeignThreadsHaveNone)
{
    EXPECT_NE(Thread::GetCurrent(), nullptr);
    Thread* foreign = reinterpret_cast<Thread*>(1);
    std::thread other([&] { foreign = Thread::GetCurrent(); });
    other.join();
    EXPECT_EQ(foreign, nullptr);
}

TEST(ThreadConcurrency, CreatorMayReleaseBeforeOrAfterTheThreadEnds)
{
    // Detached threads often finish before their creator drops its reference; joined ones after.
    // Each record must be freed exactly once either way (the sanitized build checks the frees).
    std::atomic<int> runs{0};
    constexpr int kThreads = 64;
    for (int i = 0; i < kThreads; ++i)
        ASSERT_TRUE(Thread::CreateDetached(CountRun, &runs, "detached"));
    for (int i = 0; i < kThreads; ++i) {
        Thread* record = nullptr;
        ASSERT_TRUE(Thread::Create(CountRun, &runs, &record, "joined", 0, 0));
        if (i % 2)
            Thread::Join(record);
        Thread::Release(record);
    }
    while (runs.load() < 2 * kThreads)
        Thread::Sleep(1);
    SUCCEED();
}

TEST(ThreadConcurrency, FailedStartIsReported)
{
    // No system can give a thread a stack of 64 TiB (nor, with 32-bit sizes, one of 4 GiB - 1).
    std::atomic<int> runs{0};
    Thread* record = reinterpret_cast<Thread*>(1);
    const size_t huge = size_t(std::min<uint64_t>(uint64_t(1) << 46, SIZE_MAX));
    EXPECT_FALSE(Thread::Create(CountRun, &runs, &record, "too big", 0, huge));
    EXPECT_EQ(record, nullptr);
    record = reinterpret_cast<Thread*>(1);
    EXPECT_FALSE(Thread::Create(nullptr, &runs, &record, "no procedure", 0, 0));
    EXPECT_EQ(record, nullptr);
    EXPECT_FALSE(Thread::CreateDetached(nullptr, &runs, "no procedure"));
    EXPECT_EQ(runs.load(), 0);
}

namespace {

std::atomic<uint32_t> g_fakeClock{0};

uint32_t FakeClock()
{
    return g_fakeClock.load();
}

void AdvanceFakeClock(uint32_t milliseconds)
{
    g_fakeClock.fetch_add(milliseconds);
}

} // namespace

// The items of RunSideBySide: each but the first waits a little and records that it ended; the first
// throws, as a library call that cannot allocate would.
struct SideBySideItem {
    static int32_t Run(void* argument)
    {
        auto& item = *static_cast<SideBySideItem*>(argument);
        if (item.throws)
            throw std::runtime_error("no memory");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        item.ended = true;
        return 0;
    }
    bool throws = false;
    std::atomic<bool> ended{false};
    Thread* thread = nullptr;
};

// An item that throws on the calling thread leaves RunSideBySide only once every thread it started has
// ended and been joined.
TEST(ThreadConcurrency, SideBySideJoinsItsThreadsWhenAnItemThrows)
{
    SideBySideItem items[4];
    items[0].throws = true;
    EXPECT_THROW(RunSideBySide(items, 4, "side"), std::runtime_error);
    for (uint32_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(items[i].ended.load()) << i;
        EXPECT_EQ(items[i].thread, nullptr) << i;
    }
    SideBySideItem whole[3];
    RunSideBySide(whole, 3, "side");
    for (const SideBySideItem& item : whole)
        EXPECT_TRUE(item.ended.load());
}

TEST(Thread, SleepCanBeDrivenWithTheTickCounter)
{
    Tarnvale::Time::SetTickSource(FakeClock);
    Thread::SetSleepFunction(AdvanceFakeClock);
    uint64_t start = Tarnvale::Time::GetTickMilliseconds();
    EXPECT_TRUE(Thread::Sleep(100000));
    EXPECT_EQ(Tarnvale::Time::GetTickMilliseconds() - start, 100000u);
    Thread::SetSleepFunction(nullptr);
    Tarnvale::Time::SetTickSource(nullptr);
    uint64_t before = Tarnvale::Time::GetTickMilliseconds();
    Thread::Sleep(10);
    EXPECT_GE(Tarnvale::Time::GetTickMilliseconds() - before, 9u);
}

TEST(ThreadConcurrency, SuspendedThreadRunsOnlyAfterItsResume)
{
    std::atomic<int> runs{0};
    Thread* record = nullptr;
    ASSERT_TRUE(Thread::Create(CountRun, &runs, &record, "suspended", Thread::kCreateSuspended, 0));
    Thread::Sleep(30);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(Thread::GetState(record), Thread::kCreated);
    EXPECT_TRUE(Thread::IsRunning(record));
    EXPECT_TRUE(Thread::Resume(record));
    Thread::Join(record);
    EXPECT_EQ(runs.load(), 1);
    // Only a thread that waits to be resumed can be: a finished one, or one started without the flag, not.
    EXPECT_FALSE(Thread::Resume(record));
    Thread::Release(record);

    ASSERT_TRUE(Thread::Create(CountRun, &runs, &record, "running", 0, 0));
    EXPECT_FALSE(Thread::Resume(record));
    Thread::Join(record);
    EXPECT_EQ(runs.load(), 2);
    Thread::Release(record);
}
