// Tests of launch_on_shutdown, progress and pad_install_size.
#include "RegistrationFixture.h"

#include <gtest/gtest.h>

namespace {

class LaunchProgressPaddingTest : public OperationsTest::RegistrationFixture {};

} // namespace

TEST_F(LaunchProgressPaddingTest, TheProgramToLaunchIsRecordedUnlessSkipped)
{
    ASSERT_TRUE(Install(InGame("<launch_on_shutdown path=\"bin/Readme.exe\"/><launch_on_shutdown path=\"Game.exe\"/>")));
    // Both elements reach the shell and the later one wins: the setting ends as Game.exe, while
    // the first recorded call still carries bin\Readme.exe. Each path is completed with the game
    // folder.
    EXPECT_EQ(shell_->GetSettings().launchOnShutdown, "C:\\Game\\Game.exe");
    EXPECT_EQ(shell_->GetCalls("SetLaunchOnShutdown").front().arguments.at(0), "C:\\Game\\bin\\Readme.exe");

    Fresh();
    // Fresh keeps the shell's recorded calls, so without this the calls of the first install would
    // fail the check for none below.
    shell_->ClearCalls();
    SetOption("skippostlaunch", "1");
    ASSERT_TRUE(Install(InGame("<launch_on_shutdown path=\"Other.exe\"/>")));
    EXPECT_TRUE(shell_->GetCalls("SetLaunchOnShutdown").empty());

    // The skip option is still set here, yet an element without a path stops the load.
    EXPECT_EQ(LoadError("<launch_on_shutdown/>"), "Path not specified. Call us. (LaunchOnShutdown::Validate)");
}

TEST_F(LaunchProgressPaddingTest, AProgressTextIsShownWhileTheFilesAreWritten)
{
    Symbols::Get().SetDefaultSymbol("Version", "1.2");
    // Load and the engine's Install run separately here, so the check between them shows that no
    // text appears before the worker's phases.
    ASSERT_TRUE(Load(InGame("<progress message=\"Updating to {Version}\"/>")));
    EXPECT_TRUE(shell_->GetCalls("ShowStatusText").empty());
    ASSERT_TRUE(InstallerEngine::Get().Install(collected_));
    const auto texts = shell_->GetCalls("ShowStatusText");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].arguments.at(0), "Updating to 1.2");
}

TEST_F(LaunchProgressPaddingTest, PaddingAddsUpTo4000Megabytes)
{
    // A megabyte is 1024 * 1024 bytes: 4000 give 4194304000, more than a signed 32-bit number
    // holds, and two elements add up, 1 + 2 giving 3145728. The 0 row follows that sum, so it also
    // catches a total carried over.
    const struct {
        const char* element;
        bool loads;
        uint64_t bytes;
    } cases[] = {
        {"<pad_install_size megabytes=\"4000\"/>", true, 4194304000u},
        {"<pad_install_size megabytes=\"1\"/><pad_install_size megabytes=\"2\"/>", true, 3145728},
        {"<pad_install_size megabytes=\"0\"/>", true, 0},
        {"<pad_install_size megabytes=\"4001\"/>", false, 0},
        {"<pad_install_size megabytes=\"-1\"/>", false, 0},
        {"<pad_install_size/>", false, 0},
    };
    for (const auto& each : cases) {
        Fresh();
        EXPECT_EQ(Run(InGame(each.element), OperationsTest::Phase::Estimate), each.loads) << each.element;
        if (each.loads) {
            EXPECT_EQ(InstallerEngine::Get().GetBytesNeeded(), each.bytes) << each.element;
        } else {
            ASSERT_EQ(collected_.size(), 1u) << each.element;
            EXPECT_EQ(collected_[0].message,
                      "Amount of padding is unspecified or too large. Call us. (PadInstallSize::Validate)");
        }
    }
}
