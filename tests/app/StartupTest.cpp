// Tests of start-up and shutdown in this process: the patch archive and its candidates, the tables
// and symbols start-up leaves, the single-instance stop, the program started at the end, and the
// removal of the temporary data folder.
#include "AppFixture.h"
#include "SilentListener.h"

#include "app/Shutdown.h"

#include "engine/OptionStore.h"
#include "engine/StringUtilities.h"

#include "support/NginxServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class StartupTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        fs::create_directories(Host("Setup"));
        TarnvaleTest::WriteHostFile(Host("Setup/ebh-updater"), "not an archive");
        // The generator finds the game beside the program, as start-up names its folder.
        shell_->GetSettings().bootstrapPath = "C:\\Setup\\";
    }
    // Start-up as the program in C:\Setup\ with the given options.
    bool Start(std::vector<std::string> options)
    {
        options.insert(options.begin(), "--path=" + Host("Setup/ebh-updater"));
        std::vector<const char*> arguments = {"ebh-updater"};
        for (const std::string& option : options)
            arguments.push_back(option.c_str());
        return RunStartup(static_cast<int>(arguments.size()), arguments.data());
    }
    std::vector<std::string> Dialogs() const
    {
        std::vector<std::string> texts;
        for (const auto& call : shell_->GetCalls("ShowErrorDialog"))
            for (const std::string& argument : call.arguments)
                texts.push_back(argument);
        return texts;
    }
};

TEST_F(StartupTest, WithoutAPatchArchiveStartUpStopsAndSaysSo)
{
    // A valid archive named like the second candidate is never opened: that candidate has no form.
    AppTest::WritePatchArchive(Host("Setup/standalone.RUZ"), AppTest::MinimalPatch());
    EXPECT_FALSE(Start({}));
    EXPECT_EQ(GetStartupFailedStep(), 8);
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"Tarnvale Updater was unable to start up.", "&OK", "<none>",
                                                   "  ERROR: There is no patch file to apply."}));
    EXPECT_EQ(std::string(GetBootstrapPath()), "C:\\Setup\\");
}

TEST_F(StartupTest, ALongProgramPathIsKeptWholeNotCutIntoAnotherName)
{
    const std::string folder = "Setup/" + std::string(120, 'a') + "/" + std::string(120, 'b');
    fs::create_directories(Host(folder));
    AppTest::WritePatchArchive(Host(folder + "/ebh-patch.RUZ"), AppTest::MinimalPatch());
    const std::string option = "--path=" + Host(folder + "/ebh-updater");
    const char* arguments[] = {"ebh-updater", option.c_str()};
    // The archive library opens no path this long, so start-up finds no archive rather than another one.
    EXPECT_FALSE(RunStartup(2, arguments));
    EXPECT_EQ(GetStartupFailedStep(), 8);
    EXPECT_EQ(std::string(GetBootstrapExe()), "C:\\" + ToNativePath(folder) + "\\ebh-updater");
    EXPECT_EQ(std::string(GetBootstrapPath()), "C:\\" + ToNativePath(folder) + "\\");
}

TEST_F(StartupTest, APatchArchiveBesideTheProgramLoadsTheTablesAndUnpacks)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/PageLocalization.xml"] = "<localization>\nWelcome Hello\n</localization>\n";
    files["InstallCD/Unpack/readme.txt"] = "unpacked";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    ASSERT_TRUE(Start({"--destination=C:\\Games\\Emberholt"})) << GetStartupFailedStep();
    EXPECT_EQ(GetStartupFailedStep(), 0);
    EXPECT_TRUE(Dialogs().empty());
    EXPECT_EQ(GetDestinationPath(), "C:\\Games\\Emberholt\\");
    EXPECT_EQ(Symbols::Get().Substitute("{InternalArchive}"), "C:\\Setup\\ebh-patch.RUZ");
    EXPECT_EQ(InstallerProductData::Get().Substitute("{ProductName}"), "Emberholt");
    EXPECT_EQ(PageLocalization::Get().Substitute("{Welcome}"), "Hello");
    EXPECT_TRUE(Conditions::Get().Test("Win32"));
    EXPECT_TRUE(Tarnvale::File::Exists((TemporaryDataFolder() + "readme.txt").c_str()));
}

TEST_F(StartupTest, ALocalizationThatDoesNotLoadStopsStartUp)
{
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/Localization.xml"] = "<localization>\nOK &OK\n</localization>\n";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    EXPECT_FALSE(Start({}));
    EXPECT_EQ(GetStartupFailedStep(), 10);
    EXPECT_EQ(Dialogs().back(), "  ERROR: The file \"Localization.xml\" could not be loaded.");
}

