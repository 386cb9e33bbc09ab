// Tests of install_directx: where the redistributable is looked for, the question when it is missing,
// and what the setup's answer does, all while the script is loaded.
#include "operations/RegistrationFixture.h"

#include "engine/script/Conditions.h"

#include <gtest/gtest.h>

#include <filesystem>

using OperationsTest::Phase;

namespace {

// Runs install_directx through loading alone, since the search for the redistributable, the
// question and the setup all happen in Validate. LoadDirectX loads a script with one such element
// and returns whether loading succeeded, and CallsOf counts the requests that reached the scripted
// shell. TearDown puts back the two restart conditions, which belong to a singleton and would
// otherwise carry over into later tests.
class InstallDirectXTest : public OperationsTest::RegistrationFixture {
protected:
    void TearDown() override
    {
        Conditions::Get().SetSystem("PromptForRestart", false);
        Conditions::Get().SetSystem("RestartRequired", false);
        RegistrationFixture::TearDown();
    }
    bool LoadDirectX(const std::string& attributes) { return Run("<install_directx " + attributes + "/>", Phase::Validate); }
    size_t CallsOf(const char* name) const { return shell_->GetCalls(name).size(); }
};

} // namespace

TEST_F(InstallDirectXTest, ARedistributableBesideTheInstallerRunsTheSetupWithTheHexVersion)
{
    // This folder stands beside the installer and is looked for first, so the disc attributes in
    // the script go unused.
    std::filesystem::create_directories(Host("Setup/DirectX"));
    ASSERT_TRUE(LoadDirectX("minimum_version=\"10,1c\" version_string=\"9.0c\" cd_file=\"d.cab\" cd_name=\"Disc 1\""));
    const auto setup = shell_->GetCalls("RunDirectXSetup");
    ASSERT_EQ(setup.size(), 1u);
    // The parts of the version are hexadecimal: 10 is 16 and 1c is 28.
    EXPECT_EQ(setup[0].arguments, (std::vector<std::string>{"16", "28", "9.0c"}));
    // Counts can't be negative, so a sum of zero means that none of the three was called.
    EXPECT_EQ(CallsOf("FindDisc") + CallsOf("PromptForDisc") + CallsOf("ShowErrorDialog"), 0u);
    EXPECT_FALSE(Conditions::Get().Test("RestartRequired"));

    collected_.clear();
    // A major version of 0 counts as no version at all, whatever the minor part says.
    EXPECT_FALSE(LoadDirectX("minimum_version=\"0,27\""));
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_EQ(collected_[0].message, "No minimum version specified. Call us. (InstallDirectX::Validate)");
}

TEST_F(InstallDirectXTest, TheDiscIsSearchedOnlyWithItsFileAndName)
{
    // The last two rows have a disc in the drive, but lack either the name or the file, so neither
    // a search nor a prompt takes place.
    const struct {
        const char* attributes;
        const char* found;  // the drive FindDisc finds, or empty
        const char* prompt; // PromptForDisc's answer, or null
        size_t finds;
        size_t prompts;
        size_t setups;
    } cases[] = {
        {"cd_file=\"DirectX\\dxsetup.exe\" cd_name=\"Disc 1\"", "D:\\", nullptr, 1, 0, 1},
        {"cd_file=\"DirectX\\dxsetup.exe\" cd_name=\"Disc 1\"", "", "E:\\", 1, 1, 1},
        {"cd_file=\"DirectX\\dxsetup.exe\" cd_name=\"Disc 1\"", "", nullptr, 1, 1, 0},
        {"cd_file=\"DirectX\\dxsetup.exe\"", "D:\\", nullptr, 0, 0, 0},
        {"cd_name=\"Disc 1\"", "D:\\", nullptr, 0, 0, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.attributes);
        shell_->ClearCalls();
        collected_.clear();
        shell_->SetDisc("EMBER1", each.found);
        // Without a queued answer the prompt brings no disc, which is how the third row ends up
        // with no setup.
        if (each.prompt != nullptr)
            shell_->AddDiscAnswer(each.prompt);
        // Loading succeeds in all rows, even without DirectX, because the error dialog's default
        // answer is to go on.
        EXPECT_TRUE(LoadDirectX(std::string("minimum_version=\"9,0\" using_cd_title=\"EMBER1\" ") + each.attributes));
        EXPECT_EQ(CallsOf("FindDisc"), each.finds);
        EXPECT_EQ(CallsOf("PromptForDisc"), each.prompts);
        EXPECT_EQ(CallsOf("RunDirectXSetup"), each.setups);
        // The question appears exactly when no setup was run.
        EXPECT_EQ(CallsOf("ShowErrorDialog"), each.setups == 0 ? 1u : 0u);
    }
}

TEST_F(InstallDirectXTest, TheUserGoesOnWithoutDirectXOrCancels)
{
    // With no folder and no disc attributes, the operation goes straight to the question.
    ASSERT_TRUE(LoadDirectX("minimum_version=\"9,0\""));
    const auto asked = shell_->GetCalls("ShowErrorDialog");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arguments, (std::vector<std::string>{"Warning", "Install", "Cancel", "WARNING: No folder DirectX."}));
    // The stored MESSAGE comes back from Execute, into the install log only.
    Result result;
    // Having gone on, the operation remains in the list and reports the failure when it is
    // executed.
    EXPECT_EQ(InstallerEngine::Get().GetOps().front()->Execute(result).level, ResultLevel::MESSAGE);
    EXPECT_EQ(result.message, "DirectX failed. No folder DirectX.");

    collected_.clear();
    // Answer 2 picks the second button, Cancel. That fails the load with a CANCEL that carries no
    // text, so no further message is shown to a user who has just chosen it.
    shell_->AddErrorDialogAnswer(2);
    EXPECT_FALSE(LoadDirectX("minimum_version=\"9,0\""));
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_EQ(collected_[0].level, ResultLevel::CANCEL);
    EXPECT_EQ(collected_[0].message, "");
}

TEST_F(InstallDirectXTest, ASetupThatAsksForARestartSetsBothConditions)
{
    std::filesystem::create_directories(Host("Setup/DirectX"));
    shell_->GetSettings().directXRestart = true;
    // The setup gives a warning and asks for a restart at once; neither may hide the other, and
    // loading still succeeds.
    shell_->GetSettings().directXSetupResult = Result::Warning("setup says so");
    EXPECT_TRUE(LoadDirectX("minimum_version=\"9,0\""));
    EXPECT_TRUE(Conditions::Get().Test("PromptForRestart"));
    EXPECT_TRUE(Conditions::Get().Test("RestartRequired"));
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_EQ(collected_[0].message, "setup says so");
}
