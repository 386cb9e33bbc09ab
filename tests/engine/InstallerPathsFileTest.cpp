// Tests of the path, disk-space and registry functions that look at the disk (drive C: is a
// temporary folder).
#include "engine/files/InstallerPaths.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ScriptedShellServices.h"
#include "engine/text/StringUtilities.h"

#include "support/TempFolder.h"

#include "system/file/File.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Gives each test a drive with the folder C:\Games\Emberholt\Data and a one-byte game.exe, an
// empty localization table and scripted shell services. Path lookups thus meet real folders, while
// registry values and free space come from what the test wrote into services_.
class InstallerPathsFileTest : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the folders created next lie on its drive.
        DriveFixture::SetUp();
        std::filesystem::create_directories(Host("Games/Emberholt/Data"));
        TarnvaleTest::WriteHostFile(Host("Games/Emberholt/game.exe"), "x");
        InstallerLocalization::Get().Clear();
        SetShellServices(&services_);
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it is cleared before the
        // member is destroyed.
        SetShellServices(nullptr);
        InstallerLocalization::Get().Clear();
        DriveFixture::TearDown();
    }
    // Writes a string value under the product's key, in the user hive unless told otherwise. The
    // tests pass just "Emberholt" to the readers, which must arrive at this same full key.
    void PutPath(const char* name, const char* value, RegistryHive hive = RegistryHive::User)
    {
        services_.WriteRegistryValue(hive, "Software\\Tarnvale Entertainment\\Emberholt", name,
                                     {RegistryValue::Type::String, value, 0});
    }
    ScriptedShellServices services_;
};

} // namespace

TEST_F(InstallerPathsFileTest, FindExistingFolder)
{
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:\\Games\\Emberholt\\Data\\new\\x.dat", "C:\\Games\\Emberholt\\Data\\"},
        {"C:\\Games\\Emberholt", "C:\\Games\\Emberholt"},
        {"C:/Games/Emberholt/", "C:/Games/Emberholt/"},
        {"C:\\Games\\Emberholt\\game.exe", "C:\\Games\\Emberholt\\"},
        {"C:\\Nothing\\here\\", "C:\\"},
        {"C:\\", "C:\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindExistingFolder(c.path), c.expected) << c.path;
}

// The root always has backslashes and a closing one, whatever slashes came in. For a network path
// the share belongs to the root, and a relative path gives "<unknown>" rather than an empty
// string.
TEST_F(InstallerPathsFileTest, GetPathRoot)
{
    EXPECT_EQ(GetPathRoot("C:/Games/x"), "C:\\");
    EXPECT_EQ(GetPathRoot("//srv/share/dir/f"), "\\\\srv\\share\\");
    EXPECT_EQ(GetPathRoot("relative\\path"), "<unknown>");
}

// Space is enough when the bytes needed equal the bytes free: 1048576 of 1048576 passes and
// 1048577 fails. Rounded to one decimal both amounts read 1.0 MB, so the message shows equal
// numbers.
TEST_F(InstallerPathsFileTest, CheckDiskSpaceAtTheEdge)
{
    // The localized text picks the three arguments by position: name, free, needed; the disk follows.
    InstallerLocalization::Get().SetSymbol("DiskHas%sButNeeds%sToInstall%s", "%1$s: %2$s free, %3$s needed");
    InstallerLocalization::Get().SetSymbol("%.1fMB", "%.1f MB");
    // The space is set for C:\Games\, while the check asks about a folder below it that does not
    // exist yet and is written with forward slashes.
    services_.SetFreeSpace("C:\\Games\\", 1048576);
    Result result;
    EXPECT_EQ(CheckDiskSpace(result, "C:/Games/Emberholt/new/", "Emberholt", "{DiskHas%sButNeeds%sToInstall%s}",
                             1048576).level,
              ResultLevel::SUCCESS);
    CheckDiskSpace(result, "C:/Games/Emberholt/new/", "Emberholt", "{DiskHas%sButNeeds%sToInstall%s}", 1048577);
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    // The disk is named where its file system begins.
    char volume[1024];
    // The volume depends on where the temporary folder lies, so the expected text asks for it
    // instead of naming C:\.
    ASSERT_TRUE(Tarnvale::File::GetVolumePath("C:\\Games\\Emberholt\\new\\", volume, sizeof volume));
    EXPECT_EQ(result.message, "Emberholt: 1.0 MB free, 1.0 MB needed (disk " + std::string(volume) + ")");
}

TEST_F(InstallerPathsFileTest, RegistryPaths)
{
    PutPath("Folder", "C:/Games/Emberholt");
    PutPath("File", "C:\\Games\\Emberholt\\game.exe");
    PutPath("Gone", "C:\\Games\\Removed");
    // In the registry an empty name means the key's default value; the lookup without "/" below
    // reads this one.
    PutPath("", "C:\\Games");
    PutPath("MachineFolder", "C:\\Games\\Emberholt\\Data", RegistryHive::Machine);
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Folder", "C:\\Games\\Emberholt\\"},
        {"File", "C:\\Games\\Emberholt\\game.exe"},
        {"Gone", ""},
        {"Missing", ""},
    };
    // A found folder gains a closing backslash and a file does not. A value that names a removed
    // folder reads the same as a missing value: empty.
    for (const auto& c : cases)
        EXPECT_EQ(ReadRegistryFolder("Emberholt", c.name, 0), c.expected) << c.name;
    EXPECT_EQ(ReadRegistryExistingPath("Emberholt", "Folder", 0), "C:\\Games\\Emberholt");
    EXPECT_EQ(ReadRegistryPath("Emberholt/Folder", 0), "C:\\Games\\Emberholt\\");
    // Without "/" the value name is empty.
    EXPECT_EQ(ReadRegistryPath("Emberholt", 0), "C:\\Games\\");
    // MachineFolder exists only in the machine hive and Folder only in the user hive, so these
    // lines show the user-only flag shutting out the machine hive, and the machine-first read
    // falling back to the user hive.
    EXPECT_EQ(ReadRegistryFolder("Emberholt", "MachineFolder", kRegistryUserOnly), "");
    EXPECT_EQ(ReadRegistryFolderMachineFirst("Emberholt", "MachineFolder"), "C:\\Games\\Emberholt\\Data\\");
    EXPECT_EQ(ReadRegistryFolderMachineFirst("Emberholt", "Folder"), "C:\\Games\\Emberholt\\");
}
