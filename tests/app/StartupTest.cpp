// Tests of start-up in this process: the patch archive and its candidates, the tables and symbols
// start-up leaves, and the decryption key (the single-instance stop and shutdown: StartupPosixTest).
#include "StartupFixture.h"
#include "SilentListener.h"

#include "engine/OptionStore.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/text/StringUtilities.h"

#include "support/NginxServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Lays out a Setup folder with a patch archive and, where needed, a game, runs start-up on it and
// reads back the failed step, the dialogs, the symbol tables and the files. A failed step of 0
// means that start-up went through. The tables outlive a run, so a test that starts up more than
// once resets the start-up state and clears the product data in between.
class StartupTest : public AppTest::StartupFixture {};

TEST_F(StartupTest, WithoutAPatchArchiveStartUpStopsAndSaysSo)
{
    // A valid archive named like the second candidate is never opened: that candidate has no form.
    AppTest::WritePatchArchive(Host("Setup/standalone.RUZ"), AppTest::MinimalPatch());
    EXPECT_FALSE(Start({}));
    EXPECT_EQ(GetStartupFailedStep(), 8);
    // Dialogs puts the arguments of all recorded calls into one list, so these four strings also
    // show that just one dialog appeared.
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"Tarnvale Updater was unable to start up.", "&OK", "<none>",
                                                   "  ERROR: There is no patch file to apply in the folder C:\\Setup: "
                                                   "it holds no ebh-patch.RUZ."}));
    // The program's folder is already known when the search for the archive fails, and it stays
    // set after the failure.
    EXPECT_EQ(std::string(GetBootstrapPath()), "C:\\Setup\\");
}

TEST_F(StartupTest, ALongProgramPathIsKeptWholeNotCutIntoAnotherName)
{
    // The two folders bring the program's path to 262 characters, while each name alone stays
    // below the usual limit of 255 for a single name.
    const std::string folder = "Setup/" + std::string(120, 'a') + "/" + std::string(120, 'b');
    fs::create_directories(Host(folder));
    AppTest::WritePatchArchive(Host(folder + "/ebh-patch.RUZ"), AppTest::MinimalPatch());
    // Start always passes a program path in C:\Setup\, so this test builds its own option and
    // calls RunStartup directly.
    const std::string option = "--path=C:\\" + ToNativePath(folder) + "\\ebh-updater";
    const char* arguments[] = {"ebh-updater", option.c_str()};
    // The archive library opens no path this long, so start-up finds no archive rather than another one.
    EXPECT_FALSE(RunStartup(2, arguments));
    EXPECT_EQ(GetStartupFailedStep(), 8);
    EXPECT_EQ(std::string(GetBootstrapExe()), "C:\\" + ToNativePath(folder) + "\\ebh-updater");
    EXPECT_EQ(std::string(GetBootstrapPath()), "C:\\" + ToNativePath(folder) + "\\");
}

TEST_F(StartupTest, APatchArchiveBesideTheProgramLoadsTheTablesAndUnpacks)
{
    // The game has to lie beside the program, because that is where the fixture points the
    // generator.
    AppTest::WriteMinimalGame(Host("Setup"));
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    // Each line between the tags is a name, a space and its text, so this one makes {Welcome}
    // yield Hello.
    files["InstallCD/Unpack/PageLocalization.xml"] = "<localization>\nWelcome Hello\n</localization>\n";
    files["InstallCD/Unpack/readme.txt"] = "unpacked";
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), files);
    ASSERT_TRUE(Start({"--destination=C:\\Games\\Emberholt"})) << GetStartupFailedStep();
    EXPECT_EQ(GetStartupFailedStep(), 0);
    EXPECT_TRUE(Dialogs().empty());
    // The option had no trailing backslash; start-up adds it, so that file names can be appended
    // directly.
    EXPECT_EQ(GetDestinationPath(), "C:\\Games\\Emberholt\\");
    EXPECT_EQ(Symbols::Get().Substitute("{InternalArchive}"), "C:\\Setup\\ebh-patch.RUZ");
    EXPECT_EQ(InstallerProductData::Get().Substitute("{ProductName}"), "Emberholt");
    EXPECT_EQ(PageLocalization::Get().Substitute("{Welcome}"), "Hello");
    EXPECT_TRUE(Conditions::Get().Test("Win32"));
    // Files below InstallCD/Unpack arrive in the temporary folder without that prefix.
    EXPECT_TRUE(Tarnvale::File::Exists((TemporaryDataFolder() + "readme.txt").c_str()));
}

