// Time conversions in plain integer arithmetic (the proleptic Gregorian calendar, UTC), and the
// extension of the 32-bit system tick count to 64 bits.
#include "system/time/Time.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace Tarnvale {

namespace TimePlatform {
// The system tick count in milliseconds, 32 bits wide like the system's own.
uint32_t TickMilliseconds();
}

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
// 1601-01-01 to 2000-01-01 in file-time units (100 ns).
constexpr int64_t kFileTimeOf2000 = 125911584000000000;
// Days from 1970-01-01 to 2000-01-01, the offset between the civil-day arithmetic and `Time`.
constexpr int64_t kDaysFrom1970To2000 = 10957;

// a * b + c for b > 0, saturated at kMin and kMax (the ends of int64_t), without a wider type.
int64_t MultiplyAdd(int64_t a, int64_t b, int64_t c)
{
    // Fold c into a so that |c| < b, then give a and c the same sign: the product alone then
    // overflows exactly when the result does.
    if (__builtin_add_overflow(a, c / b, &a))
        return c < 0 ? Time::kMin : Time::kMax;
    c %= b;
    if (a < 0 && c > 0) {
        a += 1;
        c -= b;
    } else if (a > 0 && c < 0) {
        a -= 1;
        c += b;
    }
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return a < 0 ? Time::kMin : Time::kMax;
    int64_t sum;
    if (__builtin_add_overflow(product, c, &sum))
        return c < 0 ? Time::kMin : Time::kMax;
    return sum;
}

int64_t FloorDivide(int64_t value, int64_t divisor)
{
    int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

bool IsLeapYear(int64_t year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// Days since 1970-01-01 of a civil date, and back (month 1-12), in eras of 400 years.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2;
    int64_t era = FloorDivide(year, 400);
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int32_t* month, int32_t* day)
{
    days += 719468;
    int64_t era = FloorDivide(days, 146097);
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int32_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int32_t>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

// The runtime library's generator is seeded once before the program's entry with the calendar time,
// so that every run draws other numbers from `rand`.
struct SeedRuntimeRandom {
    SeedRuntimeRandom() { std::srand(static_cast<unsigned>(std::time(nullptr))); }
} g_seedRuntimeRandom;

constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

std::atomic<Time::TickSource> g_tickSource{TimePlatform::TickMilliseconds};
// The last extended tick value handed out: its high half counts the wraps seen.
std::atomic<uint64_t> g_lastTick{0};

} // namespace

int64_t Time::FromFileTime(uint64_t fileTime)
{
    if (fileTime < static_cast<uint64_t>(kFileTimeOf2000))
        return MultiplyAdd(-static_cast<int64_t>(static_cast<uint64_t>(kFileTimeOf2000) - fileTime), 100, 0);
    uint64_t since2000 = fileTime - static_cast<uint64_t>(kFileTimeOf2000);
    return since2000 > static_cast<uint64_t>(Time::kMax) ? Time::kMax
                                                          : MultiplyAdd(static_cast<int64_t>(since2000), 100, 0);
}

uint64_t Time::ToFileTime(int64_t time)
{
    // Every time lies after 1601, so the sum is never negative.
    return static_cast<uint64_t>(FloorDivide(time, 100) + kFileTimeOf2000);
}

int64_t Time::FromUnix(int64_t seconds, int64_t nanoseconds)
{
    int64_t since2000;
    if (__builtin_add_overflow(seconds, nanoseconds / kNanosecondsPerSecond, &since2000) ||
        __builtin_sub_overflow(since2000, kDaysFrom1970To2000 * kSecondsPerDay, &since2000))
        return seconds < 0 ? Time::kMin : Time::kMax;
    return MultiplyAdd(since2000, kNanosecondsPerSecond, nanoseconds % kNanosecondsPerSecond);
}

void Time::ToUnix(int64_t time, int64_t* seconds, int32_t* nanoseconds)
{
    int64_t whole = FloorDivide(time, kNanosecondsPerSecond);
    int64_t rest = time % kNanosecondsPerSecond;
    *seconds = whole + kDaysFrom1970To2000 * kSecondsPerDay;
    *nanoseconds = static_cast<int32_t>(rest < 0 ? rest + kNanosecondsPerSecond : rest);
}

void Time::ToCalendar(int64_t time, Calendar* calendar)
{
    int64_t seconds = FloorDivide(time, kNanosecondsPerSecond);
    int64_t days = FloorDivide(seconds, kSecondsPerDay);
    int64_t secondOfDay = seconds - days * kSecondsPerDay;
    int64_t year;
    CivilFromDays(days + kDaysFrom1970To2000, &year, &calendar->month, &calendar->day);
    calendar->year = static_cast<int32_t>(year);
    calendar->hour = static_cast<int32_t>(secondOfDay / 3600);
    calendar->minute = static_cast<int32_t>(secondOfDay / 60 % 60);
    calendar->second = static_cast<int32_t>(secondOfDay % 60);
    int64_t nanosecond = time % kNanosecondsPerSecond;
    calendar->nanosecond = static_cast<int32_t>(nanosecond < 0 ? nanosecond + kNanosecondsPerSecond : nanosecond);
    // 2000-01-01 was a Saturday.
    calendar->dayOfWeek = static_cast<int32_t>(days - FloorDivide(days + 6, 7) * 7 + 6);
    calendar->dayOfYear = kDaysBeforeMonth[calendar->month - 1] + calendar->day - 1 +
                          (calendar->month > 2 && IsLeapYear(year) ? 1 : 0);
}

int64_t Time::FromCalendar(const Calendar& calendar)
{
    int64_t monthIndex = static_cast<int64_t>(calendar.month) - 1;
    int64_t year = calendar.year + FloorDivide(monthIndex, 12);
    int64_t month = monthIndex - FloorDivide(monthIndex, 12) * 12 + 1;
    int64_t days = DaysFromCivil(year, month, 1) + calendar.day - 1 - kDaysFrom1970To2000;
    // From 32-bit fields the seconds stay far inside 64 bits; only the nanoseconds can overflow.
    int64_t seconds = days * kSecondsPerDay + static_cast<int64_t>(calendar.hour) * 3600 +
                      static_cast<int64_t>(calendar.minute) * 60 + calendar.second;
    return MultiplyAdd(seconds, kNanosecondsPerSecond, calendar.nanosecond);
}

uint64_t Time::GetTickMilliseconds()
{
    // Lock-free: the source is read after the last value was loaded, so a monotonic source never looks
    // as if it had wrapped because another thread got in between.
    uint64_t last = g_lastTick.load(std::memory_order_acquire);
    for (;;) {
        uint32_t tick = g_tickSource.load(std::memory_order_acquire)();
        uint64_t next = (last & 0xFFFFFFFF00000000ull) | tick;
        if (tick < static_cast<uint32_t>(last))
            next += 0x100000000ull;
        if (g_lastTick.compare_exchange_weak(last, next, std::memory_order_acq_rel, std::memory_order_acquire))
            return next;
    }
}

uint64_t Time::GetTickMillisecondsThunk()
{
    return GetTickMilliseconds();
}

void Time::SetTickSource(TickSource source)
{
    g_tickSource.store(source ? source : TimePlatform::TickMilliseconds, std::memory_order_release);
    g_lastTick.store(0, std::memory_order_release);
}

} // namespace Tarnvale