TEST_F(StartupTest, DamagedExpansionDataOfALocaleIsDeletedAndStartUpGoesOn)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), AppTest::MinimalPatch());
    fs::create_directories(Host("Setup/Data/ruRU"));
    TarnvaleTest::WriteHostFile(Host("Setup/Data/ruRU/locale-ruRU.RUZ"), "damaged");
    fs::create_directories(Host("Setup/Data/esMX"));
    TarnvaleTest::WriteHostFile(Host("Setup/Data/esMX/expansion-locale-esMX.RUZ"), "whole");
    TarnvaleTest::WriteHostFile(Host("Setup/Data/expansion.RUZ"), "expansion");
    EXPECT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_FALSE(fs::exists(Host("Setup/Data/ruRU")));
    EXPECT_TRUE(fs::exists(Host("Setup/Data/esMX/expansion-locale-esMX.RUZ")));
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"Expansion Data Corrupted", "&OK", "<none>",
                                                   "WARNING: <ruRUExpansionCorrupted>"}));
}

TEST_F(StartupTest, AnotherInstallerOfTheProductStopsStartUpBeforeItTouchesAnything)
{
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/readme.txt"] = "unpacked";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    const int other = open(GetRunningInstanceLockPath().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(Start({"--destination=C:\\Games\\Emberholt"}));
    close(other);
    EXPECT_EQ(GetStartupFailedStep(), 13);
    EXPECT_TRUE(Dialogs().empty()) << "a second installer shows nothing of its own";
    EXPECT_FALSE(Symbols::Get().HasSymbol("InternalArchive"));
    EXPECT_EQ(GetDestinationPath(), "");
    // Nothing was unpacked: the temporary folder holds only the other installer's lock.
    for (const auto& entry : fs::directory_iterator(Host("tmp")))
        EXPECT_EQ(entry.path().extension(), ".lock") << entry.path();
}

// A patch whose product data names the decryption key's address.
AppTest::ArchiveFiles PatchWithKeyAt(const std::string& address)
{
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/ProductData.xml"] =
        "<product_data>\nProductName Emberholt\nDecryptionKeyURL " + address + "\n</product_data>\n";
    return files;
}

TEST_F(StartupTest, TheDecryptionKeyIsTheTextAtItsAddress)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    if (!fs::exists("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
    fs::create_directories(Host("site"));
    TarnvaleTest::WriteHostFile(Host("site/key.txt"), "5f3a9c");
    TarnvaleTest::NginxServer server(Host("site"));
    ASSERT_NE(server.Port(), 0) << "nginx did not start";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), PatchWithKeyAt(server.Url("/key.txt")));
    ASSERT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_EQ(InstallerProductData::Get().Substitute("{DecryptionKey}"), "5f3a9c");

    ResetStartupState();
    InstallerProductData::Get().Clear();
    fs::remove(Host("Setup/ebh-patch.RUZ"));
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), PatchWithKeyAt(server.Url("/missing.txt")));
    ASSERT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_FALSE(InstallerProductData::Get().HasSymbol("DecryptionKey"));
}

TEST_F(StartupTest, AKeyThatDoesNotComeInTimeIsLeftUnsetAndItsRequestEndsLater)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    AppTest::SilentListener listener;
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), PatchWithKeyAt(listener.Url()));
    SetDecryptionKeyWait(200);
    ASSERT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_FALSE(InstallerProductData::Get().HasSymbol("DecryptionKey"));
    // The request is still running; closing the listener ends it, and its fetcher with it.
    listener.Close();
    std::this_thread::sleep_for(300ms);
}

class ShutdownTest : public AppTest::AppFixture {};

TEST_F(ShutdownTest, TheRecordedProgramStartsAndAMissingOneIsReportedOnce)
{
    TarnvaleTest::WriteHostFile(Host("launch.sh"), "#!/bin/sh\necho started > '" + Host("started.txt") + "'\n");
    chmod(Host("launch.sh").c_str(), 0755);
    struct Case {
        const char* program;
        bool started;
        size_t messages;
    };
    const Case cases[] = {{"", false, 0}, {"C:/launch.sh", true, 0}, {"C:\\missing.exe", false, 1}};
    for (const Case& each : cases) {
        fs::remove(Host("started.txt"));
        shell_->ClearCalls();
        SetLaunchOnShutdown(each.program);
        RunShutdown();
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
    ASSERT_TRUE(Tarnvale::DriveMap::ToHost(folder.c_str(), host, sizeof host));
    fs::create_directories(std::string(host) + "/a/b");
    TarnvaleTest::WriteHostFile(std::string(host) + "/a/b/file.txt", "x");
    fs::create_directory_symlink(Host("outside"), std::string(host) + "/a/link");
    RunShutdown();
    EXPECT_FALSE(fs::exists(host));
    EXPECT_TRUE(fs::exists(Host("outside/keep.txt")));
    // A run that never made the folder makes none and deletes nothing.
    RunShutdown();
    EXPECT_EQ(std::distance(fs::directory_iterator(Host("tmp")), fs::directory_iterator()), 0);
}

} // namespace
