// Tests of the temporary data folder, the data-file lookup and the extraction of installer data.
#include "engine/files/TemporaryDataFolder.h"

#include "engine/ArchiveFixture.h"

#include "support/TestSigningKeys.h"

#include "system/file/LockFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using EngineTest::ArchiveFixture;
namespace fs = std::filesystem;

// Points the engine's temporary folder at a host folder of the test's own and checks on the host's
// disk what the engine does there. The tests build small archives, open them directly or name them
// through settings and symbols, extract from them and read the files back. The engine speaks in
// Windows-form paths, so HostOf translates them before the disk is looked at. The temporary
// folder, the Ogg decoder, the symbols and the environment variable outlast a single test, which
// is why TearDown resets them before the base fixture goes.
class TemporaryDataFolderTest : public ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        fs::create_directories(Host("tmp"));
        // The variable must be set before the first TemporaryDataFolder call, because later calls
        // return the path already chosen.
        TarnvaleTest::SetEnvironment(kTempVariable, Host("tmp").c_str());
    }
    void TearDown() override
    {
        // The data folder goes first, while the variable still names tmp and the base fixture is
        // still in place.
        DeleteTemporaryDataFolder();
        SetOggDecoder(nullptr);
        Symbols::Get().Clear();
        TarnvaleTest::SetEnvironment(kTempVariable, nullptr);
        ArchiveFixture::TearDown();
    }
    // The variable naming the temporary folder: Windows asks TMP first.
    static constexpr const char* kTempVariable = Tarnvale::Platform::kWin32 ? "TMP" : "TMPDIR";
    std::string TempPath() const { return OutsideName("tmp"); }
    // The host path of a Windows-form path on drive C: (or inside the temporary folder).
    std::string HostOf(const std::string& path) const
    {
        // Comparing rfind at position 0 with 0 is a test for a prefix. Other paths lose their
        // first three characters, so "C:\Game\EULA.html" becomes "Game/EULA.html" below the host
        // folder. An empty path would make substr throw.
        std::string relative =
            path.rfind(TempPath(), 0) == 0 ? "tmp\\" + path.substr(TempPath().size()) : path.substr(3);
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        return Host(relative);
    }
    // Puts level and message into one comparable text. A success without a message is "0 " with
    // the space kept, an ERROR starts with 3 and a CANCEL with 4.
    static std::string Show(const Result& result)
    {
        return std::to_string(static_cast<int>(result.level)) + " " + result.message;
    }
};

// A decoder for the tests: the "sound" is its bytes in upper case after a RIFF tag; "bad" fails.
Result& FakeDecoder(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The failure leaves wave untouched, so the caller has no sound bytes to write.
    if (text == "bad") {
        result = Result::Error("Couldn't decompress Ogg data: bad. {ContactTechSupport} (InstallerDecompressOgg)");
        return result;
    }
    wave.assign({'R', 'I', 'F', 'F'});
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF. "click" ends up as "RIFFCLICK".
    for (char c : text)
        wave.push_back(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    result = Result::Ok();
    return result;
}

} // namespace

