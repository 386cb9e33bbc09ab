// Tests of whole generation runs on the patched-game kit: the complete scripts of the level-2 and
// level-1 games against their golden files (CR LF), read back by the engine's parser without a
// warning; the second attempt after a failed command file; a failed write reported at the next test
// point.
#include "ScriptFixture.h"

#include "engine/InstallerEngine.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/script/FileListParser.h"

#include "operations/FileOperations.h"

#include "support/PatchedGameKit.h"
#include "system/file/FileStack_Fault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::PatchedGameKit;
using TarnvaleTest::PatchedGameOptions;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class GeneratorScript : public ScriptFixture {
protected:
    void TearDown() override
    {
        Tarnvale::FileFault::Clear();
        Tarnvale::FileFault::Remove();
        InstallerEngine::Get().ClearOps();
        DeleteTemporaryDataFolder();
        ScriptFixture::TearDown();
    }
    // Writes the kit game, registers it and opens its patch as start-up does.
    void WriteKit(const PatchedGameOptions& options)
    {
        PatchedGameKit kit(kGameFolder, kPatchPath, options);
        ASSERT_TRUE(kit.Write());
        RegistryStore store(Host("registry"));
        game_.Register(store, RegistryHive::Machine, kGameFolder);
        Result result;
        ASSERT_FALSE(patch_.Open(result, kPatchPath, 1000).IsError()) << result.message;
    }
    Result Generate()
    {
        Result result;
        return GeneratePatchScript(result, patch_);
    }
    // The script as written, read through the file interface.
    static std::string Script()
    {
        const std::string path = TemporaryDataFolder() + "InstallerFileList.xml";
        Tarnvale::File* file = nullptr;
        Tarnvale::FileInfo info;
        if (!Tarnvale::File::GetInfo(path.c_str(), &info) || !Tarnvale::File::Open(path.c_str(), Tarnvale::kFileModeRead, &file))
            return {};
        std::string text(info.size, '\0');
        const bool read = text.empty() || Tarnvale::File::Read(file, text.data(), static_cast<uint32_t>(text.size()));
        Tarnvale::File::Close(file);
        return read ? text : std::string();
    }
    static std::string Golden(const std::string& name)
    {
        std::string text = ReadFile(TARNVALE_SOURCE_DIR "/tests/generator/golden/" + name);
        const std::string key = "@KEY@";
        text.replace(text.find(key), key.size(), TestKeyText());
        return text;
    }
    // The script read by the engine's parser: no result above SUCCESS.
    void ExpectParsesCleanly()
    {
        RegisterFileOperations();
        Symbols::Get().SetDefaultSymbol("InternalArchive", kPatchPath);
        InstallerEngine::Get().ClearOps();
        const Result parsed = FileListParser::ParseDiskFile(TemporaryDataFolder() + "InstallerFileList.xml",
                                                            InstallerEngine::Get());
        EXPECT_EQ(parsed.level, ResultLevel::SUCCESS) << parsed.message;
    }
};

TEST_F(GeneratorScript, LevelTwoGameGolden)
{
    WriteKit({});
    const Result result = Generate();
    ASSERT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
    EXPECT_EQ(Script(), Golden("LevelTwo.xml"));
    ExpectParsesCleanly();
}

// An install cut off in the game folder is dealt with before anything reads the folder; one whose
// journal is damaged stops the run there: the version tests never run, no script is written, and its
// renamed-aside files are never taken for left-overs.
TEST_F(GeneratorScript, ADamagedCommitJournalStopsTheRunBeforeTheVersionTests)
{
    WriteKit({});
    game_.WriteFile("EbhInstall.journal", "not a journal");
    game_.WriteFile("Data\\x.Trash", "the player's file, renamed aside");
    const Result result = Generate();
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_NE(result.message.find("is damaged or incomplete"), std::string::npos) << result.message;
    EXPECT_EQ(Generator().patchFromVersion, "");
    EXPECT_EQ(Script(), "");
}

TEST_F(GeneratorScript, LevelOneGameGolden)
{
    PatchedGameOptions options;
    options.level = 1;
    WriteKit(options);
    const Result result = Generate();
    ASSERT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
    EXPECT_EQ(Script(), Golden("LevelOne.xml"));
    ExpectParsesCleanly();
}

// A command file that fails once (its version test cannot read Ebh.exe) goes on after a clean
// second reading only when the first reading set EbhTest.
TEST_F(GeneratorScript, SecondAttemptAfterAFailedCommandFile)
{
    for (const bool ebhTest : {true, false}) {
        SCOPED_TRACE(ebhTest);
        PatchedGameOptions options;
        options.level = 1;
        options.commandsBefore = ebhTest ? "EbhTest 1\r\n" : "";
        ResetGeneratorValues();
        GameKit::SetProductData();
        Result closed;
        patch_.Close(closed);
        WriteKit(options);
        Tarnvale::FileFault::Install();
        Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpOpen, "Ebh.exe", 0, 1, 5);
        const Result result = Generate();
        Tarnvale::FileFault::Clear();
        Tarnvale::FileFault::Remove();
        if (ebhTest) {
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
            EXPECT_NE(Script().find("</install>"), std::string::npos);
        } else {
            EXPECT_EQ(result.level, ResultLevel::ERROR);
            EXPECT_NE(result.message.find("Ebh.exe"), std::string::npos) << result.message;
        }
        DeleteTemporaryDataFolder();
    }
}

TEST_F(GeneratorScript, AFailedWriteIsReportedAtTheNextTestPoint)
{
    WriteKit({});
    Tarnvale::FileFault::Install();
    // The first block of the script (4096 bytes) fails; the later blocks are written.
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpWriteAt, "InstallerFileList.xml", 0, 1, 5);
    const Result result = Generate();
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    // The lines after the failed block were still written up to the test point after the rebuilt
    // backup archives; nothing after it.
    const std::string script = Script();
    EXPECT_NE(script.find("container=\"Data\\deDE\\backup-deDE.RUZ\">"), std::string::npos);
    EXPECT_EQ(script.find("Update patch.RUZ archives"), std::string::npos);
}

} // namespace
