// Tests of the single-instance lock of POSIX, named after the main window's class name.
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace {

using InstanceLockTest = AppTest::AppFixture;

TEST_F(InstanceLockTest, TheClassNameHoldsTheProductSoOnlyTheSameProductSeesTheLock)
{
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    EXPECT_EQ(GetMainWindowClassName(), "(Tarnvale Entertainment) Emberholt Installer");
    const std::string emberholt = GetRunningInstanceLockPath();
    InstallerProductData::Get().SetSymbol("ProductName", "Other");
    EXPECT_NE(GetRunningInstanceLockPath(), emberholt);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(emberholt).parent_path(), Host("tmp"))) << emberholt;
    EXPECT_EQ(emberholt.find("//"), std::string::npos) << emberholt;
}

TEST_F(InstanceLockTest, ALockHeldByAnotherInstallerIsSeenAndOursIsKept)
{
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_FALSE(ActivateRunningInstance()) << "this process holds the lock itself";
    ReleaseRunningInstance();

    const int other = open(GetRunningInstanceLockPath().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(ActivateRunningInstance());
    close(other);
    EXPECT_FALSE(ActivateRunningInstance());
}

} // namespace
