// Tests of the progress tracker: nested ranges, the thousandth threshold and scopes.
#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace {

class ProgressTrackerTest : public TarnvaleTest::EngineFixture {};

} // namespace

TEST_F(ProgressTrackerTest, NestedRangesMapALocalFractionOntoTheBar)
{
    ProgressTracker& tracker = ProgressTracker::Get();
    tracker.Enter(0.01f, 0.97f);
    tracker.Enter(0.5f, 0.25f);
    shell_->ClearCalls();
    tracker.Set(1.0f);
    ASSERT_EQ(Progress().size(), 1u);
    EXPECT_NEAR(Progress()[0], 0.7375 + 0.001, 1e-6);
    tracker.Leave();
    tracker.Leave();
    EXPECT_EQ(tracker.GetDepth(), 1u);
    // The whole bar is never left.
    tracker.Leave();
    EXPECT_EQ(tracker.GetDepth(), 1u);
}

TEST_F(ProgressTrackerTest, OnlyForwardStepsOfAThousandthReachTheShell)
{
    ProgressTracker& tracker = ProgressTracker::Get();
    struct Case {
        float set;
        bool passed;
        double shown;
    };
    const Case cases[] = {
        {0.0005f, false, 0},   // below the step from 0
        {0.5f, true, 0.501},   // shown with the lead of a thousandth
        {0.5005f, false, 0},   // less than a thousandth beyond the last value
        {0.2f, false, 0},      // backwards
        {0.5015f, true, 0.5025},
        {1.0f, true, 1.0},     // the lead never passes the end
    };
    for (const Case& c : cases) {
        shell_->ClearCalls();
        tracker.Set(c.set);
        const std::vector<double> shown = Progress();
        ASSERT_EQ(shown.size(), c.passed ? 1u : 0u) << c.set;
        if (c.passed) {
            EXPECT_NEAR(shown[0], c.shown, 1e-6) << c.set;
        }
    }
    // A reset forgets the last value.
    tracker.Reset();
    shell_->ClearCalls();
    tracker.Set(0.002f);
    EXPECT_EQ(Progress().size(), 1u);
}

TEST_F(ProgressTrackerTest, EnteringReportsTheRangeStartWhenItIsAhead)
{
    ProgressTracker& tracker = ProgressTracker::Get();
    tracker.Enter(0.0f, 0.01f); // at 0: nothing to report
    EXPECT_TRUE(Progress().empty());
    tracker.Leave();
    tracker.Enter(0.01f, 0.97f);
    ASSERT_EQ(Progress().size(), 1u);
    EXPECT_NEAR(Progress()[0], 0.011, 1e-6);
    tracker.Leave();
}

TEST_F(ProgressTrackerTest, AScopeLeavesItsRangeOnAnEarlyReturnAndOnlyOnce)
{
    ProgressTracker& tracker = ProgressTracker::Get();
    auto work = [&](bool early) {
        ProgressScope scope(0.25f, 0.5f);
        EXPECT_EQ(tracker.GetDepth(), 2u);
        if (early)
            return;
        scope.Leave();
        EXPECT_EQ(tracker.GetDepth(), 1u);
        tracker.Enter(0.0f, 1.0f); // a range of the caller's that the scope's end must not pop
    };
    work(true);
    EXPECT_EQ(tracker.GetDepth(), 1u);
    work(false);
    EXPECT_EQ(tracker.GetDepth(), 2u);
}