TEST_F(TemporaryDataFolderTest, FolderIsPrivateAndMadeOnce)
{
    const std::string folder = TemporaryDataFolder();
    ASSERT_FALSE(folder.empty());
    // A second call gives the same folder; a fresh one per call would scatter the extracted files.
    EXPECT_EQ(TemporaryDataFolder(), folder);
    EXPECT_EQ(folder.rfind(TempPath(), 0), 0u) << folder;
    const fs::path host = HostOf(folder);
    // The folder name ends with a separator, so parent_path only strips that, and filename then
    // gives the data folder's own name.
    EXPECT_EQ(host.parent_path().filename().string().rfind("Tarnvale Installer Temporary Data - ", 0), 0u);
    const std::string name = host.parent_path().filename().string();
    EXPECT_EQ(name.size(), std::string("Tarnvale Installer Temporary Data - ").size() + 8);
    EXPECT_TRUE(fs::is_directory(host));
    // The parent is new and only the user may enter it (its access list on Windows:
    // TemporaryDataFolderWin32Test).
    const fs::path parent = host.parent_path().parent_path();
    // There are three levels: tmp, the private folder directly in it, and the data folder inside
    // that.
    EXPECT_EQ(parent.parent_path(), fs::path(Host("tmp")));
#if !defined(_WIN32)
    struct stat info {};
    ASSERT_EQ(::stat(parent.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: everything for the owner,
    // nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif

    // Deleting takes the private parent along with the data folder, but not the temporary folder
    // around them.
    DeleteTemporaryDataFolder();
    EXPECT_FALSE(fs::exists(parent));
    EXPECT_TRUE(fs::is_directory(Host("tmp")));
}

// The first call removes what earlier runs left and no live run holds: the folder of a killed run
// (its lock file held by nobody) and one without a lock file. A folder whose lock a live run holds
// stays, and so do other names and (POSIX, as root) another user's folder.
TEST_F(TemporaryDataFolderTest, AbandonedFoldersOfEarlierRunsGoAndLiveOnesStay)
{
    const std::string data = "Tarnvale Installer Temporary Data - 00000001";
    for (const char* name : {"TarnvaleInstaller-killed", "TarnvaleInstaller-unlocked", "TarnvaleInstaller-live",
                             "TarnvaleInstaller-foreign", "other"}) {
        fs::create_directories(Host("tmp/" + std::string(name) + "/" + data));
        TarnvaleTest::WriteHostFile(Host("tmp/" + std::string(name) + "/" + data + "/x.txt"), "x");
        // Gives the folders the owner-only mode that the engine's own private folder has, so that
        // they differ only in name, lock and owner.
        fs::permissions(Host("tmp/" + std::string(name)), fs::perms::owner_all);
    }
    TarnvaleTest::WriteHostFile(Host("tmp/TarnvaleInstaller-killed/Tarnvale Installer.lock"), "");
    // This object lives to the end of the test, so the lock is still held when the first
    // TemporaryDataFolder call clears up.
    Tarnvale::LockFile live;
    ASSERT_EQ(live.Take((TempPath() + "TarnvaleInstaller-live\\Tarnvale Installer.lock").c_str()),
              Tarnvale::LockTaken::kTaken);
    bool foreign = false;
#if !defined(_WIN32)
    // Giving a folder to another user takes root. If that is not possible, foreign stays false and
    // the check on this folder is left out, since it is then just another unlocked folder of the
    // same user.
    foreign = geteuid() == 0 && chown(Host("tmp/TarnvaleInstaller-foreign").c_str(), 65534, 65534) == 0;
#endif
    ASSERT_FALSE(TemporaryDataFolder().empty());
    EXPECT_FALSE(fs::exists(Host("tmp/TarnvaleInstaller-killed")));
    EXPECT_FALSE(fs::exists(Host("tmp/TarnvaleInstaller-unlocked")));
    EXPECT_TRUE(fs::exists(Host("tmp/TarnvaleInstaller-live/" + data + "/x.txt")));
    EXPECT_TRUE(fs::exists(Host("tmp/other/" + data + "/x.txt")));
    if (foreign) {
        EXPECT_TRUE(fs::exists(Host("tmp/TarnvaleInstaller-foreign/" + data + "/x.txt")));
    }
}

TEST_F(TemporaryDataFolderTest, AFolderThatCannotBeMadeFailsTheExtraction)
{
    // The folder "missing" is never created, so there is no place to make the private folder in,
    // and the name comes back empty.
    TarnvaleTest::SetEnvironment(kTempVariable, Host("missing").c_str());
    EXPECT_EQ(TemporaryDataFolder(), "");
    const std::string archive = MakeArchive("patch.ruz", {{"InstallCD\\Unpack\\a.txt", "a", ""}});
    RUZArchive patch;
    Result result;
    // The archive is open and holds a matching entry, so the ERROR below can only come from the
    // missing folder.
    ASSERT_EQ(Show(patch.Open(result, archive, 1000)), "0 ");
    EXPECT_EQ(Show(ExtractFolderToTemp(result, "InstallCD\\Unpack\\", false)),
              "3 <CouldntCreateFolder<temporary data>> <ContactTechSupport> (ExtractFolderToTemp)");
    // An empty folder name put before "a.txt" would give a relative path; the extraction has to
    // stop before it writes there.
    EXPECT_FALSE(fs::exists(Host("a.txt")));
    // Nothing is looked for relative to the working folder.
    TarnvaleTest::WriteHostFile(Host("EULA.html"), "x");
    services_.GetSettings().ownFolder = "C:\\Game\\";
    // The name coming back unchanged means that nothing was found.
    EXPECT_EQ(LocateExternalFile("EULA.html"), "EULA.html");
}

TEST_F(TemporaryDataFolderTest, LocateExternalFilePreferenceOrder)
{
    services_.GetSettings().ownFolder = "C:\\Game\\";
    services_.GetSettings().languageName = "Deutsch";
    const std::string data = TemporaryDataFolder();
    ASSERT_FALSE(data.empty());
    // Listed from most to least preferred: the program's own folder before the temporary data, and
    // in each the language folder before the plain one.
    const std::string candidates[] = {"C:\\Game\\Deutsch\\EULA.html", "C:\\Game\\EULA.html", data + "Deutsch\\EULA.html",
                                      data + "EULA.html"};
    for (const std::string& candidate : candidates) {
        fs::create_directories(fs::path(HostOf(candidate)).parent_path());
        TarnvaleTest::WriteHostFile(HostOf(candidate), "x");
    }
    // All four files exist at first. Each round removes the winner, so the next candidate in the
    // list must win the following round, and after the last one none is left.
    for (const std::string& expected : candidates) {
        EXPECT_EQ(LocateExternalFile("EULA.html"), expected);
        fs::remove(HostOf(expected));
    }
    EXPECT_EQ(LocateExternalFile("EULA.html"), "EULA.html");
    // A folder of the name does not count; forward slashes come back as backslashes.
    fs::create_directories(Host("Game/Pages/EULA.html"));
    TarnvaleTest::WriteHostFile(Host("Game/Pages/Notes.html"), "x");
    // A name that is not found keeps its forward slash; only a found file is returned as a full
    // path with backslashes.
    EXPECT_EQ(LocateExternalFile("Pages/EULA.html"), "Pages/EULA.html");
    EXPECT_EQ(LocateExternalFile("Pages/Notes.html"), "C:\\Game\\Pages\\Notes.html");
}

TEST_F(TemporaryDataFolderTest, ResolveUnpackNamePrefersTheLanguage)
{
    services_.GetSettings().languageName = "Deutsch";
    const std::string path = MakeArchive("patch.ruz", {{"InstallCD\\Unpack\\Deutsch\\Localization.xml", "de", ""},
                                                       {"InstallCD\\Unpack\\Localization.xml", "en", ""},
                                                       {"InstallCD\\Unpack\\ProductData.xml", "p", ""}});
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path, 1000)), "0 ");
    EXPECT_EQ(ResolveUnpackName(archive.GetHandle(), "Localization.xml"), "InstallCD\\Unpack\\Deutsch\\Localization.xml");
    EXPECT_EQ(ResolveUnpackName(archive.GetHandle(), "ProductData.xml"), "InstallCD\\Unpack\\ProductData.xml");
    // A name without an entry still gets the plain path, so a returned name is no proof that the
    // archive holds it.
    EXPECT_EQ(ResolveUnpackName(archive.GetHandle(), "Absent.xml"), "InstallCD\\Unpack\\Absent.xml");
}

