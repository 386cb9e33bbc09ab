// The file target's wait for a running program: a POSIX child process plays the destination (on
// Windows the test's drive C: is a file stack layer, which the system's process list does not see).
#include "operations/RepackFixture.h"

#include "operations/repack/FileTarget.h"

#include "system/process/Process.h"
#include "system/thread/Thread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Lines = std::vector<std::string>;

namespace {

pid_t g_child = 0;
int g_sleeps = 0;
bool g_cancelInstead = false;

// The sleep of the wait for a running program: the test thread's second ends the program, or cancels
// the install. Sleeps of other threads of the process pass.
std::thread::id g_testThread;
void EndOrCancelOnSecondSleep(uint32_t)
{
    if (std::this_thread::get_id() != g_testThread || ++g_sleeps != 2)
        return;
    if (g_cancelInstead) {
        InstallerEngine::Get().Cancel();
        return;
    }
    kill(g_child, SIGKILL);
    waitpid(g_child, nullptr, 0);
    g_child = 0;
}

class RepackTargetRunning : public OperationsTest::RepackFixture {
protected:
    void TearDown() override
    {
        Tarnvale::Thread::SetSleepFunction(nullptr);
        if (g_child != 0) {
            kill(g_child, SIGKILL);
            waitpid(g_child, nullptr, 0);
            g_child = 0;
        }
        RepackFixture::TearDown();
    }
};

} // namespace

TEST_F(RepackTargetRunning, PreflightWaitsWhileTheDestinationRuns)
{
    std::filesystem::copy_file("/bin/sleep", Host("Game/Game.exe"));
    std::filesystem::permissions(Host("Game/Game.exe"), std::filesystem::perms::owner_all);
    InstallerState::Get().roots[InstallerState::kRootTarget] = "C:\\Game\\";
    g_testThread = std::this_thread::get_id();
    Tarnvale::Thread::SetSleepFunction(&EndOrCancelOnSecondSleep);
    const struct {
        bool cancel;
        ResultLevel level;
        const char* message;
        Lines statuses;
    } cases[] = {
        {false, ResultLevel::SUCCESS, "", {"<WaitingForFileClose>", "", "<PreparingToInstall>"}},
        {true, ResultLevel::CANCEL, "<FilesMustBeClosed>", {"<WaitingForFileClose>", ""}},
    };
    for (const auto& each : cases) {
        const std::string program = Host("Game/Game.exe");
        char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        ASSERT_EQ(posix_spawn(&g_child, program.c_str(), nullptr, nullptr, arguments, environ), 0);
        // The program is running once its executable is mapped.
        for (int i = 0; i < 200 && !Tarnvale::Process::IsExecutableInUse("C:\\Game\\Game.exe"); ++i)
            usleep(5000);
        g_sleeps = 0;
        g_cancelInstead = each.cancel;
        InstallerEngine::Get().ClearCanceled();
        shell_->ClearCalls();
        RepackTarget* target = FileTarget::Create(ReplaceResolution, nullptr, "");
        Result result;
        target->Preflight(result, "Game.exe");
        Result released;
        target->ReleaseTarget(released);
        EXPECT_EQ(result.level, each.level);
        EXPECT_EQ(result.message, each.message);
        Lines statuses;
        for (const auto& call : shell_->GetCalls("ShowStatusText"))
            statuses.push_back(call.arguments[0]);
        EXPECT_EQ(statuses, each.statuses);
    }
    // Nothing there before the install, or not running: no wait.
    shell_->ClearCalls();
    RepackTarget* target = FileTarget::Create(ReplaceResolution, nullptr, "");
    Result result;
    EXPECT_EQ(target->Preflight(result, "Other.exe").level, ResultLevel::SUCCESS);
    target->ReleaseTarget(result);
    EXPECT_TRUE(shell_->GetCalls("ShowStatusText").empty());
}
