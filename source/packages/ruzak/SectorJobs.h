// How the sector units cut one read or write into jobs for the archive library's worker pool.
#pragma once
#include <algorithm>
#include <cstdint>

#include "system/time/System.h"

namespace Tarnvale::Ruzak {

inline constexpr uint32_t kMaxSectorJobs = 8;
inline constexpr uint32_t kMinSectorsForJobs = 8;

// The workers that a transfer of `sectors` sectors takes besides the calling thread: none below
// 8 sectors, else min(sectors / 4, logical processors per package, 8) jobs in all.
inline uint32_t SectorJobWorkers(uint32_t sectors)
{
    if (sectors < kMinSectorsForJobs)
        return 0;
    return std::min({sectors / 4, std::max(System::GetLogicalProcessorsPerPackage(), 1u), kMaxSectorJobs}) - 1;
}

// The first sector of job `k` of `jobs` over `sectors` sectors: each job gets sectors / jobs
// consecutive sectors, the first sectors % jobs one more.
inline uint32_t SectorJobStart(uint32_t sectors, uint32_t jobs, uint32_t k)
{
    return k * (sectors / jobs) + std::min(k, sectors % jobs);
}

} // namespace Tarnvale::Ruzak
