// The drive table: drive letters to host folders and back by the longest containing folder.
#include "system/file/DriveMap.h"

#include <gtest/gtest.h>

#include <string>

namespace DriveMap = Tarnvale::DriveMap;

namespace {

// Translates paths between host folders and drive letters through one table shared by the whole
// process. The fixture resets that table around each test and nests D's root inside C's, so a host
// path below `games` lies in both and the choice of the longest root shows. C's root is given with
// a trailing slash, which must make no difference.
class DriveMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DriveMap::Reset();
        ASSERT_TRUE(DriveMap::SetRoot('C', "/nonexistent-root/drive_c/"));
        ASSERT_TRUE(DriveMap::SetRoot('D', "/nonexistent-root/drive_c/games"));
    }
    void TearDown() override { DriveMap::Reset(); }
};

} // namespace

TEST_F(DriveMapTest, FromHostTakesTheLongestRoot)
{
    // `gamesX` begins with the same characters as D's root but is another folder, so it belongs to
    // C. A relative path gets no drive, just turned slashes. A backslash inside a host name fails,
    // since it would read as a separator.
    struct Case {
        const char* host;
        const char* mapped; // null: fails
    } cases[] = {
        {"/", "Z:\\"},
        {"/usr/lib/x.so", "Z:\\usr\\lib\\x.so"},
        {"/nonexistent-root/drive_c", "C:\\"},
        {"/nonexistent-root/drive_c/Program Files/a", "C:\\Program Files\\a"},
        {"/nonexistent-root/drive_c/games/Emberholt/", "D:\\Emberholt"},
        {"/nonexistent-root/drive_c/gamesX", "C:\\gamesX"},
        {"/nonexistent-root//drive_c/./x/../y", "C:\\y"},
        {"relative/name.txt", "relative\\name.txt"},
        {"/tmp/back\\slash", nullptr},
    };
    for (const Case& c : cases) {
        char out[256];
        bool ok = DriveMap::FromHost(c.host, out, sizeof out);
        EXPECT_EQ(ok, c.mapped != nullptr) << c.host;
        if (ok && c.mapped != nullptr) {
            EXPECT_STREQ(out, c.mapped) << c.host;
        }
    }
}

TEST_F(DriveMapTest, FromHostFailsWithoutAContainingDrive)
{
    // A null root takes the letter out of the table. Z had covered the whole host, so `/usr/lib`
    // now lies below no drive, while C still answers.
    ASSERT_TRUE(DriveMap::SetRoot('Z', nullptr));
    char out[64];
    EXPECT_FALSE(DriveMap::FromHost("/usr/lib", out, sizeof out));
    EXPECT_TRUE(DriveMap::FromHost("/nonexistent-root/drive_c/x", out, sizeof out));
    EXPECT_STREQ(out, "C:\\x");
    // `C:\x` needs five bytes with its terminator, one more than there is.
    char tiny[4];
    EXPECT_FALSE(DriveMap::FromHost("/nonexistent-root/drive_c/x", tiny, sizeof tiny));
}

TEST_F(DriveMapTest, ToHost)
{
    struct Case {
        const char* full;
        const char* host;
    } cases[] = {
        {"C:\\", "/nonexistent-root/drive_c"},
        {"c:\\Program Files\\a", "/nonexistent-root/drive_c/Program Files/a"},
        {"D:\\x", "/nonexistent-root/drive_c/games/x"},
        {"Z:\\etc\\hosts", "/etc/hosts"},
        {"Z:\\", "/"},
        {"Q:\\x", nullptr},
        {"\\\\server\\share", nullptr},
    };
    for (const Case& c : cases) {
        char out[256];
        bool ok = DriveMap::ToHost(c.full, out, sizeof out);
        EXPECT_EQ(ok, c.host != nullptr) << c.full;
        if (ok && c.host != nullptr) {
            EXPECT_STREQ(out, c.host) << c.full;
        }
    }
}

TEST_F(DriveMapTest, SetRootNeedsAnAbsoluteFolderAndALetter)
{
    // Refused calls leave the table as it was: C still has its old root below.
    EXPECT_FALSE(DriveMap::SetRoot('C', "relative"));
    EXPECT_FALSE(DriveMap::SetRoot('1', "/x"));
    char out[64];
    ASSERT_TRUE(DriveMap::GetRoot('c', out, sizeof out));
    EXPECT_STREQ(out, "/nonexistent-root/drive_c");
    EXPECT_FALSE(DriveMap::GetRoot('Q', out, sizeof out));
}

TEST(DriveMapDefaults, ZIsTheHostRootAndTheEnvironmentMapsLetters)
{
    ::setenv("TARNVALE_DRIVE_E", "/opt/../srv", 1);
    ::setenv("TARNVALE_DRIVE_Z", "", 1);
    // Reset reads the environment, so the variables must be set before it. An empty value leaves Z
    // without a root, and `/opt/../srv` is stored as `/srv`.
    DriveMap::Reset();
    char out[256];
    EXPECT_FALSE(DriveMap::GetRoot('Z', out, sizeof out));
    ASSERT_TRUE(DriveMap::GetRoot('E', out, sizeof out));
    EXPECT_STREQ(out, "/srv");
    ::unsetenv("TARNVALE_DRIVE_Z");
    ::unsetenv("TARNVALE_DRIVE_E");
    // This test has no fixture, so it resets the table itself once the variables are gone;
    // otherwise E would stay mapped for later tests.
    DriveMap::Reset();
    ASSERT_TRUE(DriveMap::GetRoot('Z', out, sizeof out));
    EXPECT_STREQ(out, "/");
}