TEST_F(TemporaryDataFolderTest, ExtractFromTheFirstOpenArchive)
{
    const std::string path = MakeArchive("patch.ruz", {{"InstallCD\\Unpack\\a.txt", "alpha", "zlib"},
                                                       {"InstallCD\\Unpack\\Sub\\Deeper\\b.txt", "beta", ""},
                                                       {"InstallCD\\Other\\c.txt", "gamma", ""}});
    RUZArchive patch;
    Result result;
    ASSERT_EQ(Show(patch.Open(result, path, 1000)), "0 ");
    // With false the files come from the archive that is already open; the next test passes true,
    // which brings in the installer data archive.
    EXPECT_EQ(Show(ExtractFolderToTemp(result, "InstallCD\\Unpack\\", false)), "0 ");
    const std::string data = HostOf(TemporaryDataFolder());
    // The folder prefix is cut off and the rest of the name kept, so
    // "InstallCD\Unpack\Sub\Deeper\b.txt" lands in "Sub\Deeper" below the data folder.
    EXPECT_EQ(TarnvaleTest::ReadHostFile(data + "a.txt"), "alpha");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(data + "Sub/Deeper/b.txt"), "beta");
    EXPECT_FALSE(fs::exists(data + "c.txt"));
    // An empty enumeration is a success.
    EXPECT_EQ(Show(ExtractFolderToTemp(result, "InstallCD\\None\\", false)), "0 ");
}

