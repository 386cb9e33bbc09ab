// Tests of the null-safe text and path functions.
#include "system/string/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Tarnvale {
namespace {

// Copy returns the number of characters stored, not the length of the source: ten characters into
// eight bytes give 7. A null source counts as empty text and still terminates the buffer.
TEST(String, CopyIsBoundedAndAlwaysTerminated) {
    char buffer[8];
    EXPECT_EQ(String::Copy(buffer, "abc", sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(String::Copy(buffer, "abcdefghij", sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(String::Copy(buffer, nullptr, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    // The marker shows that a capacity of 0 writes nothing, not even a terminator; a capacity of 1
    // below has room for the terminator alone.
    buffer[0] = 'x';
    EXPECT_EQ(String::Copy(buffer, "abc", 0), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(String::Copy(nullptr, "abc", 8), 0u);
    EXPECT_EQ(String::Copy(buffer, "abc", 1), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(String, AppendWithinCapacity) {
    char buffer[8] = "ab";
    EXPECT_EQ(String::Append(buffer, "cd", sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(String::Append(buffer, "efghij", sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(String::Append(buffer, nullptr, sizeof buffer), 7u);
    // With no terminator within the capacity there is no end to append to, so Append returns the
    // capacity, 4, and leaves the bytes as they are. They are compared with memcmp because they
    // are not a C string.
    char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(String::Append(unterminated, "a", sizeof unterminated), 4u);
    EXPECT_EQ(std::memcmp(unterminated, "wxyz", 4), 0);
}

TEST(String, Comparisons) {
    // Both sides of one case use this pointer, so identical addresses are compared as well. The
    // table fixes the results to exactly -1, 0 or 1 and sorts null before the empty string. "\xE9"
    // must come after "e", which holds only if bytes compare as unsigned. "Zeta" precedes "alpha"
    // by byte value but follows it once case is ignored.
    const char* same = "same";
    struct Case {
        const char* a;
        const char* b;
        int compare, compareI;
    } const cases[] = {
        {"abc", "abd", -1, -1},  {"abc", "ABC", 1, 0},   {"", "a", -1, -1},
        {nullptr, "", -1, -1},   {"", nullptr, 1, 1},    {nullptr, nullptr, 0, 0},
        {same, same, 0, 0},      {"\xE9", "e", 1, 1},    {"Zeta", "alpha", -1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(String::Compare(c.a, c.b), c.compare) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
        EXPECT_EQ(String::CompareI(c.a, c.b), c.compareI) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(String::CompareNI("abcX", 3, "ABCy"), 0);
    // The shorter text ends inside the limit, so its terminator is compared with 'c' and sorts
    // first.
    EXPECT_EQ(String::CompareNI("ab", 3, "abc"), -1);
    EXPECT_TRUE(String::Equals("a", "a"));
    // Two null pointers are not equal here although Compare gives 0 for them, so the two functions
    // cannot replace each other where null may occur.
    EXPECT_FALSE(String::Equals(nullptr, nullptr));
    EXPECT_TRUE(String::EqualsI("Path\\File", "PATH\\file"));
    EXPECT_FALSE(String::EqualsI(nullptr, ""));
    EXPECT_TRUE(String::EqualsN("abcdef", "abcxyz", 3));
    EXPECT_FALSE(String::EqualsN("abcdef", "abcxyz", 4));
    EXPECT_TRUE(String::EqualsNI("ABCdef", "abcxyz", 3));
    EXPECT_TRUE(String::LessI()(std::string("apple"), std::string("BANANA")));
    // Neither spelling is less than the other, so an ordered container using LessI treats "Apple"
    // and "apple" as the same key.
    EXPECT_FALSE(String::LessI()(std::string("Apple"), std::string("apple")));
}

TEST(String, Searches) {
    // The offsets expected below come from this text: '/' is at 1, the backslash at 3, 'c' at 4,
    // the space at 7 and the tab at 9.
    const char* text = "a/b\\c.d e\tf";
    EXPECT_EQ(String::FindChar(text, 'c', 100), text + 4);
    // The limit counts characters looked at: 4 covers indexes 0 to 3 and so just misses the 'c' at
    // 4.
    EXPECT_EQ(String::FindChar(text, 'c', 4), nullptr);
    // The terminator ends the search and is never a match, unlike with strchr.
    EXPECT_EQ(String::FindChar(text, '\0', 100), nullptr);
    const char* abab = "abab";
    EXPECT_EQ(String::FindLastChar(abab, 'a', 100), abab + 2);
    EXPECT_EQ(String::FindLastChar(abab, 'a', 2), abab);
    EXPECT_EQ(String::FindLastSeparator(text, 100), text + 3);
    // A limit of 3 hides the backslash at index 3, which leaves the slash at 1 as the last
    // separator.
    EXPECT_EQ(String::FindLastSeparator(text, 3), text + 1);
    EXPECT_EQ(String::FindLastBackslash(text), text + 3);
    EXPECT_EQ(String::FindLastBackslash("a/b"), nullptr);
    EXPECT_EQ(String::FindBlank(100, text), text + 7);
    EXPECT_EQ(String::FindBlank(7, text), nullptr);
    EXPECT_EQ(String::FindBlank(100, ""), nullptr);
    const char* haystack = "Hello World";
    EXPECT_EQ(String::FindI(haystack, "WORLD", 100), haystack + 6);
    EXPECT_EQ(String::FindI(haystack, "world", 10), nullptr); // must lie wholly within n
    // The match starts at 6 and is 5 long, so 11 is the smallest limit that finds it.
    EXPECT_EQ(String::FindI(haystack, "world", 11), haystack + 6);
    EXPECT_EQ(String::FindI(haystack, "", 5), haystack);
    EXPECT_EQ(String::FindI(nullptr, "a", 5), nullptr);
    EXPECT_EQ(String::FindChar(static_cast<const char*>(nullptr), 'a', 5), nullptr);
    EXPECT_EQ(String::Length(nullptr), 0u);
}

TEST(String, CaseAndFileNameCharacters) {
    char text[] = "MiXeD 1\\2";
    String::ToUpper(text);
    EXPECT_STREQ(text, "MIXED 1\\2");
    String::ToLower(text);
    EXPECT_STREQ(text, "mixed 1\\2");
    String::ToUpper(nullptr);
    for (const char* bad : {"a*", "a/b", "c:", "a>b", "a<b", "a|b", "a?", "\"a\""})
        EXPECT_TRUE(String::HasInvalidFileNameChars(bad)) << bad;
    // A backslash is accepted although '/' is not, so a relative path with backslashes passes this
    // check.
    EXPECT_FALSE(String::HasInvalidFileNameChars("folder\\file name.txt"));
    EXPECT_FALSE(String::HasInvalidFileNameChars(nullptr));
}

// A separator of '\0' means that the path chooses: "a/b" gets a slash, and "ab", which has none,
// gets a backslash. A trailing separator of the other kind is replaced, not doubled. When the room
// is used up, the end of the text gives way: "abcd" with capacity 4 becomes "ab/". A capacity of 1
// leaves the path unchanged.
TEST(StringPath, EnsureTrailingSeparator) {
    struct Case {
        const char* path;
        char separator;
        std::uint32_t capacity;
        const char* expected;
    } const cases[] = {
        {"a/b", '\0', 16, "a/b/"},  {"a\\", '/', 16, "a/"},     {"a\\b", '\0', 16, "a\\b\\"},
        {"ab", '\0', 16, "ab\\"},   {"a/", '/', 16, "a/"},      {"abcd", '/', 4, "ab/"},
        {"abc", '/', 1, "abc"},     {"", '/', 16, "/"},
    };
    for (const Case& c : cases) {
        // The buffer stays at 16 bytes whatever capacity the case claims, so a path longer than
        // that capacity can still be stored before the call.
        char buffer[16];
        String::Copy(buffer, c.path, sizeof buffer);
        String::EnsureTrailingSeparator(c.separator, c.capacity, buffer);
        EXPECT_STREQ(buffer, c.expected) << c.path;
    }
}

TEST(StringPath, FilenameExtensionAndSeparator) {
    const char* path = "C:\\dir.x/name.tar.gz";
    EXPECT_STREQ(String::FindFilename(path), "name.tar.gz");
    EXPECT_STREQ(String::FindExtension(path), "gz");
    // The last dot belongs to the folder, so the file has no extension; only dots after the last
    // separator count.
    EXPECT_STREQ(String::FindExtension("C:\\dir.x\\name"), "");
    EXPECT_STREQ(String::FindFilename("plain"), "plain");
    EXPECT_STREQ(String::FindFilename(static_cast<const char*>(nullptr)), "");
    EXPECT_STREQ(String::FindExtension(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(String::GetSeparator("a/b\\c"), '/');
    EXPECT_EQ(String::GetSeparator("abc"), '\\');
    EXPECT_EQ(String::GetSeparator(nullptr), '\\');
}

TEST(StringPath, SplitPath) {
    char folder[16], name[16];
    // The folder keeps its trailing separator, so folder and name put together give the path
    // again.
    String::SplitPath("C:\\games\\file.txt", folder, sizeof folder, name, sizeof name);
    EXPECT_STREQ(folder, "C:\\games\\");
    EXPECT_STREQ(name, "file.txt");
    String::SplitPath("file.txt", folder, sizeof folder, name, sizeof name);
    EXPECT_STREQ(folder, "");
    EXPECT_STREQ(name, "file.txt");
    // Each part is cut to its own capacity: 4 keeps "C:\" and 5 keeps "file", with one byte each
    // for the terminator.
    String::SplitPath("C:\\games\\file.txt", folder, 4, name, 5);
    EXPECT_STREQ(folder, "C:\\");
    EXPECT_STREQ(name, "file");
    String::SplitPath(nullptr, folder, sizeof folder, nullptr, 0);
    EXPECT_STREQ(folder, "");
}

TEST(StringPath, SeparatorConversions) {
    char buffer[8];
    String::ToForwardSlashes(sizeof buffer, "a\\b\\c", buffer);
    EXPECT_STREQ(buffer, "a/b/c");
    // Source and destination are the same buffer, so the conversion has to work in place.
    String::ToBackslashes(sizeof buffer, buffer, buffer);
    EXPECT_STREQ(buffer, "a\\b\\c");
    String::ToForwardSlashes(4, "a\\b\\c", buffer);
    EXPECT_STREQ(buffer, "a/b");
    String::UnifySeparators(sizeof buffer, "a/b\\c/d", buffer);
    EXPECT_STREQ(buffer, "a/b/c/d");
    // The first separator in the path decides for all of them: a backslash here, a slash in the
    // case before.
    String::UnifySeparators(sizeof buffer, "a\\b/c", buffer);
    EXPECT_STREQ(buffer, "a\\b\\c");
    String::UnifySeparators(sizeof buffer, nullptr, buffer);
    EXPECT_STREQ(buffer, "");
}

// One separator joins the parts, however many end the base or start the tail, and separators
// inside the tail follow those of the base: "a/b" and "c\d" give "a/b/c/d". An empty or null base
// adds no separator, so the result stays relative, while a null tail still leaves one after the
// base. With capacity 6, "abc" and "defgh" are cut to the five characters "abc\d".
TEST(StringPath, JoinPath) {
    struct Case {
        const char* base;
        const char* tail;
        std::uint32_t capacity;
        const char* expected;
    } const cases[] = {
        {"C:\\x", "//y/z", 32, "C:\\x\\y\\z"}, {"C:\\x\\", "y", 32, "C:\\x\\y"},
        {"a/b", "c\\d", 32, "a/b/c/d"},        {"", "\\y/z", 32, "y/z"},
        {nullptr, "y", 32, "y"},               {"base", nullptr, 32, "base\\"},
        {"abc", "defgh", 6, "abc\\d"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        String::JoinPath(buffer, c.capacity, c.base, c.tail);
        EXPECT_STREQ(buffer, c.expected) << (c.base ? c.base : "null") << " + " << (c.tail ? c.tail : "null");
    }
}

} // namespace
} // namespace Tarnvale

TEST(String, HexDigits) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(Tarnvale::String::HexDigitValue(digits[i]), values[i]) << digits[i];
    // These include the ASCII neighbours of the digit ranges: '/' and ':' around 0 to 9, '@' and
    // 'G' around A to F, '`' and 'g' around a to f. '\xff' is negative where char is signed, and
    // must still give -1.
    for (char other : {'g', 'G', ' ', '/', ':', '@', '`', '\0', '\xff'})
        EXPECT_EQ(Tarnvale::String::HexDigitValue(other), -1) << int(other);
}
