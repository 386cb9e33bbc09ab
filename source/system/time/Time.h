// The system's time type and its conversions, and the one monotonic millisecond counter.
//
// A time is a signed 64-bit count of nanoseconds since 2000-01-01 00:00:00 UTC. The minimum and maximum
// values stand for "before" and "after" the representable range (about 1707 to 2292): conversions
// saturate there instead of failing or wrapping.
#pragma once

#include <cstdint>

namespace Tarnvale {

class Time {
public:
    static constexpr int64_t kMin = INT64_MIN;
    static constexpr int64_t kMax = INT64_MAX;

    struct Calendar {
        int32_t year;
        int32_t month;      // 1-12
        int32_t day;        // 1-31
        int32_t hour;
        int32_t minute;
        int32_t second;
        int32_t nanosecond; // 0-999,999,999
        int32_t dayOfWeek;  // 0 = Sunday
        int32_t dayOfYear;  // 0-based, January 1 = 0
    };

    // A file time counts 100 ns since 1601-01-01 UTC.
    static int64_t FromFileTime(uint64_t fileTime);
    // Rounds down (toward the past) to whole 100 ns.
    static uint64_t ToFileTime(int64_t time);

    static int64_t Now();

    // Seconds and nanoseconds since 1970-01-01 UTC, as POSIX clocks and file stamps count them.
    // `FromUnix` saturates; `ToUnix` gives a nanosecond part of 0-999,999,999.
    static int64_t FromUnix(int64_t seconds, int64_t nanoseconds);
    static void ToUnix(int64_t time, int64_t* seconds, int32_t* nanoseconds);

    static void ToCalendar(int64_t time, Calendar* calendar);
    // The same in the system's local time zone; false when the system cannot convert the time.
    static bool ToLocalCalendar(int64_t time, Calendar* calendar);
    // Uses year to nanosecond; the day of week and day of year are ignored. Fields past their ranges
    // carry over (month 13 is January of the next year). Saturates at kMin and kMax.
    static int64_t FromCalendar(const Calendar& calendar);

    // Milliseconds since the system started, extended past the 32-bit wrap of the system's tick count.
    // Safe from every thread; every time-out and duration of the system uses this counter.
    static uint64_t GetTickMilliseconds();
    static uint32_t GetTickSeconds() { return static_cast<uint32_t>(GetTickMilliseconds() / 1000); }
    static uint64_t GetTickMicroseconds() { return GetTickMilliseconds() * 1000; }
    // The same counter as an out-of-line function, for callers that keep its address.
    static uint64_t GetTickMillisecondsThunk();

    // Replaces the system's 32-bit tick source (null restores it) and restarts the extension. For tests.
    using TickSource = uint32_t (*)();
    static void SetTickSource(TickSource source);
};

} // namespace Tarnvale
