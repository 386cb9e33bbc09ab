// The system clocks over clock_gettime.
#include "system/time/Time.h"

#include <ctime>

namespace Tarnvale {

namespace TimePlatform {
uint32_t TickMilliseconds();
}

// The monotonic clock in milliseconds, cut to 32 bits as the system tick count is.
uint32_t TimePlatform::TickMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

int64_t Time::Now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return FromUnix(now.tv_sec, now.tv_nsec);
}

} // namespace Tarnvale
