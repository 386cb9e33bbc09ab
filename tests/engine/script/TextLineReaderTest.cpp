// Tests of the text line reader.
#include "engine/base/TextLineReader.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Returns words and lines as values. The end of the text then looks like an empty word or line, so
// only AtEnd tells the two apart.
struct Reader {
    explicit Reader(std::string_view text)
    {
        Result result;
        reader.Init(result, text.data(), static_cast<uint32_t>(text.size()));
    }
    std::string Word()
    {
        std::string word;
        reader.ReadWord(word);
        return word;
    }
    std::string Line()
    {
        std::string line;
        reader.ReadLine(line);
        return line;
    }
    TextLineReader reader;
};

} // namespace

TEST(TextLineReaderTest, WordsAndLines)
{
    Reader r("first  second\r\nthird");
    // Word also skips the blanks behind it, so Line starts right at "second".
    EXPECT_EQ(r.Word(), "first");
    EXPECT_EQ(r.Line(), "second");
    EXPECT_EQ(r.Word(), "third");
    EXPECT_EQ(r.Line(), "");
    EXPECT_TRUE(r.reader.AtEnd());
    EXPECT_EQ(r.Word(), "");
    EXPECT_EQ(r.Line(), "");
}

TEST(TextLineReaderTest, LineEnds)
{
    // LF, CR and CR LF each end one line, but LF CR is two ends, which gives the empty line
    // between d and e.
    Reader r("a\nb\rc\r\nd\n\re");
    for (const char* expected : {"a", "b", "c", "d", "", "e"})
        EXPECT_EQ(r.Line(), expected);
    EXPECT_TRUE(r.reader.AtEnd());
}

TEST(TextLineReaderTest, WordStopsAtLineEndAndNul)
{
    Reader atCr("\rrest");
    EXPECT_EQ(atCr.Word(), "");
    EXPECT_EQ(atCr.Line(), ""); // the reader did not move: the CR is still the next line end

    // The length is passed because the view would otherwise end at the first NUL. A NUL ends a
    // word as a blank does, yet inside a line it is kept.
    Reader nul(std::string_view("ab\0cd\0ef\nx", 10));
    EXPECT_EQ(nul.Word(), "ab");
    EXPECT_EQ(nul.Line(), std::string("cd\0ef", 5));
    EXPECT_EQ(nul.Word(), "x");

    // Bytes above 0x7F belong to the word.
    Reader high("\xC3\xA4word\tvalue with  blanks  \n");
    EXPECT_EQ(high.Word(), "\xC3\xA4word");
    EXPECT_EQ(high.Line(), "value with  blanks  ");
}
