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
    // The cast keeps the low 32 bits, so 4294967300 ms comes out as 4; GetTickMilliseconds takes
    // such a drop as a wrap and adds 2^32.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

int64_t Time::Now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // FromUnix moves the count from the 1970 epoch to 2000.
    return FromUnix(now.tv_sec, now.tv_nsec);
}

bool Time::ToLocalCalendar(int64_t time, Calendar* calendar)
{
    int64_t seconds;
    int32_t nanoseconds;
    ToUnix(time, &seconds, &nanoseconds);
    const std::time_t stamp = static_cast<std::time_t>(seconds);
    std::tm local{};
    // On failure the caller's calendar stays unwritten.
    if (localtime_r(&stamp, &local) == nullptr)
        return false;
    // tm counts years from 1900 and months from 0: 100 and 0 mean January 2000.
    calendar->year = local.tm_year + 1900;
    calendar->month = local.tm_mon + 1;
    calendar->day = local.tm_mday;
    calendar->hour = local.tm_hour;
    calendar->minute = local.tm_min;
    calendar->second = local.tm_sec;
    // tm holds no fraction, so it comes from ToUnix, never negative.
    calendar->nanosecond = nanoseconds;
    calendar->dayOfWeek = local.tm_wday;
    calendar->dayOfYear = local.tm_yday;
    return true;
}

} // namespace Tarnvale
