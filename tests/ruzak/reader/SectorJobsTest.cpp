// How a sector transfer is cut into jobs for the worker pool.
#include <gtest/gtest.h>

#include "packages/ruzak/SectorJobs.h"
#include "system/time/System.h"

namespace Tarnvale::Ruzak {
namespace {

// Pins how many pool workers a transfer asks for beside the calling thread, min(sectors / 4,
// processors, 8) - 1 from eight sectors up, and where each job starts.
TEST(SectorJobsTest, OneJobBelowEightSectorsElseAQuarterCappedByProcessorsAndEight)
{
    const struct {
        uint32_t sectors;
        uint32_t processors;
        // 31 sectors on 64 processors make 31 / 4 = 7 jobs, hence 6 workers.
        uint32_t workers;
    } cases[] = {
        {7, 16, 0}, {8, 2, 1}, {8, 16, 1}, {64, 16, 7}, {64, 1, 0}, {31, 64, 6}, {1000, 7, 6}, {0, 8, 0}, {12, 3, 2},
    };
    for (const auto& c : cases) {
        System::OverrideLogicalProcessorsPerPackage(c.processors);
        EXPECT_EQ(SectorJobWorkers(c.sectors), c.workers) << c.sectors << " sectors, P = " << c.processors;
    }
    System::OverrideLogicalProcessorsPerPackage(0);
    // 10 sectors over 3 jobs: 4, 3, 3.
    EXPECT_EQ(SectorJobStart(10, 3, 0), 0u);
    EXPECT_EQ(SectorJobStart(10, 3, 1), 4u);
    EXPECT_EQ(SectorJobStart(10, 3, 2), 7u);
    // An index equal to the job count gives the total, which ends the last job.
    EXPECT_EQ(SectorJobStart(10, 3, 3), 10u);
}

} // namespace
} // namespace Tarnvale::Ruzak