TEST_F(StartupTest, ALocalizationThatDoesNotLoadStopsStartUp)
{
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/Localization.xml"] = "<localization>\nOK &OK\n</localization>\n";
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), files);
    EXPECT_FALSE(Start({}));
    // Step 10 and not 8, the step of a missing archive: the archive was found, and the stop comes
    // from a table inside it.
    EXPECT_EQ(GetStartupFailedStep(), 10);
    EXPECT_EQ(Dialogs().back(), "  ERROR: The file \"Localization.xml\" could not be loaded.");
}

TEST_F(StartupTest, DamagedExpansionDataOfALocaleIsDeletedAndStartUpGoesOn)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), AppTest::MinimalPatch());
    // ruRU gets a locale archive but no expansion-locale-ruRU.RUZ, while esMX below gets its
    // expansion archive. With expansion.RUZ present, only ruRU is judged damaged.
    fs::create_directories(Host("Setup/Data/ruRU"));
    TarnvaleTest::WriteHostFile(Host("Setup/Data/ruRU/locale-ruRU.RUZ"), "damaged");
    fs::create_directories(Host("Setup/Data/esMX"));
    TarnvaleTest::WriteHostFile(Host("Setup/Data/esMX/expansion-locale-esMX.RUZ"), "whole");
    TarnvaleTest::WriteHostFile(Host("Setup/Data/expansion.RUZ"), "expansion");
    EXPECT_TRUE(Start({})) << GetStartupFailedStep();
    // The locale's whole folder goes, including the locale archive in it, while the folder of the
    // other locale is untouched.
    EXPECT_FALSE(fs::exists(Host("Setup/Data/ruRU")));
    EXPECT_TRUE(fs::exists(Host("Setup/Data/esMX/expansion-locale-esMX.RUZ")));
    // One warning that names the one affected locale. It offers only OK, and start-up continues
    // after it.
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"Expansion Data Corrupted", "&OK", "<none>",
                                                   "WARNING: <ruRUExpansionCorrupted>"}));
}

// An install of this patch cut off while its commit had moved a locale's expansion archive aside:
// the archive's absence is no damage to delete; the recovery puts the new archive in place. This
// patch names no target version that the game could be shown to be at, so start-up goes on.
TEST_F(StartupTest, AnInterruptedInstallIsCompletedBeforeExpansionDataIsJudged)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), AppTest::MinimalPatch());
    TarnvaleTest::WriteHostFile(Host("Setup/Data/expansion.RUZ"), "expansion");
    fs::create_directories(Host("Setup/Data/ruRU"));
    TarnvaleTest::WriteHostFile(Host("Setup/Data/ruRU/locale-ruRU.RUZ"), "locale");
    // This is the state between the two moves of the commit: the old archive already lies under
    // .Trash, the new one is still under .temp, and nothing carries the real name.
    TarnvaleTest::WriteHostFile(Host("Setup/Data/ruRU/expansion-locale-ruRU.RUZ.Trash"), "old");
    TarnvaleTest::WriteHostFile(Host("Setup/Data/ruRU/expansion-locale-ruRU.RUZ.temp"), "new");
    const std::string archive = "C:\\Setup\\Data\\ruRU\\expansion-locale-ruRU.RUZ";
    CommitJournal journal;
    journal.state = JournalState::committing;
    // The journal carries the identity of the patch it belongs to, so the archive has to be
    // written before this line can take it.
    journal.patch = PatchIdentityOf("C:\\Setup\\ebh-patch.RUZ");
    journal.working = {{kKindFile, archive + ".temp"}};
    // The first move has already happened: its source is gone and its target exists. The second is
    // still to be done, and its size of 3 is the length of "new" in the .temp file.
    journal.moves = {{kKindFile, JournalMove::kNoSize, archive, archive + ".Trash"}, {kKindFile, 3, archive + ".temp", archive}};
    journal.removals = {{kKindFile, archive + ".Trash"}};
    ASSERT_TRUE(WriteCommitJournal("C:\\Setup\\EbhInstall.journal", journal));

    EXPECT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_FALSE(StartupCompletedPreviousInstall());
    // "new" shows that recovery finished the commit; going back would have restored "old".
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Setup/Data/ruRU/expansion-locale-ruRU.RUZ")), "new");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Setup/Data/ruRU/locale-ruRU.RUZ")), "locale");
    // The .temp file has become the archive, the .Trash file is removed as the journal lists, and
    // the journal itself goes, so that the next start finds nothing left to complete.
    for (const char* gone : {"Setup/Data/ruRU/expansion-locale-ruRU.RUZ.Trash", "Setup/Data/ruRU/expansion-locale-ruRU.RUZ.temp",
                             "Setup/EbhInstall.journal"})
        EXPECT_FALSE(fs::exists(Host(gone))) << gone;
    ASSERT_FALSE(Dialogs().empty());
    EXPECT_NE(Dialogs().back().find("MESSAGE: The previous install was interrupted and has been completed."),
              std::string::npos)
        << ::testing::PrintToString(Dialogs());
}

