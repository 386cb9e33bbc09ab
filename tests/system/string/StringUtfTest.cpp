// Tests of the UTF-8 / UTF-16 conversions, valid and invalid input.
#include "system/string/String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tarnvale {
namespace {

struct Utf8Case {
    std::string input;
    std::int32_t length; // -1: NUL-terminated
    std::uint32_t capacity;
    int result;
    std::vector<char16_t> units; // written, the 0 unit included
    std::uint32_t read;
};

TEST(StringUtf, Utf8ToUtf16) {
    const Utf8Case cases[] = {
        {"abc", -1, 8, 0, {'a', 'b', 'c', 0}, 3},
        {"\xC3\xA9", -1, 8, 0, {0xE9, 0}, 2},
        {"\xE2\x82\xAC", -1, 8, 0, {0x20AC, 0}, 3},
        {"\xF0\x9F\x98\x80", -1, 8, 0, {0xD83D, 0xDE00, 0}, 4},
        {"\x80", -1, 8, 0, {0x80, 0}, 1},                       // stray continuation byte
        {"\xF4\x90\x80\x80", -1, 8, 0, {0xFFFD, 0}, 4},         // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", -1, 8, 0, {0xFFFD, 0}, 5},     // 5-byte form
        {"\xC3\xA9x", 2, 8, -1, {0xE9}, 2},                     // input length reached
        {"a\xE2\x82", 3, 8, -3, {'a'}, 1},                      // sequence cut by the length
        {"a\xE2\x82", -1, 8, -3, {'a'}, 1},                     // sequence cut by the NUL
        {"abc", -1, 3, 1, {'a', 'b', 'c'}, 3},                  // no room for the 0 unit
        {"a\xF0\x9F\x98\x80", -1, 2, 1, {'a'}, 1},              // the pair does not fit
        {"", -1, 0, 1, {}, 0},
    };
    for (const Utf8Case& c : cases) {
        char16_t output[16];
        std::uint32_t written = 99, read = 99;
        int result = String::Utf8ToUtf16(output, c.capacity, c.input.c_str(), c.length, &written, &read);
        EXPECT_EQ(result, c.result) << c.input;
        EXPECT_EQ(std::vector<char16_t>(output, output + written), c.units) << c.input;
        EXPECT_EQ(read, c.read) << c.input;
    }
}

struct Utf16Case {
    std::vector<char16_t> input;
    std::int32_t length;
    std::uint32_t capacity;
    int result;
    std::string bytes; // written, the NUL included
    std::uint32_t read;
};

TEST(StringUtf, Utf16ToUtf8) {
    using namespace std::string_literals;
    const Utf16Case cases[] = {
        {{'a', 0xE9, 0x20AC, 0}, -1, 16, 0, "a\xC3\xA9\xE2\x82\xAC\0"s, 3},
        {{0xD83D, 0xDE00, 0}, -1, 16, 0, "\xF0\x9F\x98\x80\0"s, 2},
        {{'a', 0xD800}, 2, 16, -1, "a", 1},                          // high surrogate at the end
        {{0xD800, 'b', 0}, -1, 16, 0, "\xED\xA0\x80" "b\0"s, 2},       // unpaired high
        {{0xDC00, 0}, -1, 16, 0, "\xED\xB0\x80\0"s, 1},              // lone low
        {{0xD800, 0}, -1, 16, 0, "\xED\xA0\x80\0"s, 1},              // high before the NUL
        {{'a', 'b'}, 2, 16, -1, "ab", 2},                            // input length reached
        {{'a', 0x20AC, 0}, -1, 3, 3, "a", 1},                        // character does not fit
        {{0xD83D, 0xDE00, 0}, -1, 3, 4, "", 0},
        {{'a', 0}, -1, 1, 1, "a", 1},                                // no room for the NUL
    };
    for (const Utf16Case& c : cases) {
        char output[16];
        std::uint32_t written = 99, read = 99;
        int result = String::Utf16ToUtf8(output, c.capacity, c.input.data(), c.length, &written, &read);
        EXPECT_EQ(result, c.result) << c.bytes;
        EXPECT_EQ(std::string(output, written), c.bytes);
        EXPECT_EQ(read, c.read) << c.bytes;
    }
}

TEST(StringUtf, RoundTripOfEveryCodePointClass) {
    const std::u16string text = u"plain \u00E9\u0800\uFFFF \U0001F600\U0010FFFF";
    char utf8[64];
    ASSERT_EQ(String::Utf16ToUtf8Z(text.c_str(), utf8, sizeof utf8), 0);
    char16_t back[64];
    std::uint32_t written = 0;
    ASSERT_EQ(String::Utf8ToUtf16(back, 64, utf8, -1, &written, nullptr), 0);
    EXPECT_EQ(std::u16string(back), text);
    EXPECT_EQ(String::WideLength(back), text.size());
    EXPECT_EQ(String::WideLength(nullptr), 0u);
}

} // namespace
} // namespace Tarnvale

TEST(StringUtf, Utf8HoldsNulFindsOverlongNulOnly)
{
    const struct {
        const char* text;
        bool holds;
    } cases[] = {
        {"", false},
        {"plain.txt", false},
        {"\xC3\xA9t\xC3\xA9", false},
        {"a\xC0\x80", true},
        {"\xE0\x80\x80z", true},
        {"x\xF0\x80\x80\x80", true},
        {"\xC0", false}, // cut short by the terminator: the decoder stops there
        {"\xC1\x81", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tarnvale::String::Utf8HoldsNul(c.text), c.holds) << c.text;
}
