// Tests of reading versions from program files (drive C: is a temporary folder).
#include "engine/version/VersionNumber.h"

#include "support/PEFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using VersionNumberFileTest = TarnvaleTest::DriveFixture;

// Puts generated executables on the fixture's drive and reads their versions back through
// VersionNumber, covering the file version, the product version and the outputs left behind when a
// path yields no version.
TEST_F(VersionNumberFileTest, ReadsFileAndProductVersions)
{
    const auto image = BuildPEFixture();
    TarnvaleTest::WriteHostFile(Host("game.exe"), std::string(image.begin(), image.end()));
    VersionNumber version;
    ASSERT_TRUE(VersionNumber::ReadFileVersion("C:\\game.exe", version));
    EXPECT_EQ(version.ToString(), "3.0.2.17");
    ASSERT_TRUE(VersionNumber::ReadProductVersion("C:/game.exe", version));
    EXPECT_EQ(version.ToString(), "1.2.3.4");
    ASSERT_TRUE(VersionNumber::FromFile(version, "C:\\game.exe", 7));
    EXPECT_EQ(version.ToString(), "0.0.0.0");
}

TEST_F(VersionNumberFileTest, FilesWithoutAVersion)
{
    PEFixtureOptions noVersion;
    noVersion.resourceType = 3;
    const auto image = BuildPEFixture(noVersion);
    TarnvaleTest::WriteHostFile(Host("plain.exe"), std::string(image.begin(), image.end()));
    std::filesystem::create_directories(Host("folder.exe"));
    for (const char* path : {"C:\\plain.exe", "C:\\folder.exe", "C:\\missing.exe"}) {
        VersionNumber version(9, 9, 9, 9);
        EXPECT_FALSE(VersionNumber::ReadFileVersion(path, version)) << path;
        EXPECT_EQ(version.ToString(), "0.0.0.0") << path;
        EXPECT_FALSE(VersionNumber::FileVersionOrInvalid(path, version));
        EXPECT_FALSE(version.IsValid());
    }
}
