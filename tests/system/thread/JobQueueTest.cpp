// Job queue: batches posted from several threads while its workers look for work, park and wake.
#include "system/thread/JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Tarnvale;

namespace {

void Increment(void* counter)
{
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

} // namespace

// Posters pause now and then past the workers' spin, so that batches meet workers that look for work,
// workers that park, and workers woken as they park; every batch completes (a lost wake would leave a
// caller waiting for good) and runs each of its jobs once.
TEST(JobQueueConcurrency, EveryBatchCompletesWhetherItsWorkersLookForWorkOrAreParked)
{
    JobQueue queue(3);
    constexpr int kPosters = 4;
    constexpr int kBatches = 400;
    std::atomic<int> ran{0};
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (int batch = 0; batch < kBatches; ++batch) {
                JobQueue::Batch jobs;
                const int count = 1 + (batch + poster) % 5;
                for (int job = 0; job < count; ++job)
                    queue.Post(&jobs, Increment, &ran);
                posted.fetch_add(count);
                queue.Wait(&jobs);
                if (batch % 7 == poster)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_EQ(ran.load(), posted.load());
}
