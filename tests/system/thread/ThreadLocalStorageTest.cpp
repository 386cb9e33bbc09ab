// Thread-local slots: destructors at the end of both kinds of threads, exactly once, and the
// per-thread objects.
#include "system/thread/Thread.h"
#include "system/thread/ThreadLocalStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

using Tarnvale::Thread;
using Tarnvale::ThreadLocalSlot;
using Tarnvale::ThreadLocalStorage;

namespace {

// Checks thread-local slots by counting destructions. SetBothSlots puts a heap Counted into each
// of two global slots whose callback deletes it, and g_destroyed then tells how many were
// destroyed. The helper runs on a thread from Thread::Create, on a std::thread and on the test's
// own thread, and each is held to a count of two. The tests share the counter and the slots, so a
// test that reads the counter zeroes it first.
std::atomic<int> g_destroyed{0};

struct Counted {
    ~Counted() { g_destroyed.fetch_add(1); }
};

void DestroyCounted(void* value)
{
    delete static_cast<Counted*>(value);
}

ThreadLocalSlot g_first;
ThreadLocalSlot g_second;

void SetBothSlots()
{
    // Several tests call this in one process, so Allocate must also succeed on a slot that is
    // already allocated.
    ASSERT_TRUE(ThreadLocalSlot::Allocate(&g_first, DestroyCounted));
    ASSERT_TRUE(ThreadLocalSlot::Allocate(&g_second, DestroyCounted));
    ThreadLocalSlot::Set(&g_first, new Counted);
    ThreadLocalSlot::Set(&g_second, new Counted);
}

// ASSERT_TRUE can only return from a void function, so the helper stays void and this wrapper
// supplies the result that Thread::Create wants.
int32_t SetBothSlotsProcedure(void*)
{
    SetBothSlots();
    return 0;
}

} // namespace

TEST(ThreadLocalStorageConcurrency, ValuesOfASystemThreadAreDestroyedBeforeJoinReturns)
{
    g_destroyed = 0;
    Thread* record = nullptr;
    ASSERT_TRUE(Thread::Create(SetBothSlotsProcedure, nullptr, &record, "tls", 0, 0));
    Thread::Join(record);
    EXPECT_EQ(g_destroyed.load(), 2);
    // Releasing the record must not destroy the values a second time.
    Thread::Release(record);
    EXPECT_EQ(g_destroyed.load(), 2);
}

TEST(ThreadLocalStorageConcurrency, ValuesOfAForeignThreadAreDestroyedWhenItEnds)
{
    g_destroyed = 0;
    std::thread foreign(SetBothSlots);
    foreign.join();
    EXPECT_EQ(g_destroyed.load(), 2);
}

TEST(ThreadLocalStorageConcurrency, EachThreadSeesItsOwnValue)
{
    ASSERT_TRUE(ThreadLocalSlot::Allocate(&g_first, DestroyCounted));
    auto* mine = new Counted;
    ThreadLocalSlot::Set(&g_first, mine);
    // Starts as the non-null pointer, so the null check below fails if the other thread never
    // stores its reading.
    void* seen = mine;
    std::thread foreign([&] { seen = ThreadLocalSlot::Get(&g_first); });
    foreign.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(ThreadLocalSlot::Get(&g_first), mine);
    // Emptied before the delete; otherwise this thread's slot would keep a dangling pointer for
    // DestroyCounted to delete again.
    ThreadLocalSlot::Set(&g_first, nullptr);
    delete mine;
}

TEST(ThreadLocalStorage, RunDestructorsClearsEachValueSoItIsDestroyedOnce)
{
    g_destroyed = 0;
    SetBothSlots();
    ThreadLocalStorage::RunDestructors();
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(ThreadLocalSlot::Get(&g_first), nullptr);
    EXPECT_EQ(ThreadLocalSlot::Get(&g_second), nullptr);
    // Both slots are null by now, so a second run must leave the count at 2.
    ThreadLocalStorage::RunDestructors();
    EXPECT_EQ(g_destroyed.load(), 2);
}

TEST(ThreadLocalStorage, UnallocatedSlotHoldsNothing)
{
    ThreadLocalSlot slot;
    EXPECT_EQ(ThreadLocalSlot::Get(&slot), nullptr);
    EXPECT_FALSE(ThreadLocalSlot::Set(&slot, &slot));
}

// The child stops at the first refusal, so allocated ends as the index of the refused slot. Slots
// taken earlier only bring the refusal sooner. Exit code 0 also requires that slot 0 still takes a
// value and the refused one does not.
TEST(ThreadLocalStorage, SlotTableRefusesTheSlotPastItsEnd)
{
    // In a child process, so that the exhausted table does not reach other tests.
    EXPECT_EXIT(
        {
            static ThreadLocalSlot slots[ThreadLocalSlot::kMaxSlots + 1];
            int allocated = 0;
            while (allocated <= ThreadLocalSlot::kMaxSlots && ThreadLocalSlot::Allocate(&slots[allocated], nullptr))
                ++allocated;
            bool refused = allocated <= ThreadLocalSlot::kMaxSlots;
            bool others = ThreadLocalSlot::Set(&slots[0], &slots[0]) && !ThreadLocalSlot::Set(&slots[allocated], &slots[0]);
            std::exit(refused && others ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadLocalStorageConcurrency, PerThreadObjectsStartZeroAndAreSeparate)
{
    EXPECT_FALSE(Tarnvale::IsThreadRetryFlagSet());
    Tarnvale::SetThreadRetryFlag(true);
    EXPECT_TRUE(Tarnvale::IsThreadRetryFlagSet());
    Tarnvale::ThreadScratchArena* arena = Tarnvale::GetThreadScratchArena();
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(Tarnvale::GetThreadScratchArena(), arena);
    // Both results start at the value that fails, so the checks pass only if the thread really ran
    // its body.
    bool otherSet = true;
    bool otherArenaSeparate = false;
    std::thread foreign([&] {
        otherSet = Tarnvale::IsThreadRetryFlagSet();
        Tarnvale::ThreadScratchArena* other = Tarnvale::GetThreadScratchArena();
        otherArenaSeparate = other && other != arena;
    });
    foreign.join();
    EXPECT_FALSE(otherSet);
    EXPECT_TRUE(otherArenaSeparate);
    // This thread outlives the test, so its flag is put back for whatever runs on it next.
    Tarnvale::SetThreadRetryFlag(false);
    EXPECT_FALSE(Tarnvale::IsThreadRetryFlagSet());
}
