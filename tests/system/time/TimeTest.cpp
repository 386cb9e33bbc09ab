// Time: file-time conversion and its saturation, the calendar, and the extended tick counter.
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using Tarnvale::Time;

namespace {

// Checks time values that count signed nanoseconds from the start of 2000 UTC against file times,
// calendars and Unix times, and then the tick counter that widens a 32-bit millisecond source to
// 64 bits. The conversion tests are mostly tables whose rows sit on the edges: one unit either
// side of zero, the ends of the 64-bit range and the first values past them. The tick tests
// replace the process-wide source, and their fixture puts the system's own back. The constant is
// the file time of the epoch: 145,731 days after 1601 at 864,000,000,000 units of 100 ns each.
constexpr uint64_t kFileTime2000 = 125911584000000000ull;

} // namespace

TEST(Time, FileTimeConversionTable)
{
    struct Case {
        uint64_t fileTime;
        int64_t time;
    } cases[] = {
        {kFileTime2000, 0},
        {kFileTime2000 + 1, 100},
        {kFileTime2000 - 1, -100},
        // The first file times that a Time can hold, and the last.
        {33677863631452242ull, -9223372036854775800},
        {218145304368547758ull, 9223372036854775800},
        // Beyond them the conversion saturates instead of wrapping.
        {33677863631452241ull, Time::kMin},
        {0, Time::kMin},
        {218145304368547759ull, Time::kMax},
        {UINT64_MAX, Time::kMax},
    };
    // A file time unit is 100 ns, so the lowest that fits lies 92,233,720,368,547,758 units before
    // 2000. One unit lower would need -9,223,372,036,854,775,900 ns, which is below the 64-bit
    // minimum, so it gives kMin.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileTime);
        EXPECT_EQ(Time::FromFileTime(c.fileTime), c.time);
    }
}

TEST(Time, ToFileTimeRoundsDown)
{
    struct Case {
        int64_t time;
        uint64_t fileTime;
    } cases[] = {
        {0, kFileTime2000},
        {-1, 125911583999999999ull},
        {-100, 125911583999999999ull},
        {-101, 125911583999999998ull},
        {99, kFileTime2000},
        {100, kFileTime2000 + 1},
        {Time::kMin, 33677863631452241ull},
        {Time::kMax, 218145304368547758ull},
    };
    // Rounding goes towards the past, not towards zero: -1 ns belongs to the unit before 2000, and
    // -101 ns to the second one before it. Plain integer division would turn -1 into 0 and give
    // the epoch itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(Time::ToFileTime(c.time), c.fileTime);
    }
    // Whole 100 ns survive the round trip.
    for (int64_t time : {int64_t(0), int64_t(-100), int64_t(123456789000), int64_t(-987654321100)})
        EXPECT_EQ(Time::FromFileTime(Time::ToFileTime(time)), time);
}