// A patch whose product data names the decryption key's address.
AppTest::ArchiveFiles PatchWithKeyAt(const std::string& address)
{
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    // This replaces the product data of the minimal patch as a whole, so the product name has to
    // be given again beside the address.
    files["InstallCD/Unpack/ProductData.xml"] =
        "<product_data>\nProductName Emberholt\nDecryptionKeyURL " + address + "\n</product_data>\n";
    return files;
}

TEST_F(StartupTest, TheDecryptionKeyIsTheTextAtItsAddress)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    if (!TarnvaleTest::NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
    fs::create_directories(Host("site"));
    // Written without a line break, because the symbol is compared with the exact text.
    TarnvaleTest::WriteHostFile(Host("site/key.txt"), "5f3a9c");
    TarnvaleTest::NginxServer server(Host("site"));
    ASSERT_NE(server.Port(), 0) << "nginx did not start";
    // The address contains the port of the running server, so the patch can be written only once
    // the server has started.
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), PatchWithKeyAt(server.Url("/key.txt")));
    ASSERT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_EQ(InstallerProductData::Get().Substitute("{DecryptionKey}"), "5f3a9c");

    // Without the reset and the Clear, the key from the first run would still be set, and the
    // check for its absence below would fail for the wrong reason.
    ResetStartupState();
    InstallerProductData::Get().Clear();
    fs::remove(Host("Setup/ebh-patch.RUZ"));
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), PatchWithKeyAt(server.Url("/missing.txt")));
    // A key that cannot be fetched does not stop start-up; the symbol is just left unset, and the
    // server's error page is not taken for a key.
    ASSERT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_FALSE(InstallerProductData::Get().HasSymbol("DecryptionKey"));

    // An answer longer than any key is no key.
    ResetStartupState();
    InstallerProductData::Get().Clear();
    // The server delivers this file normally, so nothing but its length of 4097 characters can
    // keep it from becoming the key.
    TarnvaleTest::WriteHostFile(Host("site/long.txt"), std::string(4097, 'f'));
    fs::remove(Host("Setup/ebh-patch.RUZ"));
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), PatchWithKeyAt(server.Url("/long.txt")));
    ASSERT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_FALSE(InstallerProductData::Get().HasSymbol("DecryptionKey"));
}

TEST_F(StartupTest, AKeyThatDoesNotComeInTimeIsLeftUnsetAndItsRequestEndsLater)
{
    AppTest::WriteMinimalGame(Host("Setup"));
    AppTest::SilentListener listener;
    WriteSignedPatch(Host("Setup/ebh-patch.RUZ"), PatchWithKeyAt(listener.Url()));
    // Has to be set before Start, which is where the wait happens; a short wait keeps the test
    // quick.
    SetDecryptionKeyWait(200);
    ASSERT_TRUE(Start({})) << GetStartupFailedStep();
    EXPECT_FALSE(InstallerProductData::Get().HasSymbol("DecryptionKey"));
    // The request is still running; closing the listener ends it, and its fetcher with it.
    listener.Close();
    // The fetcher ends on its own after the close, so this pause gives it time to finish before
    // the fixture is taken down.
    std::this_thread::sleep_for(300ms);
}

} // namespace