TEST_F(TemporaryDataFolderTest, ExtractOnceOpensTheArchiveOnlyTheFirstTime)
{
    const std::string path = MakeArchive("installer.ruz", {{"InstallCD\\EULA\\EULA.html", "agree", ""}});
    Symbols::Get().SetSymbol("InternalArchive", path);
    Result result;
    EXPECT_EQ(Show(ExtractFolderToTemp(result, "InstallCD\\EULA\\", true)), "0 ");
    const std::string page = HostOf(TemporaryDataFolder()) + "EULA.html";
    EXPECT_EQ(TarnvaleTest::ReadHostFile(page), "agree");
    EXPECT_EQ(Tarnvale::KFileGetNextArchive(nullptr), nullptr) << "the installer data archive stays open";

    // Both the page and the archive are removed, so the next call can succeed only if it does not
    // open the archive again.
    fs::remove(page);
    fs::remove(Host("installer.ruz"));
    EXPECT_EQ(Show(ExtractFolderToTemp(result, "InstallCD\\EULA\\", true)), "0 ");
    // What counts is that the folder was extracted once, not that its files are still there: the
    // deleted page is not restored.
    EXPECT_FALSE(fs::exists(page));
    // Another folder still needs the archive.
    EXPECT_EQ(ExtractFolderToTemp(result, "InstallCD\\Notes\\", true).message,
              "<Error2OpeningC:\\installer.ruz> <ContactTechSupport> (RUZArchive::Open)");
}

TEST_F(TemporaryDataFolderTest, OggEntriesBecomeWaveFiles)
{
    // The second entry has its extension in capitals, to show that the case does not matter.
    const std::string path = MakeArchive("patch.ruz", {{"Audio\\Click.ogg", "click", ""}, {"Audio\\Bad.OGG", "bad", ""}});
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path, 1000)), "0 ");
    // No decoder linked yet: the decoder's ERROR, an empty WAV file and no Ogg file.
    EXPECT_EQ(Show(ExtractRUZFile(result, archive.GetHandle(), "Audio\\Click.ogg", "C:\\Out\\Click.ogg")),
              "3 Couldn't decompress Ogg data: no Ogg decoder is available. <ContactTechSupport> "
              "(InstallerDecompressOgg)");
    EXPECT_TRUE(fs::exists(Host("Out/Click.wav")));
    EXPECT_EQ(fs::file_size(Host("Out/Click.wav")), 0u);
    EXPECT_FALSE(fs::exists(Host("Out/Click.ogg")));

    SetOggDecoder(FakeDecoder);
    // The same output name as before: the empty WAV file left by the failure is replaced by the
    // decoded sound.
    EXPECT_EQ(Show(ExtractRUZFile(result, archive.GetHandle(), "Audio\\Click.ogg", "C:\\Out\\Click.ogg")), "0 ");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Out/Click.wav")), "RIFFCLICK");
    EXPECT_EQ(ExtractRUZFile(result, archive.GetHandle(), "Audio\\Bad.OGG", "C:\\Out\\Bad.OGG").level,
              ResultLevel::ERROR);
    EXPECT_EQ(fs::file_size(Host("Out/Bad.wav")), 0u);
    // Other extensions are written as they are.
    EXPECT_EQ(Show(ExtractRUZFile(result, archive.GetHandle(), "Audio\\Click.ogg", "C:\\Out\\Click.ogx")), "0 ");
    // The output name decides, not the archived one: the same Ogg entry written to an .ogx name
    // keeps its raw bytes.
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Out/Click.ogx")), "click");
}

