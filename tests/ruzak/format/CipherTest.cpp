// The name hash, table cipher and file key against the independent Python tool.
#include "packages/ruzak/format/Cipher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ruzak/RuzFix.h"
#include "packages/ruzak/format/FileFlags.h"

namespace Tarnvale::Ruzak {
namespace {

using TestTools::RunRuzFix;

// Runs the generator afresh into a scratch folder and compares the two files byte for byte.
// Editing the checked-in table by hand, or changing the generator without checking in its new
// output, fails here. The test needs python3 to be runnable.
TEST(RuzConstants, CheckedInFileIsTheGeneratorsOutput)
{
    TestTools::ScratchFolder scratch;
    const std::string regenerated = scratch / "RuzConstants.txt";
    int status = 0;
    TestTools::RunCommand(
        "python3 " TARNVALE_SOURCE_DIR "/tools/make_ruz_constants.py " + regenerated, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(TestTools::ReadBytes(regenerated),
        TestTools::ReadBytes(TARNVALE_SOURCE_DIR "/source/packages/ruzak/format/RuzConstants.txt"));
}

TEST(HashFileName, AgreesWithTheIndependentTool)
{
    const std::vector<std::string> names = {"a", "(listfile)", "(attributes)", "(signature)",
        "Data\\Textures\\Stone.tex", "data/textures/stone.tex", "InstallCD\\Unpack\\Localization.xml",
        "x y z", "\xC3\xA9t\xC3\xA9.txt"};
    std::string arguments = "hash";
    // The single quotes keep "x y z" one argument and leave its backslashes and parentheses to the
    // tool, so a name added to the list must not hold a single quote itself.
    for (const std::string& name : names)
        arguments += " '" + name + "'";
    int status = 0;
    std::istringstream lines(RunRuzFix(arguments, &status));
    ASSERT_EQ(status, 0);
    for (const std::string& name : names) {
        // The tool answers with one hex number per name and type, names in argument order and
        // types 0 to 3 within each. The two loops must keep that nesting, or each hash is compared
        // with the wrong one.
        for (uint32_t type = 0; type < 4; ++type) {
            std::string hex;
            lines >> hex;
            EXPECT_EQ(std::stoul(hex, nullptr, 16), HashFileName(name.c_str(), type))
                << name << " type " << type;
        }
    }
}

TEST(HashFileName, EmptyNameIsTheFirstStartingValue)
{
    // Every type starts from the same value, so the empty name gives one result for all four.
    const uint32_t empty = HashFileName("", 0);
    for (uint32_t type = 1; type < 4; ++type)
        EXPECT_EQ(HashFileName("", type), empty);
    // Without this line a hash that ignored its input would pass the loop above.
    EXPECT_NE(HashFileName("a", 0), empty);
}

// Two one-byte names hash alike exactly when the rest of the system treats them as the same name:
// ASCII letters without regard to case, '/' and '\' alike, every other byte only as itself.
TEST(HashFileName, CaseMapEqualsNamesExactlyAsPathsCompare)
{
    auto fold = [](int c) { return c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? c - 32 : c; };
    // Row 0 stays unset: a zero byte would end the string, so no one-byte name can hold it. The
    // loops below start at 1 for the same reason.
    uint32_t hashes[256][4];
    for (int c = 1; c < 256; ++c) {
        const char name[2] = {char(c), 0};
        for (uint32_t type = 0; type < 4; ++type)
            hashes[c][type] = HashFileName(name, type);
    }
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            const bool same = fold(a) == fold(b);
            // Types 1 and 2 must both agree before two names count as equal, so a chance collision
            // in one type alone does not fail the test.
            EXPECT_EQ(hashes[a][1] == hashes[b][1] && hashes[a][2] == hashes[b][2], same) << a << " " << b;
        }
    }
    EXPECT_EQ(HashFileName("Dir/Sub\\FILE.txt", 1), HashFileName("dir\\sub/file.TXT", 1));
}

// Writes two lower-case digits per byte with no separator, which is the form the tool takes as
// input and prints as its result.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(TableCipher, AgreesWithTheIndependentTool)
{
    struct Case {
        uint32_t key;
        // The lengths cover the word boundary: 16 and 64 are whole words, 35 is eight words and 3
        // bytes, 7 is one word and 3 bytes, and 3 holds no whole word, so nothing in it changes.
        size_t length;
    } cases[] = {{0, 16}, {HashTableKey(), 64}, {BlockTableKey(), 35}, {0xFFFFFFFF, 7}, {0x12345678, 3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> plain(c.length);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = uint8_t(i * 37 + 11);
        std::vector<uint8_t> enciphered = plain;
        EncryptBlock(enciphered.data(), enciphered.size(), c.key);
        int status = 0;
        const std::string expected
            = RunRuzFix("cipher encrypt " + std::to_string(c.key) + " " + Hex(plain), &status);
        ASSERT_EQ(status, 0);
        // The newline is added because the tool ends its line with one and the output is compared
        // untrimmed.
        EXPECT_EQ(Hex(enciphered) + "\n", expected) << "key " << c.key;

        // Trailing bytes past the last whole word stay plain; deciphering restores the input.
        for (size_t i = c.length / 4 * 4; i < c.length; ++i)
            EXPECT_EQ(enciphered[i], plain[i]);
        DecryptBlock(enciphered.data(), enciphered.size(), c.key);
        EXPECT_EQ(enciphered, plain);
    }
}

TEST(TableCipher, BothDirectionsReturnTheSameRunningValue)
{
    std::vector<uint8_t> data(40, 0x5A);
    // The cipher works in place, so the second call deciphers exactly what the first one left in
    // the buffer, under the same key.
    const uint32_t forward = EncryptBlock(data.data(), data.size(), 77);
    EXPECT_EQ(DecryptBlock(data.data(), data.size(), 77), forward);
}

TEST(FileKey, BareNameAndPositionKey)
{
    // The cut comes after the last separator of either kind, so a name that ends in one leaves an
    // empty string.
    EXPECT_STREQ(BareFileName("a\\b/c.txt"), "c.txt");
    EXPECT_STREQ(BareFileName("plain"), "plain");
    EXPECT_STREQ(BareFileName("dir\\"), "");

    const uint32_t bare = HashFileName("c.txt", kHashFileKey);
    // Without the position flag the position and size have no effect. With it, 0x123456789 is cut
    // to its low 32 bits, 0x23456789, added to the name's hash, and the sum is combined with the
    // size 1000 by exclusive or.
    EXPECT_EQ(FileKey("a\\b/c.txt", kFileEncrypted, 0x123456789ull, 1000), bare);
    EXPECT_EQ(FileKey("a\\b/c.txt", kFileEncrypted | kFilePositionKey, 0x123456789ull, 1000),
        (bare + 0x23456789u) ^ 1000u);

    int status = 0;
    std::istringstream out(RunRuzFix("hash c.txt", &status));
    std::string hex;
    // Reads four hashes and keeps the last, type 3, which is the one the file key must equal.
    for (int i = 0; i < 4; ++i)
        out >> hex;
    EXPECT_EQ(std::stoul(hex, nullptr, 16), bare);
}

TEST(FileFlags, StoredFormByFlags)
{
    // A plain file needs no flag that changes its bytes, so the single-unit flag alone still gives
    // Plain. It matters once compression or encryption is set, where it turns Sectored into
    // SingleUnit.
    struct Case {
        uint32_t flags;
        StoredForm form;
    } cases[] = {
        {kFileExists, StoredForm::Plain},
        {kFileExists | kFileSingleUnit, StoredForm::Plain},
        {kFileExists | kFileCompress, StoredForm::Sectored},
        {kFileExists | kFileImplode, StoredForm::Sectored},
        {kFileExists | 0x4000, StoredForm::Sectored},
        {kFileExists | kFileEncrypted, StoredForm::Sectored},
        {kFileExists | 0x80000, StoredForm::Sectored},
        {kFileExists | kFileCompress | kFileSingleUnit, StoredForm::SingleUnit},
        {kFileExists | kFileEncrypted | kFileSingleUnit, StoredForm::SingleUnit},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetStoredForm(c.flags), c.form) << std::hex << c.flags;
    struct Method {
        uint32_t flags;
        FileCompression compression;
    } methods[] = {
        {kFileExists | kFileEncrypted, FileCompression::None},
        {kFileImplode, FileCompression::Implode},
        {kFileCompress | kFileSingleUnit, FileCompression::Dispatcher},
        {kFileImplode | kFileCompress, FileCompression::Undecodable},
        {0x800, FileCompression::Undecodable},
    };
    for (const Method& m : methods)
        EXPECT_EQ(GetFileCompression(m.flags), m.compression) << std::hex << m.flags;
    EXPECT_EQ(SectorCount(4096, 4096), 1u);
    EXPECT_EQ(SectorCount(4097, 4096), 2u);
    EXPECT_EQ(SectorCount(0, 4096), 0u);
    // The count rounds up without overflowing. Adding 511 to 0xFFFFFFFF in 32 bits would wrap to
    // 510 and give 0 sectors instead of 0x800000.
    EXPECT_EQ(SectorCount(0xFFFFFFFF, 512), 0x800000u);
    // Sector keys wrap at 32 bits: 0 - 1 gives 0xFFFFFFFF, and 0xFFFFFFFF + 2 gives 1.
    EXPECT_EQ(SectorTableKey(0), 0xFFFFFFFFu);
    EXPECT_EQ(SectorKey(0xFFFFFFFF, 2), 1u);
}

}  // namespace
}  // namespace Tarnvale::Ruzak
