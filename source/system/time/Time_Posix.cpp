// The system clocks over clock_gettime.
#include "system/time/Time.h"

#include <ctime>

namespace Tarnvale {

namespace {

// Seconds from 1970-01-01 to 2000-01-01.
constexpr int64_t kUnixSecondsOf2000 = 946684800;

} // namespace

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
    return (static_cast<int64_t>(now.tv_sec) - kUnixSecondsOf2000) * 1000000000 + now.tv_nsec;
}

} // namespace Tarnvale
