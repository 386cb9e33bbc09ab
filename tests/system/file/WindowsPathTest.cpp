// The lexical path rules: absolute forms, root lengths, and full forms against a working directory.
#include "system/file/WindowsPath.h"

#include <gtest/gtest.h>

#include <string>

namespace WindowsPath = Tarnvale::WindowsPath;

// Checks the path rules as pure text work: tables of inputs and expected results, with no drive or
// folder behind them. Both slash directions count as separators, and null and empty paths have
// rows of their own. IsAbsolute and RootLength look at one path, while MakeFull joins a path to a
// working directory and writes the result into the caller's buffer.
TEST(WindowsPath, IsAbsolute)
{
    // A bare root does not count as absolute: "C:\\" is false and "C:\\x" is true, just as "\\\\"
    // is false and "\\\\server" is true.
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"C:\\", false},      {"C:/", false},         {"C:\\x", true},   {"c:/x", true},
        {"C:x", false},       {"\\\\server", true},   {"//s", true},     {"\\\\", false},
        {"\\x", false},       {"x\\y", false},        {"", false},       {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowsPath::IsAbsolute(c.path), c.absolute) << (c.path ? c.path : "(null)");
}

TEST(WindowsPath, RootLength)
{
    // For a network path the length includes the separator after the share, present or not:
    // "\\\\abc\\defgh" has 11 characters but gives 12, so the result can pass the end of the text.
    // A drive counts its separator only when it is there.
    struct Case {
        const char* path;
        int64_t length;
    } cases[] = {
        {"C:", 2},
        {"C:\\folder", 3},
        {"C:/folder", 3},
        {"C:folder", 2},
        {"//abc/defgh/folder", 12},
        {"\\\\abc\\defgh", 12},
        {"\\\\abc", 6},
        {"folder\\file", 0},
        {"\\folder", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowsPath::RootLength(c.path), c.length) << (c.path ? c.path : "(null)");
}

TEST(WindowsPath, MakeFull)
{
    // The working directory's folders apply to "C:y" only if the drives match: "C:\\w" gives
    // "C:\\w\\y", but "D:\\w" gives "C:\\y". Surplus ".." steps stop at the root, which for a
    // network path includes the share.
    struct Case {
        const char* path;
        const char* working;
        const char* full; // null: fails
    } cases[] = {
        {"C:\\a\\b", "D:\\w", "C:\\a\\b"},
        {"c:/a//b/", "D:\\w", "C:\\a\\b"},
        {"C:\\", "D:\\w", "C:\\"},
        {"C:", "C:\\w\\x", "C:\\w\\x"},
        {"C:y", "C:\\w", "C:\\w\\y"},
        {"C:y", "D:\\w", "C:\\y"},
        {"\\y", "C:\\w\\x", "C:\\y"},
        {"y\\z", "C:\\w", "C:\\w\\y\\z"},
        {".\\y\\.\\z", "C:\\w", "C:\\w\\y\\z"},
        {"..\\y", "C:\\w\\x", "C:\\w\\y"},
        {"..\\..\\..\\y", "C:\\w", "C:\\y"},
        {"C:\\a\\..\\..\\b", "C:\\", "C:\\b"},
        {"\\\\?\\C:\\a\\b", "C:\\", "C:\\a\\b"},
        {"//?/C:/a", "C:\\", "C:\\a"},
        {"\\\\server\\share\\a\\..\\b", "C:\\", "\\\\server\\share\\b"},
        {"\\\\?\\UNC\\server\\share\\a", "C:\\", "\\\\server\\share\\a"},
        {"\\\\server\\share\\..\\..", "C:\\", "\\\\server\\share"},
        {"y", "\\\\server\\share\\w", "\\\\server\\share\\w\\y"},
        {"\\y", "\\\\server\\share\\w", "\\\\server\\share\\y"},
        {"\\\\server", "C:\\", nullptr},
        {"\\\\.\\C:\\x", "C:\\", nullptr},
        {"\\\\?\\\\\\?\\x\\y", "C:\\", nullptr},
        {"", "C:\\", nullptr},
        {"y", nullptr, nullptr},
        {"y", "relative", nullptr},
        // A separator that the decoder reads inside a character does not hide an overlong NUL that
        // forms once "/" runs become single backslashes.
        {"\xF5///\xFB//\xC0\x80///", "C:\\w", nullptr},
        {"a\xC0\x80", "C:\\w", nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        bool ok = WindowsPath::MakeFull(c.path, c.working, out, sizeof out);
        EXPECT_EQ(ok, c.full != nullptr) << c.path;
        // The buffer is compared only after a success that was expected.
        if (ok && c.full != nullptr) {
            EXPECT_STREQ(out, c.full) << c.path;
        }
    }
}

// The kept separator becomes a backslash, and a root that already ends in one does not gain a
// second.
TEST(WindowsPath, MakeFullKeepsTrailingSeparatorWhenAsked)
{
    char out[64];
    ASSERT_TRUE(WindowsPath::MakeFull("a\\b/", "C:\\w", out, sizeof out, true));
    EXPECT_STREQ(out, "C:\\w\\a\\b\\");
    ASSERT_TRUE(WindowsPath::MakeFull("C:\\", "C:\\w", out, sizeof out, true));
    EXPECT_STREQ(out, "C:\\");
}

TEST(WindowsPath, MakeFullNeverCutsAPath)
{
    // The terminator needs room too: "C:\\abcd" is 7 characters plus the NUL and fills all 8
    // bytes, while "C:\\abcdef" would need 10.
    char out[8];
    EXPECT_FALSE(WindowsPath::MakeFull("C:\\abcdef", "C:\\", out, sizeof out));
    EXPECT_TRUE(WindowsPath::MakeFull("C:\\abcd", "C:\\", out, sizeof out));
    EXPECT_STREQ(out, "C:\\abcd");
}
