// Tests of String::VFormat and its wrappers: positional arguments, 64-bit conversions, rejected
// conversions, truncation.
#include "system/string/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace Tarnvale {
namespace {

// Runs VFormat on a buffer filled with 'Z', so that text left unterminated does not pass for a
// correct result. VFormat must return the length of the text actually stored, which is what strlen
// then confirms. The size goes to VFormat unchecked, so it must not exceed the 256 bytes of the
// buffer, and it must be at least 1, because a count of 0 is not below a size of 0.
std::string Formatted(std::uint32_t size, const char* format, ...) {
    char buffer[256];
    std::memset(buffer, 'Z', sizeof buffer);
    va_list arguments;
    va_start(arguments, format);
    std::uint32_t written = String::VFormat(buffer, size, format, arguments);
    va_end(arguments);
    EXPECT_EQ(written, std::strlen(buffer)) << format;
    EXPECT_LT(written, size) << format;
    return buffer;
}

TEST(StringFormat, ConversionsOfTheRuntime) {
    EXPECT_EQ(Formatted(64, "%d|%i|%u|%x|%X|%o", -5, 7, 3u, 255u, 255u, 8u), "-5|7|3|ff|FF|10");
    EXPECT_EQ(Formatted(64, "%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(Formatted(64, "[%5d][%-5d][%05d][%+d]", 42, 42, 42, 42), "[   42][42   ][00042][+42]");
    EXPECT_EQ(Formatted(64, "%.2f %e %g", 3.14159, 1000.0, 0.5), "3.14 1.000000e+03 0.5");
    EXPECT_EQ(Formatted(64, "%s and %.3s", "text", "abcdef"), "text and abc");
    EXPECT_EQ(Formatted(64, "100%%"), "100%");
    EXPECT_EQ(Formatted(64, "no conversions"), "no conversions");
    EXPECT_EQ(Formatted(64, ""), "");
}

TEST(StringFormat, PlainConversionsMatchTheRuntime) {
    char expected[64];
    for (std::int32_t value : {0, 1, -1, 42, -2147483647 - 1, 2147483647}) {
        std::snprintf(expected, sizeof expected, "%d|%i|%u", value, value, static_cast<unsigned>(value));
        EXPECT_EQ(Formatted(64, "%d|%i|%u", value, value, value), expected);
    }
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
        std::snprintf(expected, sizeof expected, "%lld|%lli|%llu", static_cast<long long>(value),
                      static_cast<long long>(value), static_cast<unsigned long long>(value));
        EXPECT_EQ(Formatted(64, "%lld|%I64i|%llu", value, value, value), expected);
    }
    // The plain %s takes argument 1 and %1$s reads the same argument again, so one null pointer is
    // printed twice as "(null)".
    EXPECT_EQ(Formatted(64, "%s|%1$s", nullptr), "(null)|(null)");
    // A size of 5 leaves room for four characters, so "-123456" is cut to "-123", sign included.
    EXPECT_EQ(Formatted(5, "%d", -123456), "-123");
    EXPECT_EQ(Formatted(5, "ab%s", "cdefg"), "abcd");
}

TEST(StringFormat, LettersOfOtherRuntimesAreMappedToStandardOnes) {
    EXPECT_EQ(Formatted(64, "%D %U %O", -3, 4u, 8u), "-3 4 10");
    EXPECT_EQ(Formatted(64, "%S%C", "wide", 'x'), "widex");
    // The text of a null pointer differs between runtimes, so %P is compared with %p and not with
    // a literal.
    EXPECT_EQ(Formatted(64, "%P", nullptr), Formatted(64, "%p", nullptr));
}

TEST(StringFormat, SixtyFourBitIntegers) {
    const std::uint64_t big = 0x123456789ABCDEF0ull;
    EXPECT_EQ(Formatted(64, "%lld", -9000000000ll), "-9000000000");
    EXPECT_EQ(Formatted(64, "%I64u", 18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(Formatted(64, "%llx %I64X", big, big), "123456789abcdef0 123456789ABCDEF0");
    EXPECT_EQ(Formatted(64, "%d %lld %d", 1, 2ll, 3), "1 2 3");
    // The variable arguments can only be fetched in call order, so the int must be read before the
    // 64-bit value although the format names argument 2 first. A wrong width for either would
    // spoil the output.
    EXPECT_EQ(Formatted(64, "%2$I64d %1$d", 5, 6000000000ll), "6000000000 5");
}

TEST(StringFormat, PositionalArguments) {
    EXPECT_EQ(Formatted(64, "%2$s-%1$d", 7, "ab"), "ab-7");
    EXPECT_EQ(Formatted(64, "%1$s %1$s", "twice"), "twice twice");
    EXPECT_EQ(Formatted(64, "%2$-5d|%1$s", "x", 42), "42   |x");
    EXPECT_EQ(Formatted(64, "%2$d %d %1$d", 1, 2, 3), "2 3 1"); // without '$': the one after the last used
    // The first %d takes argument 1, %1$d repeats it, and the last %d continues after it with
    // argument 2.
    EXPECT_EQ(Formatted(64, "%d %1$d %d", 1, 2), "1 1 2");
    EXPECT_EQ(Formatted(64, "%3$.1f %2$c %1$s", "s", 'c', 2.5), "2.5 c s");
}

TEST(StringFormat, MalformedFormatsGiveAnEmptyText) {
    // One bad conversion empties the whole result: "trailing %" does not even keep its plain text.
    // "%2$d" gives argument 1 no type, so it cannot be stepped over, and "%1$d %1$s" asks for one
    // argument as two types. "%4097d" is one above the width of 4096 that is accepted further
    // down.
    const char* const malformed[] = {
        "%ld",      "%*d",     "%hd",     "%n",      "%lf",     "%llc",    "%lls",  "%lllld",
        "%I32d",    "%I64lld", "%$d",     "%0$d",    "%1$2$d",  "%2$d",    "%q",    "trailing %",
        "%-5",      "%zu",     "%jd",     "%Lf",     "%65$d",   "%1$d %1$s", "%64$d %d",
        "%4097d",   "%.4097f", "%5.777777772f",
    };
    for (const char* format : malformed)
        EXPECT_EQ(Formatted(64, format, 1, 2, 3), "") << format;
}

TEST(StringFormat, ConversionCountAndLengthLimits) {
    std::string sixtyFour, sixtyFive;
    for (int i = 0; i < 64; ++i)
        sixtyFour += "%%";
    // "%%" counts as a conversion too: 64 of them are accepted and the 65th rejects the whole
    // format. A size of 256 would hold all 65 characters, so the empty result does not come from
    // truncation.
    sixtyFive = sixtyFour + "%%";
    EXPECT_EQ(Formatted(256, sixtyFour.c_str()), std::string(64, '%'));
    EXPECT_EQ(Formatted(256, sixtyFive.c_str()), "");

    // The '%', 60 zeros and "1d" make 63 characters, the longest conversion accepted here; one
    // more zero makes 64 and is refused. The zeros are only repeated flags before a width of 1, so
    // 9 prints as "9".
    std::string length63 = "%" + std::string(60, '0') + "1d";
    std::string length64 = "%" + std::string(61, '0') + "1d";
    EXPECT_EQ(Formatted(64, length63.c_str(), 9), "9");
    EXPECT_EQ(Formatted(64, length64.c_str(), 9), "");

    // The widest field accepted is cut to the room like any other output.
    EXPECT_EQ(Formatted(64, "%.4096f", 1.0), "1." + std::string(61, '0'));
    // The 7 stands at the right end of a field of 4096, so the 63 characters that fit are all
    // spaces.
    EXPECT_EQ(Formatted(64, "%4096d", 7), std::string(63, ' '));
}

TEST(StringFormat, OutputIsCutNeverOverflowed) {
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);
    // The result is the 7 characters stored, not the 12 the full text needs, which is what
    // snprintf would return. The buffer is larger than the size passed, so the untouched 'Z' at
    // index 8 shows that nothing was written past the limit.
    EXPECT_EQ(String::Format(buffer, 8, "%s", "abcdefghijkl"), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(buffer[8], 'Z');

    EXPECT_EQ(Formatted(6, "ab%dcd", 12345), "ab123");
    EXPECT_EQ(Formatted(6, "abcdefgh%d", 1), "abcde");
    // The field of five fills the room exactly, and the following %s adds nothing.
    EXPECT_EQ(Formatted(6, "%5d%s", 1, "xyz"), "    1");
    EXPECT_EQ(Formatted(4, "%%%%%%%%"), "%%%");
    EXPECT_EQ(Formatted(1, "%d", 5), "");
}

TEST(StringFormat, NullAndEmptyBuffers) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(String::Format(buffer, 0, "abc"), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(String::Format(nullptr, 4, "abc"), 0u);
    // A null format still terminates a usable buffer, whereas a size of 0 above leaves its first
    // byte alone.
    EXPECT_EQ(String::Format(buffer, 4, nullptr), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(StringFormat, FormatToBufferAndCallback) {
    char buffer[String::kFormatBufferSize];
    std::string long2000(2000, 'y');
    EXPECT_EQ(String::FormatToBuffer(buffer, "%s", long2000.c_str()), 1023u);
    EXPECT_EQ(std::string(buffer), std::string(1023, 'y'));
    EXPECT_EQ(String::FormatToBuffer(buffer, nullptr), 0u);
    EXPECT_STREQ(buffer, "");

    // The lambda captures nothing, so the variable it writes needs static storage. It copies the
    // text, so the check does not depend on how long the pointer stays valid.
    static std::string received;
    String::FormatToCallback([](const char* text) { received = text; }, "%s=%d", "x", 4);
    EXPECT_EQ(received, "x=4");
}

} // namespace
} // namespace Tarnvale
