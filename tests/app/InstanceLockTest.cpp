// Tests of the single-instance lock of POSIX, named after the main window's class name and kept in
// this user's private folder below the temporary folder, "Tarnvale-<user id>".
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class InstanceLockTest : public AppTest::AppFixture {
protected:
    // The texts of the messages shown so far.
    std::string Shown() const
    {
        std::string texts;
        for (const auto& call : shell_->GetCalls("ShowErrorDialog"))
            for (const std::string& argument : call.arguments)
                texts += argument + "\n";
        return texts;
    }
    std::string LockFolder() const { return Host("tmp/Tarnvale-" + std::to_string(geteuid())); }
};

TEST_F(InstanceLockTest, TheClassNameHoldsTheProductSoOnlyTheSameProductSeesTheLock)
{
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    EXPECT_EQ(GetMainWindowClassName(), "(Tarnvale Entertainment) Emberholt Installer");
    const std::string emberholt = GetRunningInstanceLockPath();
    InstallerProductData::Get().SetSymbol("ProductName", "Other");
    EXPECT_NE(GetRunningInstanceLockPath(), emberholt);
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_TRUE(fs::equivalent(fs::path(GetRunningInstanceLockPath()).parent_path(), LockFolder()));
    EXPECT_EQ(emberholt.find("//"), std::string::npos) << emberholt;
    EXPECT_EQ(fs::status(LockFolder()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

TEST_F(InstanceLockTest, ALockHeldByAnotherInstallerIsSeenAndOursIsKeptUntilReleased)
{
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_FALSE(ActivateRunningInstance()) << "this process holds the lock itself";
    EXPECT_TRUE(fs::exists(GetRunningInstanceLockPath()));
    ReleaseRunningInstance();
    EXPECT_FALSE(fs::exists(GetRunningInstanceLockPath())) << "the lock file goes with the lock";

    const int other = AppTest::HoldInstanceLockAsAnotherInstaller();
    ASSERT_GE(other, 0);
    EXPECT_TRUE(ActivateRunningInstance());
    EXPECT_EQ(Shown(), "") << "another installer's lock needs no message";
    close(other);
    EXPECT_FALSE(ActivateRunningInstance());
}

// A lock that cannot be trusted stops the installer with a message that names it, instead of letting
// it run beside another one.
TEST_F(InstanceLockTest, ALockFileThatCannotBeTrustedStopsTheInstallerWithAMessage)
{
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        void (*plant)(const std::string& lock, const std::string& tmp);
        bool needsRoot; // another user's file can be made only by root
    };
    const std::string folder = LockFolder();
    const Case cases[] = {
        {"a link planted under the lock's name",
         [](const std::string& lock, const std::string& tmp) {
             TarnvaleTest::WriteHostFile(tmp + "/elsewhere.txt", "");
             ASSERT_EQ(symlink((tmp + "/elsewhere.txt").c_str(), lock.c_str()), 0);
         },
         false},
        {"a dangling link", [](const std::string& lock, const std::string& tmp) {
             ASSERT_EQ(symlink((tmp + "/missing.lock").c_str(), lock.c_str()), 0);
         },
         false},
        {"another user's file",
         [](const std::string& lock, const std::string&) {
             TarnvaleTest::WriteHostFile(lock, "");
             ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
         },
         true},
        {"a second name of another file",
         [](const std::string& lock, const std::string& tmp) {
             TarnvaleTest::WriteHostFile(tmp + "/other.txt", "");
             ASSERT_EQ(link((tmp + "/other.txt").c_str(), lock.c_str()), 0);
         },
         false},
        {"a private folder that others may write",
         [](const std::string& lock, const std::string&) {
             fs::permissions(fs::path(lock).parent_path(), fs::perms::all);
         },
         false},
        {"a link in place of the private folder",
         [](const std::string& lock, const std::string& tmp) {
             fs::remove_all(fs::path(lock).parent_path());
             fs::create_directories(tmp + "/planted");
             fs::permissions(tmp + "/planted", fs::perms::owner_all);
             fs::create_directory_symlink(tmp + "/planted", fs::path(lock).parent_path());
         },
         false},
        {"another user's private folder",
         [](const std::string& lock, const std::string&) {
             ASSERT_EQ(chown(fs::path(lock).parent_path().c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        if (each.needsRoot && !root)
            continue;
        fs::remove_all(Host("tmp"));
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        const std::string lock = GetRunningInstanceLockPath();
        ASSERT_FALSE(lock.empty());
        shell_->ClearCalls();
        each.plant(lock, Host("tmp"));
        EXPECT_TRUE(ActivateRunningInstance()) << "taken as another installer's lock";
        EXPECT_NE(Shown().find("cannot make sure that no other installer is running: its lock file \"" + lock +
                               "\" cannot be used."),
                  std::string::npos)
            << Shown();
        ReleaseRunningInstance();
        EXPECT_FALSE(fs::exists(Host("tmp/missing.lock"))) << "nothing is made through the link";
    }
}

// Without a temporary folder of the user's own (the shared /tmp), the lock lies in the session's
// runtime folder when only this user may write it, else below the home folder, where no other user
// can make its folder first.
TEST_F(InstanceLockTest, WithTheSharedTemporaryFolderTheLockLiesInTheUsersRuntimeOrHomeFolder)
{
    const std::string runtime = Host("run");
    const std::string home = Host("home");
    fs::create_directories(runtime);
    fs::create_directories(home);
    std::vector<std::pair<const char*, std::optional<std::string>>> before;
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "XDG_STATE_HOME"}) {
        const char* given = std::getenv(name);
        before.emplace_back(name, given != nullptr ? std::optional<std::string>(given) : std::nullopt);
    }
    TarnvaleTest::SetEnvironment("TMPDIR", nullptr);
    TarnvaleTest::SetEnvironment("XDG_RUNTIME_DIR", runtime.c_str());
    TarnvaleTest::SetEnvironment("HOME", home.c_str());
    TarnvaleTest::SetEnvironment("XDG_STATE_HOME", nullptr);
    fs::permissions(runtime, fs::perms::owner_all);
    EXPECT_EQ(GetRunningInstanceLockPath().rfind(runtime + "/Tarnvale/", 0), 0u) << GetRunningInstanceLockPath();
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_TRUE(fs::exists(GetRunningInstanceLockPath()));
    ReleaseRunningInstance();

    // A runtime folder that others may write is passed over for the home folder, whose missing
    // folders are made this user's alone.
    fs::permissions(runtime, fs::perms::all);
    EXPECT_EQ(GetRunningInstanceLockPath().rfind(home + "/.local/state/Tarnvale/", 0), 0u) << GetRunningInstanceLockPath();
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_TRUE(fs::exists(GetRunningInstanceLockPath()));
    ReleaseRunningInstance();
    EXPECT_EQ(fs::status(home + "/.local").permissions(), fs::perms::owner_all);
    // A temporary folder of the user's own holds it.
    fs::permissions(runtime, fs::perms::owner_all);
    TarnvaleTest::SetEnvironment("TMPDIR", Host("tmp").c_str());
    EXPECT_EQ(fs::path(GetRunningInstanceLockPath()).parent_path(), fs::path(LockFolder()));
    for (const auto& [name, value] : before)
        TarnvaleTest::SetEnvironment(name, value ? value->c_str() : nullptr);
}

} // namespace
