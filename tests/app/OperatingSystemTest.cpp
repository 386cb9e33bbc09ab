// Tests of what the program asks of the operating system: install-folder checks, deletion, languages,
// the supported-system test and the disc search.
#include "AppFixture.h"

#include "app/OperatingSystem.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Checks path validation, deletion, language choice, the system minimum and the disc search
// against a simulated machine. The folder and disc tests build real directories through Host, pass
// the matching drive-letter path to the function under test, then compare the result or what is
// left on disk. The set-up fixes the free space that validation sees. The locale variable and the
// drive map belong to the whole process, so the tests that change them put them back at their end.
class OperatingSystemTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Reports 1 GiB free, so a request for 100 bytes fits and one for 2 GiB does not.
        shell_->SetFreeSpace("", uint64_t(1) << 30);
    }
};

TEST_F(OperatingSystemTest, ValidateInstallDirectoryRejectsMalformedPaths)
{
    fs::create_directories(Host("Games"));
    // 3 + 257 gives 260 characters, with nothing wrong but the length.
    const std::string longPath = "C:\\" + std::string(257, 'a');
    const char* const invalid[] = {
        "C:\\",             // a bare root
        "C:\\Games;X\\",    // a semicolon after the drive
        "C:\\Ga*mes\\",     // a character no name may hold
        "C:\\Games \\X\\",  // a blank before a separator
        "C:\\Games\\ X\\",  // a blank after one
        "C:\\Games\\\\X\\", // two separators in a row
        "Games\\X\\",       // no root
        "Q:\\Games\\",      // no folder can be made on an unmapped drive
    };
    for (const char* path : invalid)
        EXPECT_EQ(ValidateInstallDirectory(path, 0, false).message, "<Win32_InvalidDirectory>") << path;
    EXPECT_EQ(ValidateInstallDirectory(longPath, 0, false).message, "<Win32_InvalidDirectory>");
    EXPECT_TRUE(ValidateInstallDirectory(longPath, 0, false).IsError());
    EXPECT_FALSE(fs::exists(Host("Games/InstallerTemp"))) << "the probe folder stays behind";
}

TEST_F(OperatingSystemTest, ValidateInstallDirectoryJudgesSpaceAndExistence)
{
    fs::create_directories(Host("Games/Old"));
    struct Case {
        const char* path;
        uint64_t needed;
        bool mustExist;
        ResultLevel level;
        const char* message;
    };
    // The last argument turns the meaning of existence round: Old draws the "exists" message when
    // false and the plain prompt when true, while New draws the prompt when false and an error
    // when true. Even an acceptable folder yields a MESSAGE, not SUCCESS. The share path fails
    // although it needs no space.
    const Case cases[] = {
        {"C:\\Games\\Old\\", 100, false, ResultLevel::MESSAGE, "<Win32_DirectoryExists>"},
        {"C:\\Games\\New\\", 100, false, ResultLevel::MESSAGE, "<Win32_PleaseChooseDirectory>"},
        {"C:\\Games\\Old\\", 100, true, ResultLevel::MESSAGE, "<Win32_PleaseChooseDirectory>"},
        {"C:\\Games\\New\\", 100, true, ResultLevel::ERROR, "<Win32_DirectoryDoesNotExist>"},
        {"C:\\Games\\New\\", uint64_t(2) << 30, false, ResultLevel::ERROR, "<Win32_NotEnoughSpace>"},
        {"\\\\server\\share\\Games\\", 0, false, ResultLevel::ERROR, "<Win32_InvalidDirectory>"},
    };
    for (const Case& each : cases) {
        const Result result = ValidateInstallDirectory(each.path, each.needed, each.mustExist);
        EXPECT_EQ(result.level, each.level) << each.path;
        EXPECT_EQ(result.message, each.message) << each.path;
    }
    EXPECT_FALSE(fs::exists(Host("Games/New"))) << "validation made the folder";
}

TEST_F(OperatingSystemTest, DeleteFileOrFolderDeletesFilesAndEmptyFoldersOnly)
{
    // A single empty subfolder is enough to make "full" count as not empty, since deletion does
    // not recurse.
    fs::create_directories(Host("full/inner"));
    fs::create_directories(Host("empty"));
    TarnvaleTest::WriteHostFile(Host("file.txt"), "x");
    EXPECT_EQ(DeleteFileOrFolder("C:\\file.txt").level, ResultLevel::SUCCESS);
    EXPECT_EQ(DeleteFileOrFolder("C:/empty").level, ResultLevel::SUCCESS);
    EXPECT_FALSE(fs::exists(Host("file.txt")));
    EXPECT_FALSE(fs::exists(Host("empty")));
    // The path went in with a forward slash and comes back in the message with a backslash.
    EXPECT_EQ(DeleteFileOrFolder("C:/full").message, "<ErrorDeletingFileC:\\full>");
    EXPECT_TRUE(fs::exists(Host("full/inner")));
    EXPECT_TRUE(DeleteFileOrFolder("C:\\nothing").IsError());
}

