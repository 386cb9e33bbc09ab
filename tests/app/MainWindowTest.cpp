// Tests of the main window: the close rule during and after an install, a close requested before the
// loop runs, and the restart question at the end.
#include "AppFixture.h"

#include <gtest/gtest.h>

namespace {

class FakeInstall : public InstallControl {
public:
    bool IsInstalling() override { return installing; }
    void Cancel() override { ++cancels; }
    bool installing = false;
    int cancels = 0;
};

class MainWindowTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        MainWindow::Get().SetInstallControl(&install_);
        MainWindow::Get().GetQueue().Pump(true);
    }
    void TearDown() override
    {
        MainWindow::Get().SetInstallControl(nullptr);
        Conditions::Get().SetSystem("PromptForRestart", false);
        AppFixture::TearDown();
    }
    // Runs the loop on this thread until it ends; the queue's UI thread is the test's.
    void RunLoop() { RunMessageLoop(); }

    FakeInstall install_;
};

TEST_F(MainWindowTest, ACloseRequestedBeforeTheLoopRunsIsActedOnWhenItStarts)
{
    CloseMainWindow();
    RunLoop(); // returns: the queued close ended it
    EXPECT_EQ(install_.cancels, 0);
}

TEST_F(MainWindowTest, ACloseDuringAnInstallOnlyCancelsAndTheSameAfterwardsEndsTheLoop)
{
    install_.installing = true;
    CloseMainWindow();
    // The install's end: the engine's last step closes the window once it no longer installs.
    MainWindow::Get().GetQueue().Post([this] {
        install_.installing = false;
        CloseMainWindow();
    });
    RunLoop();
    EXPECT_EQ(install_.cancels, 1);
}

TEST_F(MainWindowTest, TheEndAsksForARestartOnceWhenOneIsPending)
{
    Conditions::Get().SetSystem("PromptForRestart", true);
    CloseMainWindow();
    RunLoop();
    EXPECT_EQ(shell_->GetCalls("AskForRestart").size(), 1u);
    EXPECT_FALSE(Conditions::Get().Test("PromptForRestart"));
}

} // namespace
