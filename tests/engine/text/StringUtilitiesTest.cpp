// Tests of the installer's string utilities.
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

TEST(StringUtilitiesTest, PathsAndTrimming)
{
    EXPECT_EQ(ToNativePath("a/b\\c/"), "a\\b\\c\\");
    EXPECT_EQ(ToNativePath("plain"), "plain");
    EXPECT_EQ(StripTrailingChar("a//", '/'), "a");
    EXPECT_EQ(StripTrailingChar("///", '/'), "");
    EXPECT_EQ(StripTrailingSlashes("C:\\dir\\/\\"), "C:\\dir");
    EXPECT_EQ(StripTrailingSlashes("\\"), "");
    EXPECT_EQ(WithTrailingSeparator("", '\\'), "\\");
    EXPECT_EQ(WithTrailingSeparator("a\\", '\\'), "a\\");
    EXPECT_EQ(WithTrailingSeparator("a", '\\'), "a\\");
    EXPECT_EQ(RemoveChar("a-b--c", '-'), "abc");

    char text[] = "a/b/c";
    ReplaceChar(text, '/', '\\');
    EXPECT_STREQ(text, "a\\b\\c");
    ReplaceChar(text, 'x', 'y');
    EXPECT_STREQ(text, "a\\b\\c");
    ReplaceChar(static_cast<char*>(nullptr), 'a', 'b');
}

TEST(StringUtilitiesTest, GetField)
{
    const struct {
        const char* text;
        int32_t index;
        const char* expected;
    } cases[] = {
        {"a,b,c", 0, "a"}, {"a,b,c", 1, "b"}, {"a,b,c", 2, "c"}, {"a,b,c", 3, ""},
        {"a,,c", 1, ""},   {"", 0, ""},       {"abc", 0, "abc"}, {"a,b", -1, "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetField(c.text, ',', c.index), c.expected) << c.text << " #" << c.index;
}

TEST(StringUtilitiesTest, CaseHexAndEscaping)
{
    EXPECT_EQ(ToUpper("abz\xE4Q"), "ABZ\xE4Q");
    EXPECT_EQ(ToLower("ABZ\xC4q"), "abz\xC4q");
    EXPECT_EQ(ToHex(std::string("\x00\xAB", 2)), "00ab");
    EXPECT_EQ(HtmlEscape("a<b&c>d\"e'f"), "a&lt;b&amp;c&gt;d&quot;e'f");
    EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
}

TEST(StringUtilitiesTest, Utf8AndWide)
{
    const std::string utf8 = "a\xC3\xA4\xF0\x9F\x98\x80";
    const std::u16string wide = Utf8ToWide(utf8);
    EXPECT_EQ(wide, (std::u16string{u'a', 0xE4, 0xD83D, 0xDE00}));
    EXPECT_EQ(WideToUtf8(wide), utf8);
    // Both stop at the first NUL.
    EXPECT_EQ(Utf8ToWide(std::string_view("ab\0cd", 5)), u"ab");
    EXPECT_EQ(WideToUtf8(std::u16string_view(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(WideToUtf8(u""), "");
}

TEST(StringUtilitiesTest, FormatSize)
{
    InstallerLocalization& table = InstallerLocalization::Get();
    table.Clear();
    EXPECT_EQ(FormatSize(0, true), "--");
    EXPECT_EQ(FormatSize(0, false), "<0.0MB>");
    table.SetSymbol("%.1fMB", "%.1f MB");
    table.SetSymbol("%.1fGB", "%.1f GB");
    EXPECT_EQ(FormatSize(1073741823, false), "1024.0 MB");
    EXPECT_EQ(FormatSize(1073741824, false), "1.0 GB");
    EXPECT_EQ(FormatSize(uint64_t(5) << 40, true), "5120.0 GB");
    table.Clear();
}

// A refused text is noted in the core log, which then lands in the test's own drive C:.
class PrettyNameTest : public TarnvaleTest::DriveFixture {};

TEST_F(PrettyNameTest, TreatsTheNameAsData)
{
    InstallerLocalization& table = InstallerLocalization::Get();
    table.Clear();
    // A name holding conversions comes back in the missing key's form, its '%' untouched: it never
    // reaches the formatter, which would read arguments that are not there.
    EXPECT_EQ(PrettyName("%s%n"), "<Pretty_%s%n>");
    EXPECT_EQ(PrettyName("a}b{c"), "<Pretty_a}b{c>");
    EXPECT_EQ(PrettyName(nullptr), "<Pretty_>");
    table.SetSymbol("Pretty_%s%n", "Odd name");
    table.SetSymbol("Pretty_Orc", "Orc Warlord (100%%)");
    // A localized text is formatted without arguments; one that would read an argument is refused.
    table.SetSymbol("Pretty_Bad", "reads %s");
    EXPECT_EQ(PrettyName("%s%n"), "Odd name");
    EXPECT_EQ(PrettyName("Orc"), "Orc Warlord (100%)");
    EXPECT_EQ(PrettyName("Bad"), "<Pretty_Bad>");
    table.Clear();
}