TEST_F(OperatingSystemTest, LanguageNamesFollowTheLanguageIdOfTheLocale)
{
    struct Case {
        const char* locale;
        uint16_t id;
        const char* name;
    };
    // The region can decide the name, as with en_GB against en_US, and the suffix after "." or "@"
    // plays no part. Brazilian Portuguese keeps its own id but falls back to the name "English".
    const Case cases[] = {
        {"en_GB.UTF-8", 0x0809, "UK"},
        {"pt_BR.UTF-8", 0x0416, "English"},
        {"zh_TW.UTF-8", 0x0404, "TraditionalChinese"},
        {"zh_CN", 0x0804, "SimplifiedChinese"},
        {"de_DE@euro", 0x0407, "German"},
        {"en_US.UTF-8", 0x0409, "English"},
        {"C", 0x0409, "English"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(GetLanguageIdOfLocale(each.locale), each.id) << each.locale;
        EXPECT_EQ(GetLanguageName(each.id), each.name) << each.locale;
    }
    EXPECT_EQ(GetLanguageName(0x0C04), "English"); // Chinese of Hong Kong has no name of its own

    // The user's locale by the usual precedence, also one the system has not installed.
    const char* saved = std::getenv("LC_ALL");
    // Copied before the variable changes, because a later change may invalidate the pointer from
    // getenv. Afterwards "saved" is only compared with null, to tell an unset variable from an
    // empty one.
    const std::string previous = saved != nullptr ? saved : "";
    TarnvaleTest::SetEnvironment("LC_ALL", "en_GB.UTF-8");
    EXPECT_EQ(GetDefaultLanguageName(), "UK");
    TarnvaleTest::SetEnvironment("LC_ALL", "zh_CN.GB18030");
    EXPECT_EQ(GetDefaultLanguageName(), "SimplifiedChinese");
    TarnvaleTest::SetEnvironment("LC_ALL", saved != nullptr ? previous.c_str() : nullptr);
}

TEST_F(OperatingSystemTest, TheSupportedSystemNeedsTheProductDataMinimumOfItsPlatform)
{
    const OSVersion posix = GetOSVersion();
    EXPECT_EQ(posix.platform, 2u);
    EXPECT_FALSE(IsWindowsVistaOrLater());
    EXPECT_FALSE(IsSupportedOS()) << "without a WinNT_SupportedOS key";
    InstallerProductData::Get().SetSymbol("WinNT_SupportedOS", "5,1");
    EXPECT_TRUE(IsSupportedOS());
    // Passing at 5,1 and failing here places the reported version at 5.1 or above but below 5.2.
    InstallerProductData::Get().SetSymbol("WinNT_SupportedOS", "5,2");
    EXPECT_FALSE(IsSupportedOS());
    // The major number decides first: minor 9 is no obstacle once 5 exceeds 4.
    InstallerProductData::Get().SetSymbol("WinNT_SupportedOS", "4,9");
    EXPECT_TRUE(IsSupportedOS());
    EXPECT_FALSE(IsSupportedOS(OSVersion{1, 4, 10})) << "without a Win9x_SupportedOS key";
    EXPECT_FALSE(IsSupportedOS(OSVersion{0, 9, 9}));
    // Version 3.0 is platform 3 with numbers 0.0, below the 4,9 still set, so that minimum is not
    // applied to it.
    EXPECT_TRUE(IsSupportedOS(OSVersion{3, 0, 0}));
    EXPECT_EQ(GetWindowsFolder(), "C:\\Windows\\");
}

TEST_F(OperatingSystemTest, ADiscIsFoundByTheLabelOfItsDriveAndItsCheckFile)
{
    fs::create_directories(Host("media/EMBERHOLT_DISC1/Setup"));
    TarnvaleTest::WriteHostFile(Host("media/EMBERHOLT_DISC1/Setup/check.dat"), "disc");
    fs::create_directories(Host("media/OTHER"));
    ASSERT_TRUE(Tarnvale::DriveMap::SetRoot('E', Host("media/OTHER").c_str()));
    ASSERT_TRUE(Tarnvale::DriveMap::SetRoot('F', Host("media/EMBERHOLT_DISC1").c_str()));
    std::string root;
    // The label is the last folder name of the drive's root, matched without regard to case.
    EXPECT_TRUE(SearchDrivesForDisc("emberholt_disc1", "Setup\\check.dat", root));
    EXPECT_EQ(root, "F:\\");
    EXPECT_EQ(FindDisc("", "Setup\\check.dat"), "F:\\") << "an empty title matches any drive";
    // Drive E carries this label but lacks the check file, so both must match. The failed search
    // also clears the "F:\" left in root by the first one.
    EXPECT_FALSE(SearchDrivesForDisc("OTHER", "Setup\\check.dat", root));
    EXPECT_EQ(root, "");
    Tarnvale::DriveMap::SetRoot('E', nullptr);
    Tarnvale::DriveMap::SetRoot('F', nullptr);
}

} // namespace
