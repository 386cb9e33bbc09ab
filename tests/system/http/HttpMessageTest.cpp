// Header values and the range window of the HTTP client, apart from any transport.
#include "system/http/HttpMessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Tarnvale::URL {
namespace {

TEST(HttpMessage, HeaderNumbers)
{
    struct Case {
        const char* text;
        bool valid;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {" 1234 ", true, 1234},
        {"5368709120", true, 5368709120},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"12 34", false, 0},
        {"1e3", false, 0},
        {"", false, 0},
        {"  ", false, 0},
    };
    for (const Case& c : cases) {
        int64_t value = -7;
        EXPECT_EQ(ParseHeaderNumber(c.text, std::strlen(c.text), &value), c.valid) << c.text;
        EXPECT_EQ(value, c.valid ? c.value : -7) << c.text;
    }
}

TEST(HttpMessage, ContentRangeFirstByte)
{
    struct Case {
        const char* text;
        bool valid;
        int64_t first;
    } cases[] = {
        {"bytes 100-199/1000", true, 100},
        {"Bytes 0-0/*", true, 0},
        {"bytes 5368708820-5368709119/5368709120", true, 5368708820},
        {"bytes */1000", false, 0},
        {"bytes 100", false, 0},
        {"items 1-2/3", false, 0},
        {"bytes -5-9/10", false, 0},
    };
    for (const Case& c : cases) {
        int64_t first = -7;
        EXPECT_EQ(ParseContentRangeFirst(c.text, std::strlen(c.text), &first), c.valid) << c.text;
        EXPECT_EQ(first, c.valid ? c.first : -7) << c.text;
    }
}

// Feeds pieces of a body through a window and answers which body bytes came out.
std::string Through(BodyWindow window, std::initializer_list<size_t> pieces)
{
    std::string out;
    size_t at = 0;
    for (size_t size : pieces) {
        size_t offset;
        size_t length;
        window.Take(size, &offset, &length);
        EXPECT_LE(offset + length, size);
        out += std::to_string(at + offset) + "+" + std::to_string(length) + " ";
        at += size;
    }
    return out + (window.Complete() ? "complete" : "open");
}

TEST(HttpMessage, BodyWindowTakesTheRangeFromAWholeBody)
{
    BodyWindow all;
    EXPECT_EQ(Through(all, {10, 20}), "0+10 10+20 open");
    EXPECT_EQ(all.Length(30), 30);

    BodyWindow range;
    range.Select(15, 24);
    EXPECT_EQ(range.Length(1000), 10);
    EXPECT_EQ(range.Length(20), 5);
    EXPECT_EQ(range.Length(-1), 10);
    EXPECT_EQ(Through(range, {10, 10, 10}), "10+0 15+5 20+5 complete");
    EXPECT_EQ(Through(range, {40}), "15+10 complete");

    BodyWindow open;
    open.Select(5, -1);
    EXPECT_EQ(open.Length(100), 95);
    EXPECT_EQ(open.Length(3), 0);
    EXPECT_EQ(Through(open, {3, 4, 10}), "3+0 5+2 7+10 open");
}

} // namespace
TEST(HttpMessage, TheTransferClockEndsSilentAndTricklingRequests)
{
    TransferClock clock;
    clock.Start(0, 0);
    EXPECT_FALSE(clock.Expired(1000000)) << "a time-out of 0 sets no limit";

    // Before the answer: a pause longer than the time-out, and headers still incomplete after twice it.
    clock.Start(1000, 0);
    EXPECT_FALSE(clock.Expired(1000));
    EXPECT_TRUE(clock.Expired(1001));
    clock.Start(1000, 0);
    for (uint64_t now = 500; now <= 2000; now += 500) {
        clock.OnBytes(1, now);
        EXPECT_FALSE(clock.Expired(now)) << now;
    }
    clock.OnBytes(1, 2001);
    EXPECT_TRUE(clock.Expired(2001));

    // While the body is read: a body at the minimum rate goes on for ever, a slower one ends after one
    // stretch of the time-out, and a pause may last twice the time-out only while the rate holds.
    clock.Start(1000, 0);
    clock.OnAnswer(100);
    for (uint64_t now = 1100; now <= 20100; now += 1000) {
        clock.OnBytes(TransferClock::kMinimumRate, now);
        EXPECT_FALSE(clock.Expired(now)) << now;
    }
    EXPECT_FALSE(clock.Expired(21099));
    EXPECT_TRUE(clock.Expired(21100)) << "nothing in a whole stretch";
    clock.Start(1000, 0);
    clock.OnAnswer(0);
    for (uint64_t now = 500; now < 1000; now += 500)
        clock.OnBytes(2, now);
    EXPECT_FALSE(clock.Expired(999));
    EXPECT_TRUE(clock.Expired(1000)) << "four bytes a second";
}

} // namespace Tarnvale::URL
