// The system clocks: the tick count and the system time as a file time.
#include "system/time/Time.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Tarnvale {

namespace TimePlatform {
uint32_t TickMilliseconds();
}

uint32_t TimePlatform::TickMilliseconds()
{
    return GetTickCount();
}

int64_t Time::Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FromFileTime((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

} // namespace Tarnvale
