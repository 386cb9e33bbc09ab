// Tests of the game discovery on kit games: the game folder from beside the installer, the machine's
// registry and VirtualStore, the uninstall folder, the layout and expansion probes, the cached facts
// and the region code of a classic game.
#include "generator/GameDiscovery.h"

#include "generator/GeneratorFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::KitIni;
using TarnvaleTest::WriteKitArchive;
using TarnvaleTest::WriteKitFile;

// Checks how the installer finds a game and what it then learns about it. FindInstallPath looks
// beside the installer, in the registry and in VirtualStore, hands back the folder and stores it
// as the shell's destination path. The layout and expansion levels follow from which archives
// exist, and SetLanguage settles the locale. Both levels and the locale of a game with locale
// folders are kept after the first successful call, while a classic game's region is read anew
// each time. The probe test therefore calls the Detect functions, which look at the folder they
// are given.
constexpr const char kVirtualStoreKey[] =
    "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Tarnvale Entertainment\\Emberholt";

class GeneratorDiscovery : public GeneratorFixture {
protected:
    // A failed ASSERT_TRUE leaves only this helper and not the test that called it.
    void WriteValue(RegistryHive hive, const std::string& key, const std::string& name, const std::string& text)
    {
        RegistryValue value;
        value.data = text;
        ASSERT_TRUE(shell_->GetRegistry().Write(hive, key, name, value));
    }
};

// The folder in bootstrapPath holds Ebh.exe, so it wins over the registered folder, although that
// one has an Ebh.exe too.
TEST_F(GeneratorDiscovery, GameBesideTheInstallerIgnoresTheRegistry)
{
    game_.WriteGame(GameSpec{});
    ASSERT_TRUE(WriteKitFile("C:\\Elsewhere\\Ebh.exe", "other"));
    game_.Register(shell_->GetRegistry(), RegistryHive::Machine, "C:\\Elsewhere\\");
    shell_->GetSettings().bootstrapPath = kGameFolder;

    std::string installPath;
    EXPECT_EQ(FindInstallPath(installPath).level, ResultLevel::SUCCESS);
    EXPECT_EQ(installPath, kGameFolder);
    EXPECT_EQ(shell_->GetDestinationPath(), kGameFolder);
    EXPECT_EQ(Generator().uninstallFolder, kGameFolder);
}

TEST_F(GeneratorDiscovery, GameFromTheMachineHive)
{
    game_.WriteGame(GameSpec{});
    // The user's hive is not read unless the product data says so.
    ASSERT_TRUE(WriteKitFile("C:\\Elsewhere\\Ebh.exe", "other"));
    game_.Register(shell_->GetRegistry(), RegistryHive::User, "C:\\Elsewhere");
    // Written with forward slashes and no separator at the end, yet the path handed back must
    // equal kGameFolder, with backslashes and a final one.
    game_.Register(shell_->GetRegistry(), RegistryHive::Machine, "C:/Games/Emberholt");

    std::string installPath;
    EXPECT_EQ(FindInstallPath(installPath).level, ResultLevel::SUCCESS);
    EXPECT_EQ(installPath, kGameFolder);
    EXPECT_EQ(shell_->GetDestinationPath(), kGameFolder);

    // Flags 1: the user's hive only.
    ResetGeneratorValues();
    InstallerProductData::Get().SetDefaultSymbol("BaseInstallRegistryFlags", "1");
    EXPECT_EQ(FindInstallPath(installPath).level, ResultLevel::SUCCESS);
    EXPECT_EQ(installPath, "C:\\Elsewhere\\");
}

TEST_F(GeneratorDiscovery, GameFromVirtualStoreOnlyOnVista)
{
    shell_->GetSettings().vistaOrLater = true;
    game_.WriteGame(GameSpec{});
    WriteValue(RegistryHive::User, kVirtualStoreKey, "InstallPath", kGameFolder);

    std::string installPath;
    EXPECT_EQ(FindInstallPath(installPath).level, ResultLevel::SUCCESS);
    EXPECT_EQ(installPath, kGameFolder);

    shell_->GetSettings().vistaOrLater = false;
    // The VirtualStore value is still there and only the setting has changed, so the failure shows
    // that the key counts on Vista or later alone.
    const Result result = FindInstallPath(installPath);
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_NE(result.message.find("Ebh.exe"), std::string::npos) << result.message;
}

TEST_F(GeneratorDiscovery, NoGameFoundAndNoUninstaller)
{
    shell_->GetSettings().bootstrapPath = "C:\\Setup\\";
    std::string installPath = "stale";
    const Result result = FindInstallPath(installPath);
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    // The folder is reported without its final separator, unlike the bootstrapPath set above.
    EXPECT_EQ(result.message, "No game was found in the folder C:\\Setup: it has no Ebh.exe, and the registry names "
                              "no other game folder.");
    EXPECT_EQ(shell_->GetDestinationPath(), "");

    // Found, but the uninstaller's value names nothing that exists.
    game_.WriteGame(GameSpec{});
    shell_->GetSettings().bootstrapPath = kGameFolder;
    WriteValue(RegistryHive::Machine, GameKit::kGameKey, "Uninstaller", "C:\\Gone\\Uninstall.exe");
    // Starts non-empty to show that a lookup without a result clears the folder instead of keeping
    // the old one.
    Generator().uninstallFolder = "old";
    EXPECT_EQ(FindInstallPath(installPath).level, ResultLevel::SUCCESS);
    EXPECT_EQ(Generator().uninstallFolder, "");
}

