// Tests of the UI queue: posts in order, sends from the UI thread and from others, and the quit
// request behind the calls queued before it.
#include "engine/base/UIQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(UIQueueConcurrency, PostsFromAnotherThreadRunInOrderOnTheUIThread)
{
    UIQueue queue;
    std::vector<int> seen;
    std::atomic<bool> wrongThread{false};
    const std::thread::id ui = std::this_thread::get_id();
    std::thread poster([&] {
        // The index is copied into each call because the calls run after the loop has ended.
        for (int i = 0; i < 1000; ++i)
            queue.Post([&, i] {
                wrongThread = wrongThread || std::this_thread::get_id() != ui;
                seen.push_back(i);
            });
    });
    // Once the poster has ended all 1000 calls are queued, so a single pump must run them all.
    poster.join();
    EXPECT_EQ(queue.Pump(), 1000u);
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_FALSE(wrongThread);
}

TEST(UIQueueConcurrency, ASendWaitsForTheUIThreadAndRunsAtOnceOnIt)
{
    UIQueue queue;
    int order = 0;
    int fromUI = -1;
    queue.Send([&] { fromUI = order++; }); // the UI thread itself: no queue, no wait
    EXPECT_EQ(fromUI, 0);
    EXPECT_EQ(queue.Pump(), 0u);

    std::atomic<bool> returned{false};
    int fromWorker = -1;
    std::thread sender([&] {
        queue.Send([&] { fromWorker = order++; });
        returned = true;
    });
    // The wait ends when the worker's send is queued but leaves it there: the pump below still
    // counts it.
    ASSERT_TRUE(queue.WaitForCall(5s));
    // Gives a send that does not wait the time to set the flag and be caught.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned) << "a send returned before the UI thread ran it";
    EXPECT_EQ(queue.Pump(), 1u);
    // The worker sets the flag only after its send returns, which can be later than the pump, so
    // the flag is read after the join.
    sender.join();
    EXPECT_TRUE(returned);
    // The UI thread's own send took 0, so the worker's gets 1.
    EXPECT_EQ(fromWorker, 1);
}

TEST(UIQueueConcurrency, QuitEndsTheLoopAfterTheCallsQueuedBeforeIt)
{
    UIQueue queue;
    std::vector<int> seen;
    queue.Post([&] { seen.push_back(1); });
    queue.Post([&] { seen.push_back(2); });
    queue.PostQuit();
    queue.Post([&] { seen.push_back(3); });

    // A prompt serving the queue leaves the quit request for the loop.
    EXPECT_EQ(queue.Pump(), 2u);
    // The quit request still stands in front of the third call, so nothing runs and the request
    // itself is not counted.
    EXPECT_EQ(queue.Pump(), 0u);
    bool quit = false;
    // Pumping as the loop does takes the quit request and stops there: the third call has still
    // not run.
    queue.Pump(true, &quit);
    EXPECT_TRUE(quit);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // What was posted after the quit waits for a later pump.
    EXPECT_EQ(queue.Pump(), 1u);
    EXPECT_EQ(seen.back(), 3);
}

TEST(UIQueueConcurrency, ASendBehindAQuitStillRunsInAPrompt)
{
    UIQueue queue;
    queue.PostQuit();
    std::atomic<bool> ran{false};
    std::thread sender([&] { queue.Send([&] { ran = true; }); });
    // Unlike the post behind a quit above, the send is served here, and the request stays for the
    // loop's pump below.
    EXPECT_TRUE(queue.PumpUntil([&] { return ran.load(); }, 5s)) << "the send was not served";
    sender.join();
    bool quit = false;
    queue.Pump(true, &quit);
    EXPECT_TRUE(quit);
}

} // namespace

TEST(UIQueueConcurrency, TheWakeUpFollowsEveryQueuedEntryAndCallsAlreadyWaiting)
{
    UIQueue queue;
    queue.Post([] {});
    std::atomic<int> wakeUps{0};
    queue.SetWakeUp([&] { ++wakeUps; });
    EXPECT_EQ(wakeUps, 1) << "a call queued before the hook is told at once";
    std::thread sender([&] { queue.Send([] {}); });
    // The hook's second call shows that the send is queued, so the pump finds both entries.
    while (wakeUps < 2)
        std::this_thread::yield();
    EXPECT_EQ(queue.Pump(), 2u);
    sender.join();
    queue.PostQuit();
    // One for the waiting post, one for the send and one for the quit request make 3.
    EXPECT_EQ(wakeUps, 3);
    // An empty function removes the hook, so the next post leaves the count at 3.
    queue.SetWakeUp({});
    queue.Post([] {});
    EXPECT_EQ(wakeUps, 3);
}
