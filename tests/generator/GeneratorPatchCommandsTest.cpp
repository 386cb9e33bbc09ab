// Tests of the patch command file on kit games of every layout level, read through the option
// "externalpatchcmd" and from the patch archive.
#include "generator/PatchCommandFile.h"

#include "generator/GeneratorFixture.h"

#include "system/file/File.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::WriteKitFile;

// Each layout level gets a folder of its own, so the games stand side by side and a case picks one
// by its path alone. The folders end in a backslash, which tests that append a path of their own
// have to reckon with.
constexpr const char kLevel1[] = "C:\\L1\\";
constexpr const char kLevel2[] = "C:\\L2\\";
constexpr const char kLevel3[] = "C:\\L3\\";
constexpr const char kCommandFile[] = "C:\\External\\patch.cmd";

// Each 32-bit value packs two version numbers, the earlier one in the high half. 0x0001000C and
// 0x000116F3 give 1.12 and 1.5875, that is 1.12.1.5875; 0x00020004 and 0x0003219E give 2.4.3.8606.
PEFixtureOptions Versions(uint32_t fileMS, uint32_t fileLS, uint32_t productMS, uint32_t productLS)
{
    PEFixtureOptions options;
    options.fileVersionMS = fileMS;
    options.fileVersionLS = fileLS;
    options.productVersionMS = productMS;
    options.productVersionLS = productLS;
    return options;
}

// SetUp writes the kit games once for each test, and Read then feeds one command text after
// another to the chosen game. The games therefore have to stay unchanged between the reads of a
// test, while the generator's values are reset before each.
class GeneratorPatchCommands : public GeneratorFixture {
protected:
    void SetUp() override
    {
        GeneratorFixture::SetUp();
        // Level 1: file version 1.12.1.5875, region enUS. Level 2: file 2.0.0.0, product 2.4.3.8606.
        GameSpec classic;
        classic.level = 1;
        classic.exe = Versions(0x0001000C, 0x000116F3, 0x0001000C, 0x000116F3);
        GameKit(kLevel1).WriteGame(classic);
        GameSpec second;
        // The level stays at the spec's default, which the cases take to be 2. File and product
        // version differ on purpose, so a version test that read the wrong one of them would give
        // another result.
        second.exe = Versions(0x00020000, 0x00000000, 0x00020004, 0x0003219E);
        GameKit level2(kLevel2);
        level2.WriteGame(second);
        // The tool has the versions of Ebh.exe, and the blank in its folder name makes it the file
        // for the quoting cases.
        level2.WriteExe(second.exe, "Sub Dir\\Tool.exe");
        GameSpec third;
        third.level = 3;
        GameKit(kLevel3).WriteGame(third);
    }

    // Reads the text as the command file of the game, with the game's facts and the values forgotten.
    Result Read(const std::string& installPath, const std::string& text, PatchCommands& commands)
    {
        // Values from an earlier reading outlive it, such as the target version or a flag, and
        // would let a text pass on what a former text had set. Options are not touched here, so a
        // caller can set its own before the call.
        ResetGeneratorValues();
        // An ASSERT macro returns without a value and cannot stand in a function that returns a
        // Result, hence EXPECT.
        EXPECT_TRUE(WriteKitFile(kCommandFile, text));
        // The option makes the reader take this file, so these tests need no open patch archive.
        SetOption("externalpatchcmd", kCommandFile);
        return ReadPatchCommands(installPath, commands);
    }
};