// With streaming active the machine's regular key is passed over, even though it names the right
// folder; the InstallPath under the Trial key of the user's hive is what counts.
TEST_F(GeneratorDiscovery, StreamingGameFromTheTrialKeyOfTheUsersHive)
{
    game_.WriteGame(GameSpec{});
    shell_->GetSettings().streamingActive = true;
    game_.Register(shell_->GetRegistry(), RegistryHive::Machine, kGameFolder);
    std::string installPath;
    EXPECT_EQ(FindInstallPath(installPath).level, ResultLevel::ERROR);

    WriteValue(RegistryHive::User, "Software\\Tarnvale Entertainment\\Emberholt Trial", "InstallPath", kGameFolder);
    EXPECT_EQ(FindInstallPath(installPath).level, ResultLevel::SUCCESS);
    EXPECT_EQ(installPath, kGameFolder);
}

TEST_F(GeneratorDiscovery, LayoutAndExpansionProbes)
{
    struct Case {
        std::vector<const char*> files; // relative to the game folder
        int32_t level;
        int32_t expansion;
    };
    // Level 3 needs common.RUZ and common-2.RUZ together, and common-2.RUZ alone stays at 1.
    // Likewise duskmoor.RUZ counts only beside expansion.RUZ, giving 2. Both common.RUZ and
    // expansion.RUZ may also lie in ..\Data.
    const std::vector<Case> cases = {
        {{}, 1, 0},
        {{"Data\\common.RUZ"}, 2, 0},
        {{"Data\\common.RUZ", "Data\\common-2.RUZ"}, 3, 0},
        {{"Data\\common-2.RUZ"}, 1, 0},
        {{"..\\Data\\common.RUZ"}, 2, 0},
        {{"..\\Data\\common.RUZ", "Data\\common-2.RUZ"}, 3, 0},
        {{"Data\\expansion.RUZ"}, 1, 1},
        {{"Data\\duskmoor.RUZ"}, 1, 0},
        {{"Data\\expansion.RUZ", "Data\\duskmoor.RUZ"}, 1, 2},
        {{"..\\Data\\expansion.RUZ", "Data\\duskmoor.RUZ"}, 1, 2},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The extra Game folder gives each case its own ..\Data, so the files of one case cannot
        // be seen by another.
        const std::string folder = "C:\\Probe" + std::to_string(i) + "\\Game\\";
        ASSERT_TRUE(WriteKitFile(folder + "Ebh.exe", ""));
        // The files are empty, because the probes go by existence and not by contents.
        for (const char* file : cases[i].files)
            ASSERT_TRUE(WriteKitFile(folder + file, ""));
        EXPECT_EQ(DetectDataLayoutLevel(folder), cases[i].level) << i;
        EXPECT_EQ(DetectExpansionLevel(folder), cases[i].expansion) << i;
    }
}

TEST_F(GeneratorDiscovery, FactsAreWorkedOutAtTheFirstCall)
{
    GameSpec spec;
    spec.level = 3;
    spec.expansions = 2;
    spec.locales = {"enUS", "deDE"};
    game_.WriteGame(spec);
    EXPECT_EQ(GetDataLayoutLevel(kGameFolder), 3);
    EXPECT_EQ(GetExpansionLevel(kGameFolder), 2);
    // No game was written to this folder, and a probe of it would give level 1 and expansion 0, so
    // 3 and 2 can only be the kept answers.
    EXPECT_EQ(GetDataLayoutLevel("C:\\Nothing\\"), 3);
    EXPECT_EQ(GetExpansionLevel("C:\\Nothing\\"), 2);
    EXPECT_TRUE(UsesLocaleFolders("C:\\Nothing\\"));

    LocaleCode code = "frFR";
    const Result missing = SetLanguage(kGameFolder, code);
    EXPECT_EQ(missing.level, ResultLevel::ERROR);
    EXPECT_NE(missing.message.find("Locale not installed: \"frFR\"."), std::string::npos) << missing.message;
    code = "enUS";
    EXPECT_EQ(SetLanguage(kGameFolder, code).level, ResultLevel::SUCCESS);
    // Asking for the installed deDE succeeds, but code comes back as enUS, the language accepted
    // first.
    code = "deDE";
    EXPECT_EQ(SetLanguage(kGameFolder, code).level, ResultLevel::SUCCESS);
    EXPECT_EQ(code, LocaleCode("enUS"));
}

