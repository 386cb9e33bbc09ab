// Process services on POSIX: children that receive exactly their arguments, exit callbacks through the
// main-loop hook, reaping, and executables in use (the command line itself: ProcessCommandLineTest).
#include "support/TempFolder.h"
#include "system/process/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using Tarnvale::Process;
using TarnvaleTest::ReadHostFile;

namespace {

// Launches real child processes and follows them to their end. No main loop runs here, so
// PumpUntil calls Process::TimerProc itself until a test's condition holds or time runs out.
// CountExit receives the address of a test's local counter as its user pointer, so a test must
// wait for its children before that counter goes out of scope. Programs come from the host through
// drive Z: or are copied to the test's drive C:.
std::atomic<int> g_exits{0};

void CountExit(void* user)
{
    ++*static_cast<int*>(user);
    ++g_exits;
}

// Runs the main-loop hook until `done` or twenty seconds have passed.
bool PumpUntil(const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so a result that arrives late still counts as
    // success.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Process::TimerProc();
        // Polls at ten times the hook's normal rate to keep the tests short.
        std::this_thread::sleep_for(std::chrono::milliseconds(Process::kTimerInterval / 10));
    }
    return true;
}

bool NoChildrenLeft()
{
    int status;
    // WNOHANG gives 0 while children are still running, and ECHILD means none are left. The call
    // also collects a child that has ended, so use it only when no exit callback is still awaited.
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class ProcessTest : public TarnvaleTest::DriveFixture {
protected:
    // A copy of a host program under the test's drive C:.
    std::string CopyProgram(const char* from, const std::string& name)
    {
        // An existing folder is fine, so one test can copy several programs, but copy_file throws
        // if the same name is copied twice.
        std::filesystem::create_directories(Host("bin"));
        std::filesystem::copy_file(from, Host("bin/" + name));
        chmod(Host("bin/" + name).c_str(), 0755);
        return "C:\\bin\\" + name;
    }
};

} // namespace

TEST_F(ProcessTest, ChildReceivesItsExactArgumentsAndItsExitIsReported)
{
    int exits = 0;
    // The bar after each argument makes the boundaries visible, so an argument that was split or
    // joined shows up in the file.
    const char* script = "for a in \"$@\"; do printf '%s|' \"$a\"; done > args.txt";
    // Line feeds separate the arguments. The "sh" after the script becomes $0 and is therefore not
    // printed, and the empty line before the last argument adds none.
    std::string text = std::string("-c\n") + script + "\nsh\nplain\ntwo words\nC:\\dir with space\\\n"
                       "quote\"inside\n\nback\\\\slashes";
    ASSERT_TRUE(Process::Launch("Z:\\bin\\sh", text.c_str(), CountExit, &exits));
    EXPECT_TRUE(Process::IsTimerRunning());
    ASSERT_TRUE(PumpUntil([&] { return exits == 1; }));
    // The timer is needed only while a callback is outstanding, so it must have stopped after the
    // last one.
    EXPECT_FALSE(Process::IsTimerRunning());
    EXPECT_EQ(ReadHostFile(Host("args.txt")),
              "plain|two words|C:\\dir with space\\|quote\"inside|back\\\\slashes|");
    EXPECT_TRUE(NoChildrenLeft());
}

TEST_F(ProcessTest, ChildrenWithoutCallbackAreReapedToo)
{
    ASSERT_TRUE(Process::LaunchNoArguments("Z:\\bin\\true", nullptr, nullptr));
    ASSERT_TRUE(Process::Launch("Z:\\bin\\sh", "-c\nexit 3", nullptr, nullptr));
    EXPECT_FALSE(Process::IsTimerRunning());
    EXPECT_TRUE(PumpUntil(NoChildrenLeft));
}

TEST_F(ProcessTest, LaunchFailsForAMissingProgram)
{
    // CountExit would write through this null pointer, so a failed launch must not run the
    // callback.
    EXPECT_FALSE(Process::Launch("C:\\missing.exe", "a", CountExit, nullptr));
    EXPECT_FALSE(Process::IsTimerRunning());
}

TEST_F(ProcessTest, ExecutableInUse)
{
    std::string sleeper = CopyProgram("/bin/sleep", "Sleeper.exe");
    std::string library = CopyProgram("/bin/sleep", "Sleeper.dll");
    std::string idle = CopyProgram("/bin/sleep", "Idle.exe");
    int exits = 0;
    // Each child sleeps for two seconds, which is the time the in-use checks below have while both
    // programs run.
    ASSERT_TRUE(Process::Launch(sleeper.c_str(), "2", CountExit, &exits));
    ASSERT_TRUE(Process::Launch(library.c_str(), "2", CountExit, &exits));
    EXPECT_TRUE(Process::IsExecutableInUse("c:\\BIN\\sleeper.EXE"));
    EXPECT_TRUE(Process::IsExecutableInUse("\\\\?\\C:\\bin\\Sleeper.exe"));
    EXPECT_FALSE(Process::IsExecutableInUse(library.c_str())); // only .exe and .com are checked
    EXPECT_FALSE(Process::IsExecutableInUse(idle.c_str()));
    EXPECT_FALSE(Process::IsExecutableInUse("C:\\bin\\missing.exe"));
    ASSERT_TRUE(PumpUntil([&] { return exits == 2; }));
    EXPECT_FALSE(Process::IsExecutableInUse(sleeper.c_str()));
}

TEST_F(ProcessTest, AProcessThatCannotBeExaminedCountsAsUsingAFileThatCannotBeWritten)
{
    // Only root can start a child as root and then switch to an unprivileged user for the check.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs another user's process";
    std::string sleeper = CopyProgram("/bin/sleep", "Guarded.exe");
    // Lets the unprivileged user reach the program but not write in its folder, whatever the umask
    // was.
    chmod(Host("bin").c_str(), 0755);
    int exits = 0;
    ASSERT_TRUE(Process::Launch(sleeper.c_str(), "2", CountExit, &exits));
    // An unprivileged user may not read the root-owned process's mapped files, nor write the program.
    TARNVALE_AS_UNPRIVILEGED(Root(), { EXPECT_TRUE(Process::IsExecutableInUse(sleeper.c_str())); });
    ASSERT_TRUE(PumpUntil([&] { return exits == 1; }));
}
