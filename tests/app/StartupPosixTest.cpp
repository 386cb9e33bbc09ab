// Tests of start-up and shutdown of POSIX: the single-instance stop over the lock file, the program
// started at the end as a shell script, and the removal of the temporary data folder past a link.
#include "StartupFixture.h"

#include "app/Shutdown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs start-up and shutdown inside the test process and judges them by the files they leave on
// the host and the dialogs the test shell recorded. The start-up test holds the instance lock
// while Start runs; the shutdown tests prepare a program or a temporary folder and then call
// RunShutdown.
class StartupPosixTest : public AppTest::StartupFixture {};

TEST_F(StartupPosixTest, AnotherInstallerOfTheProductStopsStartUpBeforeItTouchesAnything)
{
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    // Gives unpacking something visible to leave behind, which the scan of the temporary folder at
    // the end would find.
    files["InstallCD/Unpack/readme.txt"] = "unpacked";
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), files);
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    // The lock lasts as long as this descriptor is open, so it is closed only after Start has
    // returned.
    const int other = AppTest::HoldInstanceLockAsAnotherInstaller();
    ASSERT_GE(other, 0);
    EXPECT_FALSE(Start({"--destination=C:\\Games\\Emberholt"}));
    close(other);
    EXPECT_EQ(GetStartupFailedStep(), 13);
    EXPECT_TRUE(Dialogs().empty()) << "a second installer shows nothing of its own";
    // Neither the archive's symbol nor the destination passed as an option has been set, so the
    // stop comes before both.
    EXPECT_FALSE(Symbols::Get().HasSymbol("InternalArchive"));
    EXPECT_EQ(GetDestinationPath(), "");
    // Nothing was unpacked: the temporary folder holds only the other installer's lock.
    for (const auto& entry : fs::recursive_directory_iterator(Host("tmp")))
        EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".lock") << entry.path();
}

class ShutdownTest : public AppTest::AppFixture {};

TEST_F(ShutdownTest, TheRecordedProgramStartsAndAMissingOneIsReportedOnce)
{
    TarnvaleTest::WriteHostFile(Host("launch.sh"), "#!/bin/sh\necho started > '" + Host("started.txt") + "'\n");
    // Without the execute permission the script could not be started as a program.
    chmod(Host("launch.sh").c_str(), 0755);
    struct Case {
        const char* program;
        bool started;
        size_t messages;
    };
    const Case cases[] = {{"", false, 0}, {"C:/launch.sh", true, 0}, {"C:\\missing.exe", false, 1}};
    for (const Case& each : cases) {
        // The marker file and the recorded calls of the previous case would otherwise count for
        // this one.
        fs::remove(Host("started.txt"));
        shell_->ClearCalls();
        SetLaunchOnShutdown(each.program);
        RunShutdown();
        // The script runs as a process of its own and may write its file after RunShutdown
        // returns, so this waits up to 500 * 10 ms = 5 s. Cases that start nothing skip the wait.
        for (int wait = 0; each.started && !fs::exists(Host("started.txt")) && wait < 500; ++wait)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(fs::exists(Host("started.txt")), each.started) << each.program;
        const auto dialogs = shell_->GetCalls("ShowErrorDialog");
        ASSERT_EQ(dialogs.size(), each.messages) << each.program;
        if (each.messages != 0) {
            EXPECT_EQ(dialogs[0].arguments.back(), "  ERROR: <CouldntOpenFileC:\\missing.exe>");
        }
    }
}

TEST_F(ShutdownTest, TheTemporaryDataFolderGoesWithEverythingInItButNotWhatALinkNames)
{
    fs::create_directories(Host("outside"));
    TarnvaleTest::WriteHostFile(Host("outside/keep.txt"), "keep");
    const std::string folder = TemporaryDataFolder();
    ASSERT_FALSE(folder.empty());
    char host[4096];
    // The folder's name is in the program's own drive form and has to be mapped before
    // std::filesystem can use it.
    ASSERT_TRUE(Tarnvale::DriveMap::ToHost(folder.c_str(), host, sizeof host));
    fs::create_directories(std::string(host) + "/a/b");
    TarnvaleTest::WriteHostFile(std::string(host) + "/a/b/file.txt", "x");
    // A removal that followed this link would delete keep.txt outside the folder; only the link
    // itself may go.
    fs::create_directory_symlink(Host("outside"), std::string(host) + "/a/link");
    RunShutdown();
    EXPECT_FALSE(fs::exists(host));
    EXPECT_TRUE(fs::exists(Host("outside/keep.txt")));
    // A run that never made the folder makes none and deletes nothing.
    RunShutdown();
    EXPECT_EQ(std::distance(fs::directory_iterator(Host("tmp")), fs::directory_iterator()), 0);
}

} // namespace
