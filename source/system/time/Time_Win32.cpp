// The system clocks: the tick count and the system time as a file time.
//
// The tick count comes from the performance counter: the system's own tick count moves in steps of
// 10 to 16 ms, too coarse for the waits measured against it.
#include "system/time/Time.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Tarnvale {

namespace TimePlatform {
uint32_t TickMilliseconds();
}

uint32_t TimePlatform::TickMilliseconds()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    LARGE_INTEGER now;
    if (frequency <= 0 || !QueryPerformanceCounter(&now))
        return GetTickCount();
    // In two steps, so that the product cannot overflow for any uptime.
    int64_t seconds = now.QuadPart / frequency;
    int64_t rest = now.QuadPart % frequency;
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(rest * 1000 / frequency));
}

int64_t Time::Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FromFileTime((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

bool Time::ToLocalCalendar(int64_t time, Calendar* calendar)
{
    const uint64_t stamp = ToFileTime(time);
    FILETIME fileTime{static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)};
    SYSTEMTIME universal;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&fileTime, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return false;
    Calendar fields{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0, 0, 0};
    // The day of week and of year from the calendar arithmetic, the fraction from the time itself.
    ToCalendar(FromCalendar(fields), calendar);
    Calendar universalFields;
    ToCalendar(time, &universalFields);
    calendar->nanosecond = universalFields.nanosecond;
    return true;
}

} // namespace Tarnvale