TEST_F(GeneratorDiscovery, RegionCodeOfAClassicGame)
{
    struct Case {
        std::string ini;
        const char* code; // null: the call fails
    };
    // Language and Country may come in either order, a lone \r ends a line, and a second '=' ends
    // the value, so FR=extra counts as FR. Key names must match in case and stand directly before
    // the '=', and a three-letter language is refused. The last text is built with an explicit
    // length because it would otherwise stop at its embedded NUL.
    const std::vector<Case> cases = {
        {KitIni("en", "GB"), "enGB"},
        {"Country=US\rLanguage=de\r\n", "deUS"},
        {"Language=fr\nCountry=FR=extra\n", "frFR"},
        {KitIni("eng", "GB"), nullptr},
        {"Language = en\r\nCountry=GB\r\n", nullptr},
        {"language=en\r\nCountry=GB\r\n", nullptr},
        {"Language=en\r\n", nullptr},
        {std::string("Language=e\0\r\nCountry=GB", 24), nullptr},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string archive = "C:\\Region\\" + std::to_string(i) + ".RUZ";
        ASSERT_TRUE(WriteKitArchive(archive, {{"Ebh.ini", cases[i].ini}}));
        LocaleCode code;
        const Result result = ReadRegionCode(archive, code);
        if (cases[i].code != nullptr) {
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << i << result.message;
            EXPECT_EQ(code, LocaleCode(cases[i].code)) << i;
        } else {
            EXPECT_EQ(result.level, ResultLevel::ERROR) << i;
            EXPECT_NE(result.message.find("Could not parse region code"), std::string::npos) << result.message;
        }
    }

    // An archive without Ebh.ini fails as well, and so does a missing archive, whose path is
    // reported with backslashes.
    ASSERT_TRUE(WriteKitArchive("C:\\Region\\none.RUZ", {{"Other.ini", "Language=en"}}));
    LocaleCode code;
    EXPECT_EQ(ReadRegionCode("C:\\Region\\none.RUZ", code).level, ResultLevel::ERROR);
    const Result unopened = ReadRegionCode("C:/Region/missing.RUZ", code);
    EXPECT_EQ(unopened.level, ResultLevel::ERROR);
    EXPECT_NE(unopened.message.find("C:\\Region\\missing.RUZ"), std::string::npos) << unopened.message;
}

TEST_F(GeneratorDiscovery, ClassicGameReadsItsRegionEveryTimeAlsoUnderTheParentData)
{
    GameSpec spec;
    spec.level = 1;
    spec.parentData = true;
    spec.language = "en";
    spec.country = "GB";
    game_.WriteGame(spec);
    // The requested deDE is overwritten: on a classic game the code comes from Language and
    // Country in Ebh.ini, here en and GB.
    LocaleCode code = "deDE";
    EXPECT_EQ(SetLanguage(kGameFolder, code).level, ResultLevel::SUCCESS);
    EXPECT_EQ(code, LocaleCode("enGB"));

    // Not kept: a changed Ebh.ini is read again.
    game_.WriteArchive("..\\Data\\interface.RUZ", {{"Ebh.ini", KitIni("fr", "FR")}});
    EXPECT_EQ(SetLanguage(kGameFolder, code).level, ResultLevel::SUCCESS);
    EXPECT_EQ(code, LocaleCode("frFR"));

    // With streaming the region comes from Data\Start.RUZ, which is not looked for under ..\Data.
    shell_->GetSettings().streamingActive = true;
    EXPECT_EQ(SetLanguage(kGameFolder, code).level, ResultLevel::ERROR);
    // Once Data\StartLocale.RUZ exists its Ebh.ini gives koKR, while the frFR of interface.RUZ
    // under ..\Data is passed over.
    game_.WriteArchive("Data\\StartLocale.RUZ", {{"Ebh.ini", KitIni("ko", "KR")}});
    EXPECT_EQ(SetLanguage(kGameFolder, code).level, ResultLevel::SUCCESS);
    EXPECT_EQ(code, LocaleCode("koKR"));
}

TEST_F(GeneratorDiscovery, DamagedExpansionLocale)
{
    struct Case {
        std::vector<const char*> files;
        bool folder;
        bool corrupted;
    };
    // Corrupted takes three things at once: expansion.RUZ exists, the ruRU folder exists, and
    // expansion-locale-ruRU.RUZ is missing from it. In the fourth case Data\ruRU is a plain file,
    // so it does not count as the folder.
    const std::vector<Case> cases = {
        {{"Data\\expansion.RUZ"}, true, true},
        {{}, true, false},
        {{"Data\\expansion.RUZ", "Data\\ruRU\\expansion-locale-ruRU.RUZ"}, true, false},
        {{"Data\\expansion.RUZ", "Data\\ruRU"}, false, false},
        {{"Data\\expansion.RUZ"}, false, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string folder = "C:\\Damage" + std::to_string(i) + "\\";
        ASSERT_TRUE(WriteKitFile(folder + "Ebh.exe", ""));
        for (const char* file : cases[i].files)
            ASSERT_TRUE(WriteKitFile(folder + file, ""));
        if (cases[i].folder) {
            ASSERT_TRUE(Tarnvale::File::CreateDirectory((folder + "Data\\ruRU").c_str(), true));
        }
        EXPECT_EQ(IsExpansionCorrupted(folder, "ruRU"), cases[i].corrupted) << i;
    }
}

} // namespace
