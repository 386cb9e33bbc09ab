// The list file and attributes file formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/ruzak/ArchiveTables.h"
#include "system/hash/ByteOrder.h"

namespace Tarnvale::Ruzak {
namespace {

// Feeds a text to the list file parser in pieces of a chosen size and collects the lines it
// delivers, which lets one table of cases run both whole and split. A piece of 0 passes the text
// in a single call. The attributes tests further down build a header and a counted body in memory,
// parse it into file entries and check either the accepted sizes or where each value lands.
std::vector<std::string> ParseLines(const std::string& text, size_t piece = 0)
{
    ListfileParser parser;
    std::vector<std::string> lines;
    // Answering true asks the parser to go on with the next line.
    const auto collect = [&](const char* line) {
        lines.emplace_back(line);
        return true;
    };
    if (piece == 0)
        piece = text.size() + 1;
    // Feeding ends as soon as the parser has stopped, and the last piece is cut to the bytes that
    // are left.
    for (size_t at = 0; at < text.size() && !parser.Stopped(); at += piece)
        parser.Feed(text.data() + at, std::min(piece, text.size() - at), collect);
    return lines;
}

TEST(ListfileParseTest, SplitsAtEitherLineEndAndDropsAnUnendedLastLine)
{
    // 1023 characters is the longest line accepted. One more stops the parser for good, so "never"
    // after it is not delivered, while "first" before it stays.
    const std::string longLine(1023, 'x');
    const std::string tooLong(1024, 'y');
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a.txt\r\nb.txt", {"a.txt"}},
        {"a.txt\nb.txt\r\n", {"a.txt", "b.txt"}},
        {"a.txt\n\n\rb.txt\r\n", {"a.txt", "b.txt"}},
        {"\r\n\r\n", {}},
        {"", {}},
        {" spaced name \r\n", {" spaced name "}},
        {"dir\\file.bin\rother/file\n", {"dir\\file.bin", "other/file"}},
        {longLine + "\n" + "after\n", {longLine, "after"}},
        {"first\n" + tooLong + "\nnever\n", {"first"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLines(c.text), c.lines) << c.text.substr(0, 40);
        // Pieces of three cut through names and line ends. "a.txt\r\nb.txt" arrives as "a.t",
        // "xt\r", "\nb." and "txt", so the parser has to keep its partial line and must not report
        // an empty one for the split line end.
        EXPECT_EQ(ParseLines(c.text, 3), c.lines) << "in pieces: " << c.text.substr(0, 40);
    }
}

std::vector<uint8_t> AttributesFile(uint32_t flags, size_t bodySize)
{
    std::vector<uint8_t> bytes(kAttributesHeaderSize + bodySize);
    StoreLittleEndian32(bytes.data(), kAttributesVersion);
    StoreLittleEndian32(bytes.data() + 4, flags);
    // Byte i of the body holds i + 1, so the bytes differ from their neighbours and a value read
    // from the wrong offset shows up.
    for (size_t i = 0; i < bodySize; ++i)
        bytes[kAttributesHeaderSize + i] = uint8_t(i + 1);
    return bytes;
}

TEST(AttributesParseTest, SizesMustFitTheFlagsAndTheBlockCount)
{
    // Flags 3 take 12 bytes for each entry, a 4-byte CRC and an 8-byte time, so two entries need a
    // body of 24. Flags 7 add a 16-byte MD5, which makes 28. Flags 0 need no body, whatever the
    // block count.
    const struct {
        uint32_t flags;
        size_t body;
        uint32_t count;
        bool accepted;
    } cases[] = {
        {3, 24, 2, true},  // 8 + 16 for two entries: exactly 32 bytes
        {3, 25, 2, false}, // no other flag bits: no extra bytes
        {3, 23, 2, false},
        {0x13, 40, 2, true}, // other bits allow extra bytes
        {0x13, 23, 2, false},
        {7, 28 * 3, 3, true},
        {0, 0, 5, true},
        {0x10, 512 * 2, 2, true}, // at most 512 x n + 8 bytes in all
        {0x10, 512 * 2 + 1, 2, false},
    };
    for (const auto& c : cases) {
        std::vector<FileEntry> entries(c.count);
        const std::vector<uint8_t> bytes = AttributesFile(c.flags, c.body);
        EXPECT_EQ(ParseAttributes(bytes.data(), bytes.size(), entries.data(), c.count), c.accepted)
            << "flags " << c.flags << " body " << c.body;
    }
    std::vector<FileEntry> entries(1);
    // The header takes eight bytes, so seven cannot even hold the version and flags.
    const std::vector<uint8_t> seven(7, 0);
    EXPECT_FALSE(ParseAttributes(seven.data(), seven.size(), entries.data(), 1));
}

TEST(AttributesParseTest, FillsTheBlocksInOrder)
{
    std::vector<uint8_t> bytes = AttributesFile(7, 2 * 28);
    std::vector<FileEntry> entries(2);
    // A value set beforehand shows that parsing resets the field instead of leaving it as it was.
    entries[1].spare = 9;
    ASSERT_TRUE(ParseAttributes(bytes.data(), bytes.size(), entries.data(), 2));
    // The body holds one array after the other, not one record per entry. For two entries the CRCs
    // start at 0, the times at 8 and the MD5s at 24, so the second MD5 begins at 40.
    const uint8_t* body = bytes.data() + kAttributesHeaderSize;
    EXPECT_EQ(entries[0].crc32, LoadLittleEndian32(body));
    EXPECT_EQ(entries[1].crc32, LoadLittleEndian32(body + 4));
    EXPECT_EQ(entries[0].fileTime, LoadLittleEndian64(body + 8));
    EXPECT_EQ(entries[1].fileTime, LoadLittleEndian64(body + 16));
    EXPECT_EQ(entries[1].md5[0], body[24 + 16]);
    EXPECT_EQ(entries[1].spare, 0);

    // Only the MD5 block: it starts right after the header.
    bytes = AttributesFile(4, 16);
    std::vector<FileEntry> one(1);
    ASSERT_TRUE(ParseAttributes(bytes.data(), bytes.size(), one.data(), 1));
    // The sixteenth body byte holds 16, which proves that no room was kept for the arrays whose
    // flags are not set. The CRC of the entry stays 0.
    EXPECT_EQ(one[0].md5[15], 16);
    EXPECT_EQ(one[0].crc32, 0u);
}

} // namespace
} // namespace Tarnvale::Ruzak