// Each row is one command text read against one game. The rows share the fixture, so whatever a
// row can change is set again before its text is read.
TEST_F(GeneratorPatchCommands, CommandFileTable)
{
    struct Case {
        const char* game;
        // The path of a version test ends at the first blank unless it is quoted: "Sub
        // Dir\Tool.exe" in quotes is found, while the same path without quotes fails.
        std::string text;
        ResultLevel level;
        const char* message; // a part of the message, or null
        // The command counts from one and the record from zero: 9 is stored as 8. Values 2 to 9
        // are accepted, 1 and 10 are refused, and "abc" is reported as 0. Without the command the
        // index is 0. Rows that expect an error do not have this field compared.
        int32_t patchIndex;
        // The command must start its line and match in case: "universal" and " Universal" both
        // leave this false.
        bool universal;
        // With streaming active the index commands are passed over, bounds included: 1 and 10
        // raise no error and the index stays 0.
        bool streaming;
        // Raises a low index to 2 and leaves a higher one alone: command 2 would be stored as 1
        // and becomes 2, command 6 stays 5, and Universal without an index also gives 2.
        bool forceIncremental;
    };
    constexpr ResultLevel OK = ResultLevel::SUCCESS;
    constexpr ResultLevel ERR = ResultLevel::ERROR;
    // A first number of 0 fits a game of any layout level, so a row about another command can add
    // this line without failing on the version. It starts with a line break because it is appended
    // to the row's last command.
    const std::string target = "\r\nTargetVersion 0.0.0.0\r\n";
    const std::vector<Case> cases = {
        // Patch index bounds, streaming, Universal and forceincremental.
        {kLevel2, "EbhPatchIndex 9" + target, OK, nullptr, 8, false, false, false},
        {kLevel2, "EbhPatchIndex 1" + target, ERR, "Invalid EbhPatchIndex \"1\".", 0, false, false, false},
        {kLevel2, "EbhPatchIndex 10" + target, ERR, "Invalid EbhPatchIndex \"10\".", 0, false, false, false},
        {kLevel2, "EbhPatchIndex abc" + target, ERR, "Invalid EbhPatchIndex \"0\".", 0, false, false, false},
        {kLevel2, "EbhPatchIndex 1\nEbhPatchIndex 10\n", OK, nullptr, 0, false, true, false},
        {kLevel2, "Universal\nEbhPatchIndex 4" + target, OK, nullptr, 3, true, false, false},
        {kLevel2, "Universal" + target, OK, nullptr, 2, true, false, true},
        {kLevel2, "EbhPatchIndex 2" + target, OK, nullptr, 2, false, false, true},
        {kLevel2, "EbhPatchIndex 6" + target, OK, nullptr, 5, false, false, true},
        {kLevel2, "universal\n Universal" + target, OK, nullptr, 0, false, false, false},
        // The target version per layout level.
        {kLevel2, "TargetVersion 2.4.3.8606", OK, nullptr, 0, false, false, false},
        {kLevel3, "TargetVersion 2.4.3.8606", ERR, "\"2.4.3.8606\" does not fit the installed game: its first number "
         "must be 0 or the game's data layout level, 3.", 0, false, false, false},
        {kLevel1, "TargetVersion 2.4.3.8606", ERR, "\"2.4.3.8606\" does not fit the installed game: its first number "
         "must be 0 or the game's data layout level, 1.", 0, false, false, false},
        {kLevel1, "TargetVersion 1.12.1.5875", OK, nullptr, 0, false, false, false},
        {kLevel3, "TargetVersion 3.3.0.10000\r\n", OK, nullptr, 0, false, false, false},
        {kLevel2, "TargetVersion 2.4.3", ERR, "\"2.4.3\" does not fit the installed game: its first number "
         "must be 0 or the game's data layout level, 2.", 0, false, false, false},
        {kLevel2, "PatchVersion 2.4.3", ERR, "\"\" does not fit the installed game: its first number "
         "must be 0 or the game's data layout level, 2.", 0, false, false, false},
        {kLevel2, "ToolsPatch\n", OK, nullptr, 0, false, false, false},
        {kLevel2, "ClosedBetaHack\nTargetVersion 9.9.9.9", OK, nullptr, 0, false, false, false},
        // Version tests: quoting, the install-path prefix, masks and the comparators.
        {kLevel2, "FileVersionLessThan \"$(InstallPath)\\Ebh.exe\" 2.0.0.0 65535.65535.65535.65535" + target, ERR,
         "<Ebh.exeExpectedVersion2.0.0.0OrOlderButYouHave2.0.0.0>", 0, false, false, false},
        {kLevel1, "FileVersionLessThan \"$(InstallPath)\\Ebh.exe\" 2.0.0.0 65535.65535.65535.65535" + target, OK,
         nullptr, 0, false, false, false},
        {kLevel2, "ProductVersionEqualTo Ebh.exe 2.4.3.0 0xFFFF.0xFFFF.0xFFFF.0" + target, OK, nullptr, 0, false,
         false, false},
        {kLevel2, "ProductVersionEqualTo Ebh.exe 2.4.4.0 0xFFFF.0xFFFF.0xFFFF.0" + target, ERR,
         "<Ebh.exeExpectedVersion2.4.4.0ExactlyButYouHaveOlder2.4.3.0>", 0, false, false, false},
        {kLevel2, "ProductVersionEqualTo Ebh.exe 2.4.2.9 65535.65535.65535.65535" + target, ERR,
         "<Ebh.exeExpectedVersion2.4.2.9ExactlyButYouHaveNewer2.4.3.8606>", 0, false, false, false},
        {kLevel2, "ProductVersionNotEqualTo Ebh.exe 2.4.3.8606 65535.65535.65535.65535" + target, ERR,
         "<Ebh.exeNotExpectingVersion2.4.3.8606>", 0, false, false, false},
        {kLevel2, "FileVersionNotEqualTo Ebh.exe 2.0.0.1 07.07.07.07" + target, OK, nullptr, 0, false, false, false},
        // Expected parts are decimal whatever their leading zeros, and hexadecimal after "0x".
        {kLevel2, "FileVersionEqualTo Ebh.exe 0x2.0X0.0.0x10 65535.65535.65535.65535" + target, ERR,
         "<Ebh.exeExpectedVersion2.0.0.16ExactlyButYouHaveOlder2.0.0.0>", 0, false, false, false},
        {kLevel2, "FileVersionEqualTo Ebh.exe 2.0.0.08 65535.65535.65535.65535" + target, ERR,
         "<Ebh.exeExpectedVersion2.0.0.8ExactlyButYouHaveOlder2.0.0.0>", 0, false, false, false},
        {kLevel2, "FileVersionEqualTo Ebh.exe 2.0.0.010 65535.65535.65535.65535" + target, ERR,
         "<Ebh.exeExpectedVersion2.0.0.10ExactlyButYouHaveOlder2.0.0.0>", 0, false, false, false},
        {kLevel2, "FileVersionEqualTo Ebh.exe 02.00.00.00 65535.65535.65535.65535" + target, OK, nullptr, 0, false,
         false, false},
        // A version test reads only inside the game folder.
        {kLevel2, "FileVersionLessThan ..\\L1\\Ebh.exe 2.0.0.0 65535.65535.65535.65535" + target, ERR,
         "`..\\L1\\Ebh.exe` on line 1 of patch.cmd", 0, false, false, false},
        {kLevel2, "TargetVersion 0.0.0.0\r\nProductVersionEqualTo \"$(InstallPath)\\C:\\L1\\Ebh.exe\" 1.12.1.5875 "
                  "65535.65535.65535.65535", ERR, "`C:\\L1\\Ebh.exe` on line 2 of patch.cmd", 0, false, false, false},
        {kLevel2, "FileVersionLessThan \"Sub Dir\\Tool.exe\" 2.0.0.1 65535.65535.65535.65535" + target, OK, nullptr, 0,
         false, false, false},
        {kLevel2, "FileVersionLessThan Sub Dir\\Tool.exe 2.0.0.1 65535.65535.65535.65535" + target, ERR, nullptr, 0,
         false, false, false},
        {kLevel2, "FileVersionLessThan Ebh.exe 2.0.0 1.1.1.1" + target, ERR,
         "Unrecognized version parameters: \"Ebh.exe 2.0.0 1.1.1.1\".", 0, false, false, false},
        {kLevel2, "FileVersionLessThan Missing.exe 1.0.0.0 1.1.1.1" + target, ERR, "C:\\L2\\Missing.exe", 0, false,
         false, false},
        {kLevel2, "FileVersionLessThan Data\\common.RUZ 1.0.0.0 1.1.1.1" + target, ERR,
         "The file C:\\L2\\Data\\common.RUZ has no version block", 0,
         false, false, false},
        // Language: checked against the region code of a classic game only.
        {kLevel1, "Language enUSX" + target, OK, nullptr, 0, false, false, false},
        {kLevel1, "Language enU" + target, ERR, "Locale code not recognized: \"enU\".", 0, false, false, false},
        {kLevel1, "Language deDE" + target, ERR,
         "The software to patch uses locale \"enUS\", but this patch is for the \"deDE\" locale.", 0, false, false,
         false},
        {kLevel2, "Language xxXX" + target, OK, nullptr, 0, false, false, false},
        // A launcher that leaves the game folder.
        {kLevel2, "TargetVersion 0.0.0.0\r\nSetLauncher \"..\\Tools\\Run.exe\"", ERR,
         "`..\\Tools\\Run.exe` on line 2 of patch.cmd", 0, false, false, false},
        {kLevel2, "SetLauncher C:\\Windows\\run.exe" + target, ERR, "on line 1 of patch.cmd", 0, false, false, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        shell_->GetSettings().streamingActive = c.streaming;
        // Has to come before Read, which sets the option that names the command file; clearing
        // later would drop it.
        ClearOptions();
        SetOption("forceincremental", c.forceIncremental ? "1" : "");
        PatchCommands commands;
        const Result result = Read(c.game, c.text, commands);
        // EXPECT lets the remaining rows run after a mismatch, and the row's index in the output
        // tells which one failed.
        EXPECT_EQ(result.level, c.level) << i << ": " << result.message;
        if (c.message != nullptr) {
            EXPECT_NE(result.message.find(c.message), std::string::npos) << i << ": " << result.message;
        }
        // After an error the record is not compared, so the index and Universal values in those
        // rows are mere fillers.
        if (c.level == OK) {
            EXPECT_EQ(commands.patchIndex, c.patchIndex) << i;
            EXPECT_EQ(commands.universal, c.universal) << i;
        }
    }
}

// A version test of an executable that another program holds without sharing it says the file is in
// use, whether the version is read through the file stack or by the system's version library; a file
// that is not held but has no version says so.
TEST_F(GeneratorPatchCommands, AVersionTestOfAHeldFileSaysItIsInUse)
{
    const std::string target = "\r\nTargetVersion 0.0.0.0\r\n";
    Tarnvale::File* holder = nullptr;
    // The mode names no sharing, so a second open of the file is refused while this handle lives.
    // Without the holder the loop would test an ordinary readable file, hence ASSERT.
    ASSERT_TRUE(Tarnvale::File::Open("C:\\L2\\Ebh.exe", Tarnvale::kFileModeRead | Tarnvale::kFileModeOpenExisting, &holder));
    for (const char* test : {"FileVersionEqualTo", "ProductVersionLessThan"}) {
        PatchCommands commands;
        const Result result = Read(kLevel2, std::string(test) + " Ebh.exe 2.0.0.0 65535.65535.65535.65535" + target, commands);
        // The whole message is compared, so a held file cannot pass by being reported as one
        // without a version block.
        EXPECT_EQ(result.message, "The file C:\\L2\\Ebh.exe is in use by another program. Close that program and try "
                                  "again. (CompareVersion)")
            << test;
    }
    // The loop uses EXPECT alone, so this line is reached even after a mismatch and the handle
    // does not outlive the test, where it could keep the temporary folder from being removed.
    Tarnvale::File::Close(holder);
    PatchCommands commands;
    const Result result = Read(kLevel2, "FileVersionEqualTo Uninstall.exe 2.0.0.0 65535.65535.65535.65535" + target, commands);
    EXPECT_EQ(result.message, "The file C:\\L2\\Uninstall.exe has no version block (the version resource of a Windows "
                              "program), which the patch's version test reads. (CompareVersion)");
}

TEST_F(GeneratorPatchCommands, VersionsPatchedFromAndTo)
{
    PatchCommands commands;
    ASSERT_FALSE(Read(kLevel2, "ProductVersionEqualTo Ebh.exe 2.4.3.0 0xFFFF.0xFFFF.0xFFFF.0\r\nTargetVersion 2.4.3.8606  \r\n",
                      commands).IsError());
    EXPECT_EQ(Generator().patchFromVersion, "2.4.3.0");
    // The line end is cut off but the two blanks before it stay, and the version still passes the
    // layout check with them.
    EXPECT_EQ(Generator().patchTargetVersion, "2.4.3.8606  ");

    ASSERT_FALSE(Read(kLevel2, "ProductVersionEqualTo Ebh.exe 2.4.3.0 0xFFFF.0xFFFF.0xFFFF.0\nUniversal\nTargetVersion 0.0.0.0",
                      commands).IsError());
    // Universal takes the place of the version that the equality test on the line before it would
    // give.
    EXPECT_EQ(Generator().patchFromVersion, "Universal");
}

// After a completed recovery the game counts as patched only when every file a version test reads
// that the install put in place has the TargetVersion (under the test's mask), and there is one; a
// test of a file it did not place tells nothing. A test install is judged by its copy. Level 2's
// Ebh.exe: file 2.0.0.0, product 2.4.3.8606; its test install's copy: file 2.0.0.5.
TEST_F(GeneratorPatchCommands, TheGameIsAtTheTargetOnlyWhenEveryTestedFileTheInstallPlacedIs)
{
    // The paths are spelled unlike those in the commands: a doubled separator after the folder,
    // another letter case, a "." step. A match by plain text comparison would miss them and turn
    // the results into unknown. Missing.exe is left out on purpose.
    const std::vector<std::string> placed = {std::string(kLevel2) + "\\ebh.EXE", std::string(kLevel2) + "\\Sub Dir\\Tool.exe",
                                             std::string(kLevel2) + "\\EbhTest\\.\\Ebh.exe"};
    constexpr TargetVersionCheck kReached = TargetVersionCheck::reached, kNotReached = TargetVersionCheck::notReached,
                                 kUnknown = TargetVersionCheck::unknown;
    GameSpec copy;
    copy.exe = Versions(0x00020000, 0x00000005, 0x00020000, 0x00000005);
    // The copy differs from the game's own Ebh.exe in the last number, so the result shows which
    // of the two was judged.
    GameKit(kLevel2).WriteExe(copy.exe, "EbhTest\\Ebh.exe");
    const std::string equal = "FileVersionEqualTo Ebh.exe 1.9.0.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\n";
    const struct {
        std::string text;
        TargetVersionCheck found;
    } cases[] = {
        {equal + "TargetVersion 2.0.0.0\r\n", kReached},
        {equal + "TargetVersion 2.0.0.1\r\n", kNotReached},
        {"FileVersionLessThan Ebh.exe 2.0.0.0 0xFFFF.0xFFFF.0xFFFF.0\r\nTargetVersion 2.0.0.7\r\n", kReached},
        {equal + "ProductVersionEqualTo Ebh.exe 2.4.3.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\nTargetVersion 2.0.0.0\r\n", kNotReached},
        {"FileVersionEqualTo \"Sub Dir\\Tool.exe\" 1.0.0.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\nTargetVersion 2.0.0.0\r\n", kReached},
        {equal + "FileVersionEqualTo Missing.exe 1.0.0.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\nTargetVersion 2.0.0.0\r\n", kReached},
        {"FileVersionEqualTo Missing.exe 1.0.0.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\nTargetVersion 2.0.0.0\r\n", kUnknown},
        {equal, kUnknown},
        {equal + "TargetVersion 2.0.0\r\n", kUnknown},
        {"TargetVersion 2.0.0.0\r\n", kUnknown},
        {"EbhTest 2\r\n" + equal + "TargetVersion 2.0.0.5\r\n", kReached},
        {"EbhTest 2\r\n" + equal + "TargetVersion 2.0.0.0\r\n", kNotReached},
        {"EbhTest 3\r\n" + equal + "TargetVersion 2.0.0.0\r\n", kReached},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        ResetGeneratorValues();
        ASSERT_TRUE(WriteKitFile(kCommandFile, each.text));
        SetOption("externalpatchcmd", kCommandFile);
        // No reading comes first: the check gets the commands from the option's file by itself.
        EXPECT_EQ(CheckTargetVersion(kLevel2, placed), each.found);
    }
}

TEST_F(GeneratorPatchCommands, RecordFlagsLauncherAndRepairServer)
{
    PatchCommands commands;
    // Line ends are mixed, so both "\n" and "\r\n" must end a command without leaving a carriage
    // return in its value.
    const std::string text = "TargetVersion 0.0.0.0\n"
                             "SetLauncher \"$(InstallPath)\\Launcher Tool.exe\" --fast\n"
                             "PatchVersion  2.4.3 (build 8606) \n"
                             "IgnoreBackupRuz\nFixFonts\n"
                             "Repairlist first.example\r\nRepairlist repair.example.net\r\n";
    ASSERT_EQ(Read(kLevel2, text, commands).level, ResultLevel::SUCCESS);
    // The install-path prefix and the argument after the closing quote are both dropped, leaving a
    // path relative to the game folder.
    EXPECT_EQ(commands.launcher, "Launcher Tool.exe");
    // Both blanks after the keyword are skipped, while the one at the end of the line is kept.
    EXPECT_EQ(commands.patchVersion, "2.4.3 (build 8606) ");
    EXPECT_EQ(commands.shortcutName, "Emberholt");
    EXPECT_EQ(commands.prefix, "");
    EXPECT_TRUE(Generator().patchFlags.ignoreBackupRuz);
    EXPECT_TRUE(Generator().patchFlags.fixFonts);
    EXPECT_FALSE(Generator().patchFlags.toolsPatch);
    // A later Repairlist replaces an earlier one.
    EXPECT_EQ(Generator().repairServerName, "repair.example.net");
    // The reading also hands the server to the repair code, whose setting is process-wide; the
    // fixture empties it between tests.
    EXPECT_EQ(Tarnvale::Repair::GetServer(), "repair.example.net");

    // Without quotes the path ends at the first blank; with an opening quote it runs to the
    // closing one, or to the end of the text if there is none. The result is cut to 255
    // characters.
    EXPECT_EQ(ParseLauncherPath("Launcher.exe -x"), "Launcher.exe");
    EXPECT_EQ(ParseLauncherPath("\"$(InstallPath)\\Launcher.exe\""), "Launcher.exe");
    EXPECT_EQ(ParseLauncherPath("\"unclosed path"), "unclosed path");
    EXPECT_EQ(ParseLauncherPath(std::string(300, 'a')).size(), 255u);
    EXPECT_EQ(ParseLauncherPath(""), "");

    struct EbhTest {
        const char* value;
        bool flag;
        const char* prefix;
    };
    // Value 1 sets the flag and 3 does not, and neither gives a prefix. Both 2 and "x", which is
    // no number, select the copy's folder. The shortcut name is emptied whenever the command is
    // present, whatever its value.
    for (const EbhTest& c : {EbhTest{"1", true, ""}, EbhTest{"3", false, ""}, EbhTest{"2", false, "EbhTest\\"},
                             EbhTest{"x", false, "EbhTest\\"}}) {
        ASSERT_FALSE(Read(kLevel2, std::string("TargetVersion 0.0.0.0\nEbhTest ") + c.value, commands).IsError());
        EXPECT_EQ(Generator().patchFlags.ebhTest, c.flag) << c.value;
        EXPECT_EQ(commands.prefix, c.prefix) << c.value;
        EXPECT_EQ(commands.shortcutName, "") << c.value;
    }
}

TEST_F(GeneratorPatchCommands, ASecondReadingResetsTheRecordButNotTheProcessValues)
{
    PatchCommands commands;
    ASSERT_FALSE(Read(kLevel2, "EbhPatchIndex 5\nFixFonts\nEbhTest 2\nRepairlist r.example\nTargetVersion 2.4.3.8606\n"
                               "FileVersionEqualTo Ebh.exe 0.0.0.0 1.1.1.1\n",
                      commands).IsError());
    EXPECT_EQ(commands.prefix, "EbhTest\\");
    ASSERT_TRUE(WriteKitFile(kCommandFile, "PatchVersion 2\n"));
    // Calls the reader directly, since Read would reset the process values this test is about. The
    // text has no TargetVersion and would fail on a fresh start; it passes because 2.4.3.8606 is
    // still held from the first reading.
    ASSERT_FALSE(ReadPatchCommands(kLevel2, commands).IsError());
    EXPECT_EQ(commands.patchIndex, 0);
    EXPECT_EQ(commands.prefix, "");
    // The first text's EbhTest had emptied the name, so the default has to be put back with the
    // rest of the record.
    EXPECT_EQ(commands.shortcutName, "Emberholt");
    EXPECT_TRUE(Generator().patchFlags.fixFonts);
    EXPECT_EQ(Generator().repairServerName, "r.example");
    EXPECT_EQ(Generator().patchTargetVersion, "2.4.3.8606");
    EXPECT_EQ(Generator().patchFromVersion, "0.0.0.0");
}

TEST_F(GeneratorPatchCommands, CommandFileFromThePatchArchive)
{
    PatchCommands commands;
    // With neither the option set nor a patch archive open there is no command file to read, which
    // is an error and not an empty set of commands.
    EXPECT_EQ(ReadPatchCommands(kLevel2, commands).level, ResultLevel::ERROR);
    // The archive is not passed on; the reader finds the command file through the archive that is
    // open.
    OpenPatch({"EbhPatchIndex 3\r\nTargetVersion 2.4.3.8606\r\n", {}, {}});
    EXPECT_EQ(ReadPatchCommands(kLevel2, commands).level, ResultLevel::SUCCESS);
    EXPECT_EQ(commands.patchIndex, 2);

    // The option wins over the archive, which is still open here: a named file that does not exist
    // is an error, with no falling back to the archive's commands.
    SetOption("externalpatchcmd", "C:\\External\\none.cmd");
    EXPECT_EQ(ReadPatchCommands(kLevel2, commands).level, ResultLevel::ERROR);
}

} // namespace
