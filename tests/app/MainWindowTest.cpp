// Tests of the main window: the close rule during and after an install, a close requested before the
// loop runs, the restart question at the end, and the single-instance lock.
#include "AppFixture.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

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

TEST_F(MainWindowTest, TheClassNameHoldsTheProductSoOnlyTheSameProductSeesTheLock)
{
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    EXPECT_EQ(GetMainWindowClassName(), "(Tarnvale Entertainment) Emberholt Installer");
    const std::string emberholt = GetRunningInstanceLockPath();
    InstallerProductData::Get().SetSymbol("ProductName", "Other");
    EXPECT_NE(GetRunningInstanceLockPath(), emberholt);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(emberholt).parent_path(), Host("tmp"))) << emberholt;
    EXPECT_EQ(emberholt.find("//"), std::string::npos) << emberholt;
    EXPECT_EQ(emberholt.find("\\/"), std::string::npos) << emberholt;
}

TEST_F(MainWindowTest, ALockHeldByAnotherInstallerIsSeenAndOursIsKept)
{
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_FALSE(ActivateRunningInstance()) << "this process holds the lock itself";
    ReleaseRunningInstance();

    {
        // Another installer's hold: an advisory lock on POSIX, an open file on Windows (the lock
        // shares the file with no one).
#if defined(_WIN32)
        std::fstream other(GetRunningInstanceLockPath(), std::ios::in | std::ios::out | std::ios::app);
        ASSERT_TRUE(other.is_open());
#else
        const int other = open(GetRunningInstanceLockPath().c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
#endif
        EXPECT_TRUE(ActivateRunningInstance());
#if !defined(_WIN32)
        close(other);
#endif
    }
    EXPECT_FALSE(ActivateRunningInstance());
}

} // namespace
