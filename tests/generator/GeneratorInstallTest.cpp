// End to end: the generator writes the script for a patched-game kit, and the install engine runs it
// with the real file operations (Start on this thread, the worker started by the scripted shell,
// Finish through the pumped UI queue). The game folder must then hold exactly the kit's expected
// tree; a run that must not change the game leaves it as it was.
#include "generator/GeneratorFixture.h"
#include "generator/PatchScript.h"

#include "engine/EngineFixture.h"
#include "engine/InstallerEngine.h"
#include "engine/OptionStore.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/script/Conditions.h"

#include "operations/FileOperations.h"

#include "support/KitTreeReader.h"
#include "support/PatchedGameKit.h"
#include "support/TestSigningKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::KitTree;
using TarnvaleTest::PatchedGameKit;
using TarnvaleTest::PatchedGameOptions;

class GeneratorInstall : public GeneratorFixture {
protected:
    void SetUp() override
    {
        GeneratorFixture::SetUp();
        keys_ = std::make_unique<TarnvaleTest::TestSigningKeys>(Host("keys.txt"));
        TarnvaleTest::ResetEngineGlobals();
        GameKit::SetProductData();
        InstallerProductData::Get().SetDefaultSymbol("LogFileName", "EmberholtLog");
        Conditions::Get().ClearUser();
        ConflictManager::Get().Reset();
        RegisterFileOperations();
        shell_->GetSettings().ownFolder = "C:\\Setup\\";
        shell_->SetFreeSpace("", uint64_t(1) << 40);
    }
    void TearDown() override
    {
        shell_->JoinWorkers();
        InstallerEngine::Get().ClearOps();
        ConflictManager::Get().Reset();
        TarnvaleTest::ResetEngineGlobals();
        DeleteTemporaryDataFolder();
        keys_.reset();
        GeneratorFixture::TearDown();
    }

    // Writes the kit, registers it, signs its patch and opens it as start-up does.
    void WriteKit(const PatchedGameOptions& options)
    {
        kit_ = std::make_unique<PatchedGameKit>(kGameFolder, kPatchPath, options);
        ASSERT_TRUE(kit_->Write());
        RegistryStore store(Host("registry"));
        game_.Register(store, RegistryHive::Machine, kGameFolder);
        keys_->Sign(Host("Patch/ebh-patch.RUZ"), "", "Tvtests");
        Symbols::Get().SetDefaultSymbol("InternalArchive", kPatchPath);
        Result result;
        ASSERT_FALSE(patch_.Open(result, kPatchPath, 1000).IsError()) << result.message;
        before_ = Tree();
    }
    // Generates the script, closes the patch archive as start-up does, and runs the install to its end.
    void GenerateAndInstall()
    {
        Result generated;
        ASSERT_EQ(GeneratePatchScript(generated, patch_).level, ResultLevel::SUCCESS) << generated.message;
        Result closed;
        patch_.Close(closed);
        InstallerEngine::Get().Start("");
        ASSERT_TRUE(shell_->PumpUIThreadUntil(
            [this] { return !shell_->GetCalls("NotifyAssociationsChanged").empty(); }, std::chrono::seconds(60)));
        shell_->JoinWorkers();
    }
    // The tree of the game folder, or of its folder below (relative, with "\" at its end).
    std::string Tree(const std::string& below = "") const
    {
        KitTree tree;
        std::string problem;
        std::string host = below;
        std::replace(host.begin(), host.end(), '\\', '/');
        EXPECT_TRUE(TarnvaleTest::ReadKitTree(Host("Games/Emberholt/" + host), kGameFolder + below, kit_->Expected(),
                                              tree, problem))
            << problem;
        return TarnvaleTest::KitTreeText(tree);
    }
    static std::string Differences(const std::string& expected, const std::string& actual)
    {
        std::string text;
        for (const std::string& line : TarnvaleTest::KitTreeDifferences(expected, actual))
            text += line + "\n";
        return text;
    }
    std::string Messages() const
    {
        std::string text;
        for (const auto& call : shell_->GetCalls("ShowErrorDialog"))
            for (const std::string& argument : call.arguments)
                text += argument + "\n";
        return text;
    }

    std::unique_ptr<TarnvaleTest::TestSigningKeys> keys_;
    std::unique_ptr<PatchedGameKit> kit_;
    std::string before_;
};

TEST_F(GeneratorInstall, EachKitGamePatchesToItsExpectedTree)
{
    for (const int level : {2, 1}) {
        SCOPED_TRACE(level);
        PatchedGameOptions options;
        options.level = level;
        WriteKit(options);
        GenerateAndInstall();
        EXPECT_TRUE(InstallerEngine::Get().Succeeded()) << Messages();
        const std::string expected = TarnvaleTest::KitTreeText(kit_->Expected());
        EXPECT_EQ(Differences(expected, Tree()), "");
        if (level == 2) {
            // The next case starts from nothing.
            shell_->ClearCalls();
            std::filesystem::remove_all(Host("Games"));
            ResetGeneratorValues();
            GameKit::SetProductData();
            InstallerProductData::Get().SetDefaultSymbol("LogFileName", "EmberholtLog");
            ConflictManager::Get().Reset();
            DeleteTemporaryDataFolder();
        }
    }
}

TEST_F(GeneratorInstall, NondestructiveWithFixFontsLeavesTheGameAsItWas)
{
    PatchedGameOptions options;
    options.nondestructive = true;
    WriteKit(options);
    SetOption("nondestructive", "1");
    GenerateAndInstall();
    EXPECT_FALSE(InstallerEngine::Get().Succeeded());
    EXPECT_EQ(Differences(TarnvaleTest::KitTreeText(kit_->Expected()), Tree()), "");
}

TEST_F(GeneratorInstall, ALateFailingPatchRollsTheGameBack)
{
    PatchedGameOptions options;
    options.lateFault = true;
    WriteKit(options);
    GenerateAndInstall();
    EXPECT_FALSE(InstallerEngine::Get().Succeeded());
    EXPECT_NE(Messages().find("strings-deDE.ptc"), std::string::npos) << Messages();
    EXPECT_EQ(Differences(TarnvaleTest::KitTreeText(kit_->Expected()), Tree()), "");
}

TEST_F(GeneratorInstall, ATestInstallPatchesACopyAndLeavesTheGame)
{
    PatchedGameOptions options;
    options.testInstall = true;
    WriteKit(options);
    GenerateAndInstall();
    EXPECT_TRUE(InstallerEngine::Get().Succeeded()) << Messages();
    // The game's own files are as they were (the copy's folder and the log aside).
    std::string game;
    for (const std::string& line : TarnvaleTest::KitTreeDifferences(before_, Tree(), 1000))
        if (line.find("EbhTest\\") == std::string::npos && line.find(PatchedGameKit::kLogName) == std::string::npos)
            game += line + "\n";
    EXPECT_EQ(game, "") << Messages();
    const std::string copy = Tree("EbhTest\\");
    const KitTree& expected = kit_->Expected();
    EXPECT_NE(copy.find(expected.entries.at("EbhTest\\Ebh.exe").md5 + " Ebh.exe"), std::string::npos)
        << copy;
    EXPECT_NE(copy.find("A Data\\patch-2.RUZ"), std::string::npos) << copy;
    // Exactly: the game as it was (its uninstall file by bytes), the log, and the patched copy.
    EXPECT_EQ(Differences(TarnvaleTest::KitTreeText(expected), Tree()), "");
}

} // namespace