TEST_F(TemporaryDataFolderTest, ExtractRUZFileFailures)
{
    const std::string path = MakeArchive("patch.ruz", {{"a.txt", "a", ""}});
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path, 1000)), "0 ");
    // A plain file called Blocked makes it impossible to create "Blocked\Inner". The output name
    // is given with forward slashes, and the message shows it with backslashes.
    TarnvaleTest::WriteHostFile(Host("Blocked"), "a file where a folder should be");
    EXPECT_EQ(Show(ExtractRUZFile(result, archive.GetHandle(), "a.txt", "C:/Blocked/Inner/a.txt")),
              "3 <CouldntCreateFolderC:\\Blocked\\Inner\\> <ContactTechSupport> (ExtractRUZFile)");
    EXPECT_EQ(ExtractRUZFile(result, archive.GetHandle(), "b.txt", "C:\\Out\\b.txt").level, ResultLevel::ERROR);
    // The missing entry is noticed without the output folder being left behind.
    EXPECT_FALSE(fs::exists(Host("Out")));
}

TEST_F(TemporaryDataFolderTest, NamesThatLeaveTheFolderAreRefused)
{
    // A name is refused when a part of it leads upwards or when it starts at a drive or a root.
    // Windows drops trailing dots and spaces from names, so ".. " and "..." count as leading
    // upwards too. Dots inside a longer name, as in "..hidden.txt" or "a..b", are harmless, and a
    // single dot stays in the same folder.
    const struct {
        const char* archived;
        bool refused;
    } cases[] = {
        {"..\\evil.txt", true},        {"a\\..\\..\\evil.txt", true}, {"a/../../evil.txt", true},
        {"C:\\evil.txt", true},        {"C:evil.txt", true},          {"a\\.. \\evil.txt", true},
        {"a\\...\\evil.txt", true},    {"..hidden.txt", false},       {"a\\.\\fine.txt", false},
        {"a..b\\fine.txt", false},   {"\\evil.txt", true},          {"/evil.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archived);
        // The prefix "Pack\" is cut off during extraction, so the part that is judged and appended
        // to "C:\Dest\" is exactly the name in the table.
        const std::string path = MakeArchive("hostile.ruz", {{std::string("Pack\\") + c.archived, "x", ""}});
        RUZArchive archive;
        Result result;
        ASSERT_EQ(Show(archive.Open(result, path, 1000)), "0 ");
        fs::create_directories(Host("Dest"));
        ExtractMatchingFiles(result, archive, "Pack\\", "C:\\Dest\\");
        if (c.refused) {
            EXPECT_EQ(result.level, ResultLevel::ERROR);
            EXPECT_NE(result.message.find("leaves the folder it is extracted to"), std::string::npos) << result.message;
        } else {
            EXPECT_EQ(Show(result), "0 ");
        }
        // Close takes the same result object, so the extraction's outcome has to be checked before
        // this call. The next round also writes an archive under the same file name.
        archive.Close(result);
        // Nothing was written outside the destination.
        EXPECT_FALSE(fs::exists(Host("evil.txt")));
        EXPECT_FALSE(fs::exists(Host("Dest/../evil.txt")));
        fs::remove_all(Host("Dest"));
    }
}

TEST_F(TemporaryDataFolderTest, OpenInstallerDataArchive)
{
    const TarnvaleTest::TestSigningKeys keys(Host("keys.txt"));
    MakeArchive("Game/Data/installer.ruz", {{"x.txt", "x", ""}});
    services_.GetSettings().bootstrapPath = "C:\\Game\\";
    // The specification has three parts between colons: the title shown to the user, the disc's
    // label and the path of the archive. The path is tried below bootstrapPath first, here giving
    // "C:\Game\Data\installer.ruz".
    InstallerProductData::Get().SetSymbol("Win32_InstallerData", "Emberholt Disc 1:EMBER_1:Data\\installer.ruz");
    RUZArchive archive;
    Result result;
    // An installer data archive of its own is refused unless the maker signed it, and then opened.
    EXPECT_EQ(Show(OpenInstallerDataArchive(result, archive)),
              "3 The patch file \"C:\\Game\\Data\\installer.ruz\" is not signed by the game's maker: it was not "
              "used, and nothing was changed.");
    EXPECT_FALSE(archive.IsOpen());
    // Starts as a failure, so a command that never reports a status cannot pass for a success.
    int status = -1;
    TarnvaleTest::RunHostCommand("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py strong-archive '" +
                                     Host("Game/Data/installer.ruz") + "' --text Tvtests",
                                 &status);
    ASSERT_EQ(status, 0);
    // Beside the source program: no disc is looked for.
    EXPECT_EQ(Show(OpenInstallerDataArchive(result, archive)), "0 ");
    EXPECT_EQ(archive.GetName(), "C:\\Game\\Data\\installer.ruz");
    EXPECT_TRUE(services_.GetCalls("FindDisc").empty());
    archive.Close(result);

    // Found on a disc.
    services_.GetSettings().bootstrapPath = "C:\\Elsewhere\\";
    services_.SetDisc("EMBER_1", "C:\\Game\\");
    EXPECT_EQ(Show(OpenInstallerDataArchive(result, archive)), "0 ");
    EXPECT_EQ(archive.GetName(), "C:\\Game\\Data\\installer.ruz");
    // Stops the test if there is no call, because the next line reads the first element.
    ASSERT_EQ(services_.GetCalls("FindDisc").size(), 1u);
    EXPECT_EQ(services_.GetCalls("FindDisc")[0].arguments, (std::vector<std::string>{"EMBER_1", "Data\\installer.ruz"}));
    EXPECT_TRUE(services_.GetCalls("PromptForDisc").empty());
    archive.Close(result);

    // Asked for, then declined: a CANCEL without a message.
    InstallerProductData::Get().SetSymbol("Win32_InstallerData", "Emberholt Disc 2:EMBER_2:Data\\installer.ruz");
    // Only one answer is supplied: the first prompt uses it up, and the second one counts as
    // declined. No disc is set for the label EMBER_2, so both openings have to ask.
    services_.AddDiscAnswer("C:\\Game\\");
    EXPECT_EQ(Show(OpenInstallerDataArchive(result, archive)), "0 ");
    archive.Close(result);
    EXPECT_EQ(Show(OpenInstallerDataArchive(result, archive)), "4 ");
    ASSERT_EQ(services_.GetCalls("PromptForDisc").size(), 2u);
    // The second prompt gets the label, the path and then the title, which is the specification's
    // first part moved to the end.
    EXPECT_EQ(services_.GetCalls("PromptForDisc")[1].arguments,
              (std::vector<std::string>{"EMBER_2", "Data\\installer.ruz", "Emberholt Disc 2"}));
    EXPECT_FALSE(archive.IsOpen());

    // Without a specification the script's InternalArchive names it.
    InstallerProductData::Get().Clear();
    // The symbol holds a full path, so neither bootstrapPath nor a disc is needed to find the
    // archive.
    Symbols::Get().SetSymbol("InternalArchive", "C:\\Game\\Data\\installer.ruz");
    EXPECT_EQ(Show(OpenInstallerDataArchive(result, archive)), "0 ");
    archive.Close(result);
}