TEST(Time, CalendarTable)
{
    struct Case {
        int64_t time;
        // The last two fields are the weekday, with Sunday as 0, and the day of the year, counted
        // from 0. So 1 January 2000, a Saturday, ends in 6, 0, and 1 March has day 60 in a leap
        // year but 59 in a common one.
        Time::Calendar calendar;
    } cases[] = {
        {0, {2000, 1, 1, 0, 0, 0, 0, 6, 0}},
        {-1, {1999, 12, 31, 23, 59, 59, 999999999, 5, 364}},
        // March 1 in a leap year and in common years, 2100 being a common year.
        {(31 + 29) * 86400ll * 1000000000, {2000, 3, 1, 0, 0, 0, 0, 3, 60}},
        {(366 + 31 + 28) * 86400ll * 1000000000, {2001, 3, 1, 0, 0, 0, 0, 4, 59}},
        {3160857600ll * 1000000000, {2100, 3, 1, 0, 0, 0, 0, 1, 59}},
        {1234567890123456789, {2039, 2, 13, 23, 31, 30, 123456789, 0, 43}},
        {Time::kMin, {1707, 9, 22, 0, 12, 43, 145224192, 4, 264}},
        {Time::kMax, {2292, 4, 10, 23, 47, 16, 854775807, 0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        Time::Calendar calendar{};
        Time::ToCalendar(c.time, &calendar);
        EXPECT_EQ(calendar.year, c.calendar.year);
        EXPECT_EQ(calendar.month, c.calendar.month);
        EXPECT_EQ(calendar.day, c.calendar.day);
        EXPECT_EQ(calendar.hour, c.calendar.hour);
        EXPECT_EQ(calendar.minute, c.calendar.minute);
        EXPECT_EQ(calendar.second, c.calendar.second);
        EXPECT_EQ(calendar.nanosecond, c.calendar.nanosecond);
        EXPECT_EQ(calendar.dayOfWeek, c.calendar.dayOfWeek);
        EXPECT_EQ(calendar.dayOfYear, c.calendar.dayOfYear);
        EXPECT_EQ(Time::FromCalendar(calendar), c.time);
    }
}

TEST(Time, CalendarRoundTripAcrossTheRange)
{
    // Each step is 997 days plus 602,985,600 ns, so the date and the nanoseconds both change, and
    // about 214 instants cover the range. The bound stops one step short of kMax so that the
    // addition cannot overflow.
    for (int64_t time = Time::kMin; time < Time::kMax - 997 * 86400ll * 1000000007; time += 997 * 86400ll * 1000000007) {
        Time::Calendar calendar;
        Time::ToCalendar(time, &calendar);
        ASSERT_EQ(Time::FromCalendar(calendar), time);
        // Before 2000 the time is negative, and a plain remainder would make this field negative
        // too.
        ASSERT_GE(calendar.nanosecond, 0);
        ASSERT_LE(calendar.nanosecond, 999999999);
    }
}

TEST(Time, FromCalendarCarriesOverAndSaturates)
{
    // Month 13 of 1999 is January 2000. The weekday and day of the year are left at 0 although
    // that day is a Saturday, so the result must not depend on them.
    Time::Calendar thirteenth{1999, 13, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Time::FromCalendar(thirteenth), 0);
    Time::Calendar monthZero{2000, 0, 1, 0, 0, 0, 0, 0, 0};
    // Month 0 is December of the year before, whose first day lies 31 days before the epoch.
    EXPECT_EQ(Time::FromCalendar(monthZero), -31 * 86400ll * 1000000000);
    Time::Calendar early{1600, 1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Time::FromCalendar(early), Time::kMin);
    Time::Calendar late{2300, 1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Time::FromCalendar(late), Time::kMax);
    // With every date and time field at its minimum, the sum must saturate at kMin and not wrap
    // round on the way.
    Time::Calendar extreme{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0, 0};
    EXPECT_EQ(Time::FromCalendar(extreme), Time::kMin);
}

TEST(Time, UnixTimeTable)
{
    struct Case {
        int64_t seconds;
        int32_t nanoseconds;
        int64_t time;
    } cases[] = {
        {946684800, 0, 0},
        {946684799, 999999999, -1},
        {0, 0, -946684800ll * 1000000000},
        {946684801, 5, 1000000005},
    };
    // 946,684,800 is the Unix time of the epoch. One nanosecond earlier is the second before it
    // plus 999,999,999, as the nanoseconds count upwards even for negative times.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(Time::FromUnix(c.seconds, c.nanoseconds), c.time);
        int64_t seconds;
        int32_t nanoseconds;
        Time::ToUnix(c.time, &seconds, &nanoseconds);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(nanoseconds, c.nanoseconds);
    }
    EXPECT_EQ(Time::FromUnix(INT64_MIN, 0), Time::kMin);
    EXPECT_EQ(Time::FromUnix(INT64_MAX, 999999999), Time::kMax);
    int64_t seconds;
    int32_t nanoseconds;
    Time::ToUnix(Time::kMin, &seconds, &nanoseconds);
    // kMin lies 9,223,372,037 seconds before 2000 plus 145,224,192 ns. The seconds alone are
    // already below the range, so saturating before the nanoseconds are added would miss kMin.
    EXPECT_EQ(Time::FromUnix(seconds, nanoseconds), Time::kMin);
}

TEST(Time, NowIsAfterThisCodeWasWritten)
{
    Time::Calendar calendar;
    Time::ToCalendar(Time::Now(), &calendar);
    EXPECT_GE(calendar.year, 2024);
}

TEST(Time, LocalCalendarIsTheTimeShiftedByTheZonesOffset)
{
    // 2026-12-17 10:42:25.123456789 UTC, and the start of a leap day.
    for (int64_t time : {Time::FromUnix(1797590545, 123456789), Time::FromUnix(1709164800, 0)}) {
        Time::Calendar local;
        ASSERT_TRUE(Time::ToLocalCalendar(time, &local));
        // Zones are whole quarter hours from UTC, at most 14 hours away.
        const int64_t offset = Time::FromCalendar(local) - time;
        EXPECT_EQ(offset % (15 * 60 * int64_t(1000000000)), 0);
        EXPECT_LE(std::llabs(offset), 14 * 3600 * int64_t(1000000000));
        Time::Calendar same;
        // Takes the shifted time through the UTC conversion again, so that the local weekday and
        // day of the year are checked against the local date, not the UTC one.
        Time::ToCalendar(Time::FromCalendar(local), &same);
        EXPECT_EQ(local.nanosecond, same.nanosecond);
        EXPECT_EQ(local.dayOfWeek, same.dayOfWeek);
        EXPECT_EQ(local.dayOfYear, same.dayOfYear);
    }
}

namespace {

std::atomic<uint32_t> g_fakeTick{0};

uint32_t FakeTick()
{
    return g_fakeTick.load();
}

struct TickConcurrency : ::testing::Test {
    // Runs even when an assertion ends the test early, so a fake source never reaches the next
    // test.
    void TearDown() override { Time::SetTickSource(nullptr); }
};

} // namespace

TEST_F(TickConcurrency, CounterKeepsRisingAcrossTheWrap)
{
    g_fakeTick = 0xFFFFFF00u;
    Time::SetTickSource(FakeTick);
    uint64_t before = Time::GetTickMilliseconds();
    // The upper half must be zero here, so no wrap counted under an earlier source may remain.
    EXPECT_EQ(before, 0xFFFFFF00u);
    // A reading lower than the last one means that the 32-bit source has wrapped, which adds
    // 0x100000000 to the result.
    g_fakeTick = 0x10;
    EXPECT_EQ(Time::GetTickMilliseconds(), 0x100000010ull);
    g_fakeTick = 0xFFFFFFFFu;
    EXPECT_EQ(Time::GetTickMilliseconds(), 0x1FFFFFFFFull);
    g_fakeTick = 5;
    EXPECT_EQ(Time::GetTickMilliseconds(), 0x200000005ull);
    // 0x200000005 is 8,589,934,597 ms, which gives 8,589,934 whole seconds.
    EXPECT_EQ(Time::GetTickSeconds(), static_cast<uint32_t>(0x200000005ull / 1000));
    EXPECT_EQ(Time::GetTickMicroseconds(), 0x200000005ull * 1000);
    uint64_t (*thunk)() = Time::GetTickMillisecondsThunk;
    EXPECT_EQ(thunk(), 0x200000005ull);
}

TEST_F(TickConcurrency, ConcurrentCallersNeverSeeAFalseWrap)
{
    // The source advances on every read; a caller racing another must never add a wrap.
    static std::atomic<uint32_t> advancing{1000};
    // A lambda that captures nothing converts to the function pointer wanted here; it can still
    // use the counter because that is static.
    Time::SetTickSource([] { return advancing.fetch_add(1); });
    std::vector<std::thread> threads;
    std::atomic<uint64_t> highest{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            uint64_t previous = 0;
            for (int i = 0; i < 10000; ++i) {
                uint64_t now = Time::GetTickMilliseconds();
                // Holds within one thread; readings of different threads are not compared here.
                EXPECT_GE(now, previous);
                previous = now;
            }
            uint64_t seen = highest.load();
            // Raises the shared maximum without a lock: a failed exchange reloads seen, and the
            // loop ends once the maximum is at least this thread's last value.
            while (previous > seen && !highest.compare_exchange_weak(seen, previous)) {
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The source starts at 1,000 and 80,000 calls move it nowhere near 32 bits, so a result this
    // large could only come from a wrap that never happened.
    EXPECT_LT(highest.load(), 0x100000000ull);
}

TEST(Time, SystemTickCounterIsMonotonic)
{
    uint64_t first = Time::GetTickMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t second = Time::GetTickMilliseconds();
    // One millisecond less than the sleep, since both readings are cut to whole milliseconds; the
    // upper limit leaves room for a busy machine.
    EXPECT_GE(second - first, 19u);
    EXPECT_LT(second - first, 5000u);
}

TEST(Time, RuntimeGeneratorIsSeededBeforeTheProgramStarts)
{
    // Unseeded, the runtime's generator starts as if seeded with 1. Seeded from the calendar time, the
    // next number of this run differs from the first of that sequence (but for a chance of 1 in 2^31).
    const int next = std::rand();
    // Restarts the sequence that an unseeded generator would give, so the next number is the one
    // to differ from.
    std::srand(1);
    const int unseeded = std::rand();
    EXPECT_NE(next, unseeded);
    // Seeds from the clock again so that later tests do not run on the fixed sequence.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}
