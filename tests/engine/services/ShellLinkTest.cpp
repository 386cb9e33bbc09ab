// Tests of the shell link writer: one link's bytes as the format lays them out, written by hand; the
// texts of others read back by the test's own reader; the file on a mapped drive.
#include "engine/services/ShellLink.h"

#include "support/ShellLinkReader.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string Encoded(const ShellLink& link)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeShellLink(link, bytes));
    return std::string(bytes.begin(), bytes.end());
}

using TarnvaleTest::ShellLinkReader;

} // namespace

TEST(ShellLinkTest, ALocalTargetWithADescriptionHasTheFormatsBytes)
{
    const std::string expected = std::string(
        // header: size, class identifier, flags (link info, name, Unicode), attributes, three times,
        // file size, icon, show normal, hot key, reserved
        "\x4C\0\0\0"
        "\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46"
        "\x86\0\0\0" "\0\0\0\0"
        "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0"
        "\0\0\0\0" "\0\0\0\0" "\x01\0\0\0" "\0\0" "\0\0\0\0\0\0\0\0\0\0"
        // link info: size 0x47, header 0x24, volume and base path; offsets of the volume, the base
        // path, no network, suffix, the UTF-16 base path and suffix
        "\x47\0\0\0" "\x24\0\0\0" "\x01\0\0\0" "\x24\0\0\0" "\x35\0\0\0" "\0\0\0\0" "\x3A\0\0\0"
        "\x3B\0\0\0" "\x45\0\0\0"
        // volume: size 0x11, fixed drive, serial 0, label at 0x10, the empty label
        "\x11\0\0\0" "\x03\0\0\0" "\0\0\0\0" "\x10\0\0\0" "\0"
        "C:\\A\0" "\0"
        "C\0:\0\\\0A\0\0\0" "\0\0"
        // the name, then the terminal block
        "\x01\0d\0"
        "\0\0\0\0",
        76 + 0x47 + 4 + 4);
    EXPECT_EQ(Encoded({"C:/A", "d", "", ""}), expected);
}

TEST(ShellLinkTest, TheTextsReadBack)
{
    const struct {
        ShellLink link;
        bool local;
        const char16_t* target;
        const char* ansi;
    } cases[] = {
        {{"C:\\Game\\Game.exe", "Play it", "-window", "C:\\Game\\"}, true, u"C:\\Game\\Game.exe", "C:\\Game\\Game.exe"},
        {{"D:\\Spiele\\Glüh.exe", "", "", ""}, true, u"D:\\Spiele\\Glüh.exe", "D:\\Spiele\\Gl?h.exe"},
        {{"Support.html", "", "", ""}, false, u"Support.html", ""},
        {{"https://help.example/ebh/faq?a=1", "", "", ""}, false, u"https://help.example/ebh/faq?a=1", ""},
        {{"C:/Game/x.html", "", "", ""}, true, u"C:\\Game\\x.html", "C:\\Game\\x.html"},
        {{"\\\\server\\share\\Game.exe", "", "a b", ""}, false, u"\\\\server\\share\\Game.exe", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.link.target);
        const TarnvaleTest::ReadLink read = ShellLinkReader::Read(Encoded(each.link));
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.hasLinkInfo, each.local);
        EXPECT_EQ(each.local ? read.localPath : read.relativePath, each.target);
        EXPECT_EQ(read.localPathAnsi, each.ansi);
        EXPECT_EQ(read.description, std::u16string(each.link.description.begin(), each.link.description.end()));
        EXPECT_EQ(read.arguments, std::u16string(each.link.arguments.begin(), each.link.arguments.end()));
        EXPECT_EQ(read.workingFolder,
                  std::u16string(each.link.workingFolder.begin(), each.link.workingFolder.end()));
    }
}

TEST(ShellLinkTest, AnEmptyTargetOrAnOverlongTextIsRefused)
{
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(EncodeShellLink({"", "d", "", ""}, bytes));
    EXPECT_FALSE(EncodeShellLink({"C:\\A", std::string(65536, 'x'), "", ""}, bytes));
    EXPECT_TRUE(EncodeShellLink({"C:\\A", std::string(65535, 'x'), "", ""}, bytes));
    EXPECT_TRUE(ShellLinkReader::Read(std::string(bytes.begin(), bytes.end())).ok);
}

class ShellLinkFileTest : public TarnvaleTest::DriveFixture {};

TEST_F(ShellLinkFileTest, TheFileIsWrittenAtItsMappedPathOverWhatWasThere)
{
    std::filesystem::create_directories(Host("Links"));
    TarnvaleTest::WriteHostFile(Host("Links/Game.lnk"), std::string(4096, 'x'));
    const ShellLink link{"C:\\Game\\Game.exe", "", "", "C:\\Game\\"};
    ASSERT_TRUE(WriteShellLinkFile("C:/links/Game.lnk", link));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Links/Game.lnk")), Encoded(link));
    EXPECT_FALSE(WriteShellLinkFile("C:\\Missing\\Game.lnk", link));
}
