// Tests of ebh-updater run as a process, unattended (standard input is not a terminal): its exit
// status, its console output and its message log, over patch archives written by the ruz tool.
#include "AppFixture.h"
#include "ChannelPeer.h"
#include "app/replacement/ReplacementKit.h"

#include "app/replacement/ReplacementInstaller.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"

#include "support/NginxServer.h"
#include "support/PatchedGameKit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1; // -1 when a signal ended the run
    int signal = 0;  // the signal that ended it
    std::string errors; // standard error
    std::string output; // standard output
};

class ProgramProcess : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        fs::create_directories(Host("Setup"));
        fs::create_directories(Host("child-tmp"));
        TarnvaleTest::WriteHostFile(Host("Setup/ebh-updater"), "not an archive");
    }

    // Runs the program as if it lay in the test's Setup folder, drive C: and the temporary folder
    // being the test's own.
    // path: the program's place (default: Setup); driveC: the host folder of drive C: (default: the
    // test's folder).
    RunResult Run(std::vector<std::string> options,
                  const std::string& program = TARNVALE_BINARY_DIR "/installer/app/ebh-updater",
                  const std::string& path = "", const std::string& driveC = "",
                  std::vector<std::string> environment = {})
    {
        options.insert(options.begin(), "--path=" + (path.empty() ? Host("Setup/ebh-updater") : path));
        options.insert(options.begin(), program);
        environment.insert(environment.end(), {"TARNVALE_DRIVE_C=" + (driveC.empty() ? Root() : driveC),
                                               "TMPDIR=" + Host("child-tmp"), "LANG=C", "PATH=/usr/bin:/bin"});
        return Spawn(options, environment);
    }
    // Runs the program of argv[0] with exactly this environment, standard input empty; its standard
    // output goes to the test's "stdout.txt".
    RunResult Spawn(std::vector<std::string> arguments, std::vector<std::string> environment)
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const std::string output = Host("stdout.txt");
        int errors[2];
        EXPECT_EQ(pipe(errors), 0);
        const pid_t child = fork();
        if (child == 0) {
            if (!workingFolder_.empty() && chdir(workingFolder_.c_str()) != 0)
                _exit(126);
            const int none = open("/dev/null", O_RDONLY);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(none, 0);
            dup2(out, 1);
            dup2(errors[1], 2);
            close(errors[0]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(errors[1]);
        std::thread during;
        if (duringRun_)
            during = std::thread(duringRun_, child);
        RunResult result;
        char chunk[4096];
        for (ssize_t count; (count = read(errors[0], chunk, sizeof chunk)) > 0;)
            result.errors.append(chunk, static_cast<size_t>(count));
        close(errors[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        if (during.joinable())
            during.join();
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.output = TarnvaleTest::ReadHostFile(output);
        return result;
    }
    std::string MessageLog() const { return TarnvaleTest::ReadHostFile(Host("messages.txt")); }
    // Runs on a thread of its own beside each run, with the child's process id.
    std::function<void(pid_t)> duringRun_;
    // The current folder of each run; empty: the test's own.
    std::string workingFolder_;
    std::string ErrorsOption() const { return "--errors=" + Host("messages.txt"); }
    // A game with nothing to patch in Setup and its patch archive, signed with the tests' keys and
    // the text of their key file, for the program that trusts them (kTestKeysProgram).
    void WriteSignedGame(const AppTest::ArchiveFiles& patch = AppTest::MinimalPatch())
    {
        AppTest::WriteMinimalGame(Host("Setup"), "C:\\Setup\\", Host("ProgramData/Tarnvale Entertainment/Registry"));
        WriteSignedPatch(patch);
    }
    // The patch archive alone in Setup, signed in the same way.
    void WriteSignedPatch(const AppTest::ArchiveFiles& patch = AppTest::MinimalPatch())
    {
        fs::remove(Host("Setup/ebh-patch.RUZ"));
        AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), patch);
        if (!keys_)
            keys_.emplace(Host("keys.txt"));
        keys_->Sign(Host("Setup/ebh-patch.RUZ"), "", "Tvtests");
    }
    static constexpr const char* kTestKeysProgram = TARNVALE_BINARY_DIR "/tests/ebh-updater-testkeys";
    // The test keys' file with its private halves, for the kit tool and the ruz tool to sign with.
    std::string KitKeys() const
    {
        const std::string keys = Host("keys.txt");
        EXPECT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private")
                                  .c_str()),
                  0);
        return keys;
    }
    std::optional<AppTest::TestSigningKeys> keys_;
    // One run on a kit game written afresh in `dir` with the test keys, whose launcher records each
    // start in launcher-starts.txt (removed first); the game's files before and after the run.
    struct LauncherRun {
        RunResult run;
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> after;
    };
    LauncherRun RunWithRecordingLauncher(const std::string& dir, std::vector<std::string> arguments);
    // What the run left in its temporary folder, apart from its private folders when they are empty
    // (the instance lock's file goes at exit).
    std::vector<std::string> LeftInTemp() const
    {
        const std::string lockFolder = "Tarnvale-" + std::to_string(geteuid());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Host("child-tmp"))) {
            const std::string name = entry.path().filename().string();
            if ((name != "Tarnvale" && name != lockFolder) || !fs::is_empty(entry.path()))
                names.push_back(name);
        }
        return names;
    }
};

// Every path below the test's folder, but the captured standard output.
std::vector<std::string> TreeBelow(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename() != "stdout.txt")
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Help and the version answer at once, in a fresh home and temporary folder, and make or change
// nothing there, on drive C: or beside a patch that a run would install.
TEST_F(ProgramProcess, HelpAndVersionTouchNothing)
{
    WriteSignedGame();
    fs::create_directories(Host("home"));
    fs::create_directories(Host("fresh-tmp"));
    const std::vector<std::string> before = TreeBelow(Root());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output; // in standard output
        const char* errors; // in standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "--destination=FOLDER", ""},
        {{"-h"}, 0, "--version", ""},
        {{"--version"}, 0, "ebh-updater 1.", ""},
        {{"--path=" + Host("Setup/ebh-updater"), "--help", "--skippostlaunch=1"}, 0, "installed it and changed nothing", ""},
        {{"--path=" + Host("Setup/ebh-updater"), "--skipostlaunch=1", "--help"}, 0, "Exit status", ""},
    };
    for (const Case& each : cases) {
        std::vector<std::string> arguments = each.arguments;
        SCOPED_TRACE(arguments.front());
        arguments.insert(arguments.begin(), kTestKeysProgram);
        const RunResult run = Spawn(arguments, {"HOME=" + Host("home"), "TMPDIR=" + Host("fresh-tmp"),
                                                "TARNVALE_DRIVE_C=" + Root(), "LANG=C", "PATH=/usr/bin:/bin"});
        EXPECT_EQ(run.status, each.status) << run.errors;
        EXPECT_NE(run.output.find(each.output), std::string::npos) << run.output;
        EXPECT_NE(run.errors.find(each.errors), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(TreeBelow(Root()), before);
    }
}

// A word that the option parse cannot take is named on standard error and skipped alone, and the
// run goes on with the options around it: the patch is installed.
TEST_F(ProgramProcess, AWrongCommandLineIsNamedAndThePatchIsStillInstalled)
{
    WriteSignedGame();
    const struct {
        std::vector<std::string> arguments;
        const char* warning;
        bool messageLog; // the option errors still counts
    } cases[] = {
        {{"--skipostlaunch=1", ErrorsOption(), "--destination", "C:\\Setup"},
         "ebh-updater: warning: --skipostlaunch=1: unknown option, ignored (ebh-updater --help lists the options)\n",
         true},
        {{ErrorsOption(), "-x"}, "ebh-updater: warning: -x: unknown option, ignored (ebh-updater", true},
        {{"Setup", ErrorsOption()}, "ebh-updater: warning: Setup: not an option, ignored", true},
    };
    for (const auto& [arguments, warning, messageLog] : cases) {
        SCOPED_TRACE(warning);
        fs::remove(Host("messages.txt"));
        const RunResult run = Run(arguments, kTestKeysProgram);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors.rfind(warning, 0), 0u) << run.errors;
        EXPECT_EQ(fs::exists(Host("messages.txt")), messageLog);
        if (messageLog) {
            EXPECT_NE(MessageLog().find("MESSAGE: The update was installed."), std::string::npos) << MessageLog();
        }
    }
}

// A newer stored build is started whatever options the command line holds that this build does not
// know: the newer build may know them. It is started from its private copy in the temporary folder;
// on POSIX the stored Windows build cannot start, and this build goes on.
TEST_F(ProgramProcess, ANewerStoredBuildIsStartedDespiteAnOptionThisBuildDoesNotKnow)
{
    AppTest::WriteMinimalGame(Host("Setup"), "C:\\Setup\\", Host("ProgramData/Tarnvale Entertainment/Registry"));
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/ProductData.xml"] = "<product_data>\nProductName Emberholt\nProductType Emberholt\n"
                                                "BaseUninstallRegistryKey Emberholt/Uninstaller\n"
                                                "</product_data>\n";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    keys_.emplace(Host("keys.txt"));
    keys_->Sign(Host("Setup/ebh-patch.RUZ"), "--text Tvtests");
    const std::string store = Host("ProgramData/Tarnvale/InstallerReplacements/Emberholt/99.0.0.0");
    fs::create_directories(store);
    const std::string newer = AppTest::InstallerExecutable(99, 0, 0, 0);
    AppTest::WritePatchArchive(store + "/replacement-installer.RUZ",
                               AppTest::ReplacementFiles("extract Installer.exe\r\n", newer));
    keys_->Sign(store + "/replacement-installer.RUZ", "--strong");
    TarnvaleTest::WriteHostFile(store + "/Installer.exe", newer);

    const RunResult run = Run({"--featureOfANewerBuild=1"}, kTestKeysProgram);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.rfind("ebh-updater: warning: --featureOfANewerBuild=1: unknown option", 0), 0u) << run.errors;
    std::vector<std::string> started;
    for (const auto& entry : fs::directory_iterator(Host("child-tmp/Tarnvale")))
        if (entry.is_directory() && entry.path().filename().string().starts_with("Replacement"))
            started.push_back(TarnvaleTest::ReadHostFile(entry.path().string() + "/Installer.exe"));
    EXPECT_EQ(started, std::vector<std::string>{newer});
}

// Each kind of archive the program checks, signed with the ruz tool exactly as the README says: the
// patch archive with the key file's text (the default), a replacement build's archive with no text
// (-t ""). A replacement signed the patch's way is not started.
TEST_F(ProgramProcess, EachKindOfArchiveSignedAsTheReadmeSaysIsAccepted)
{
    const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
    const std::string keys = Host("my-keys.txt");
    ASSERT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private")
                              .c_str()),
              0);
    const auto sign = [&](const std::string& archive, const std::string& text) {
        return std::system((ruz + " sign -k '" + keys + "' " + text + " '" + archive + "' >/dev/null").c_str()) == 0;
    };
    AppTest::WriteMinimalGame(Host("Setup"), "C:\\Setup\\", Host("ProgramData/Tarnvale Entertainment/Registry"));
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/ProductData.xml"] = "<product_data>\nProductName Emberholt\nProductType Emberholt\n"
                                                "BaseUninstallRegistryKey Emberholt/Uninstaller\n"
                                                "</product_data>\n";
    const std::string store = Host("ProgramData/Tarnvale/InstallerReplacements/Emberholt/99.0.0.0");
    const std::string newer = AppTest::InstallerExecutable(99, 0, 0, 0);
    for (const auto& [text, started] : {std::pair{"-t \"\"", true}, std::pair{"", false}}) {
        SCOPED_TRACE(text);
        fs::remove_all(Host("child-tmp"));
        fs::create_directories(Host("child-tmp"));
        fs::remove_all(store);
        fs::create_directories(store);
        fs::remove(Host("messages.txt"));
        fs::remove(Host("Setup/ebh-patch.RUZ"));
        AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
        ASSERT_TRUE(sign(Host("Setup/ebh-patch.RUZ"), ""));
        AppTest::WritePatchArchive(store + "/replacement-installer.RUZ",
                                   AppTest::ReplacementFiles("extract Installer.exe\r\n", newer));
        ASSERT_TRUE(sign(store + "/replacement-installer.RUZ", text));
        TarnvaleTest::WriteHostFile(store + "/Installer.exe", newer);

        // The stored Windows build cannot start on POSIX: this build goes on and installs the patch.
        const RunResult run = Run({ErrorsOption()}, kTestKeysProgram);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(MessageLog().find("MESSAGE: The update was installed."), std::string::npos) << MessageLog();
        std::vector<std::string> copies;
        if (fs::exists(Host("child-tmp/Tarnvale")))
            for (const auto& entry : fs::directory_iterator(Host("child-tmp/Tarnvale")))
                if (entry.is_directory() && entry.path().filename().string().starts_with("Replacement"))
                    copies.push_back(TarnvaleTest::ReadHostFile(entry.path().string() + "/Installer.exe"));
        EXPECT_EQ(copies, started ? std::vector<std::string>{newer} : std::vector<std::string>{});
    }
}

// The folder looked in is named: that of --path, the folder --path names, or the program's own.
TEST_F(ProgramProcess, WithoutAPatchArchiveItSaysSoAndFails)
{
    AppTest::WritePatchArchive(Host("Setup/standalone.RUZ"), AppTest::MinimalPatch());
    const std::string program = TARNVALE_BINARY_DIR "/installer/app/ebh-updater";
    const struct {
        const char* name;
        std::function<RunResult()> run;
        std::string folder; // as the console shows it
    } cases[] = {
        {"--path names a file", [&] { return Run({}); }, Host("Setup")},
        {"--path names a folder", [&] { return Run({}, program, Host("Setup")); }, Host("Setup")},
        {"no --path",
         [&] {
             return Spawn({program}, {"TARNVALE_DRIVE_C=" + Root(), "TMPDIR=" + Host("child-tmp"), "LANG=C",
                                      "PATH=/usr/bin:/bin"});
         },
         fs::path(program).parent_path().string()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const RunResult run = each.run();
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("ERROR: There is no patch file to apply in the folder " + each.folder +
                                  ": it holds no ebh-patch.RUZ.\n"),
                  std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find("step 8"), std::string::npos) << run.errors;
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

// Where the stored bytes of an archived file lie in its archive file: offset and size.
std::pair<uint64_t, uint32_t> StoredSpan(const char* archivePath, const char* name)
{
    Tarnvale::KFileArchive archive = nullptr;
    Tarnvale::IOUnit* unit = nullptr;
    std::pair<uint64_t, uint32_t> span = {0, 0};
    if (Tarnvale::KFileOpenArchive(archivePath, 0, 0, &archive) &&
        Tarnvale::KFileOpenFileEx(archive, name, 0, &unit) == Tarnvale::kOpenFileInArchive) {
        span = {Tarnvale::KFileGetFileOffset(unit), Tarnvale::KFileGetCompressedSize(unit)};
        Tarnvale::IOUnit::Release(unit);
    }
    if (archive != nullptr)
        Tarnvale::KFileCloseArchive(archive);
    return span;
}

// A patch file that is there but cut short or overwritten is named as damaged, not as missing; one
// that opens but whose texts cannot be read, or whose damaged tables hide them, is named as damaged,
// not as a fault of its texts, which a missing or malformed Localization.xml still is.
TEST_F(ProgramProcess, ADamagedPatchArchiveIsNamedAsDamaged)
{
    constexpr const char* kDamaged = "\\Setup\\ebh-patch.RUZ\" is damaged. Download it again.\r\n";
    constexpr const char* kTexts = "  ERROR: The file \"Localization.xml\" could not be loaded.\r\n";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), AppTest::MinimalPatch());
    const std::string whole = TarnvaleTest::ReadHostFile(Host("Setup/ebh-patch.RUZ"));
    const auto [offset, stored] = StoredSpan("C:\\Setup\\ebh-patch.RUZ", "InstallCD\\Unpack\\Localization.xml");
    ASSERT_GT(stored, 8u);
    std::string textsDamaged = whole, tablesDamaged = whole;
    for (uint64_t i = offset + stored / 2; i < offset + stored / 2 + 4; ++i)
        textsDamaged[i] = static_cast<char>(textsDamaged[i] ^ 0x55);
    // The hash table: its position and slot count in the header (at 16 and 24), 16 bytes a slot.
    const auto field = [&whole](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value |= uint32_t(static_cast<uint8_t>(whole[at + i])) << (8 * i);
        return value;
    };
    ASSERT_LE(uint64_t(field(16)) + field(24) * 16u, whole.size());
    for (uint32_t i = field(16); i < field(16) + field(24) * 16u; ++i)
        tablesDamaged[i] = static_cast<char>(tablesDamaged[i] ^ 0x55);
    AppTest::ArchiveFiles missing = AppTest::MinimalPatch(), malformed = AppTest::MinimalPatch();
    missing.erase("InstallCD/Unpack/Localization.xml");
    malformed["InstallCD/Unpack/Localization.xml"] = "<localization>\nOK &amp;OK\n</local>\n";
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* message;
        int step; // the start-up step that stops
    };
    const auto bytes = [this](const std::string& content) {
        return [this, content] { TarnvaleTest::WriteHostFile(Host("Setup/ebh-patch.RUZ"), content); };
    };
    const auto files = [this](const AppTest::ArchiveFiles& content) {
        return [this, content] {
            fs::remove(Host("Setup/ebh-patch.RUZ"));
            AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), content);
        };
    };
    const Case cases[] = {
        {"cut in half", bytes(whole.substr(0, whole.size() / 2)), kDamaged, 8},
        {"overwritten", bytes(std::string(whole.size(), 'x')), kDamaged, 8},
        {"texts' stored bytes damaged", bytes(textsDamaged), kDamaged, 10},
        {"hash table damaged", bytes(tablesDamaged), kDamaged, 10},
        {"texts missing", files(missing), kTexts, 10},
        {"texts malformed", files(malformed), kTexts, 10},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        each.write();
        fs::remove(Host("messages.txt"));
        // Unsigned, as a damaged patch no longer verifies: used all the same, so that the step that
        // reads the damage says so.
        const RunResult run = Run({ErrorsOption(), "--weaksignaturecheck=1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(MessageLog().find(each.message), std::string::npos) << MessageLog();
        EXPECT_NE(run.errors.find("step " + std::to_string(each.step) + ","), std::string::npos) << run.errors;
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

// The patch's command file and lists: a line that names no one file inside the game folder is refused
// saying what is wrong with it and quoting it as written, not as the host path it would map to; one of
// these files whose stored bytes are damaged in the signed patch is refused at its signature, which
// says the patch may be damaged. Start-up stops at the script, or at the signature.
TEST_F(ProgramProcess, APatchFileWithAWrongLineOrDamagedBytesSaysWhatIsWrong)
{
    using namespace std::string_literals;
    const std::string damaged = "ERROR: The patch file \"" + Host("Setup/ebh-patch.RUZ") +
                                "\" is not signed by the game's maker, or was damaged or changed since it was: it was "
                                "not used, and nothing was changed.\n";
    const struct {
        const char* file;
        std::string text;
        bool flip; // the file's stored bytes are damaged after signing
        std::string shown;
    } cases[] = {
        {"patch.lst", "Ebh.exe;a.ptc\r\nebh.EXE;b.ptc\r\n", false,
         "ERROR: The name `ebh.EXE` on line 2 of patch.lst is a second spelling of `Ebh.exe`, listed before"},
        {"hdfiles.lst", "Ebh.exe.\r\n", false,
         "ERROR: The name `Ebh.exe.` on line 1 of hdfiles.lst ends a part of it in a dot or a blank, which Windows drops"},
        {"delete.lst", "Old\\a\0b\r\n"s, false, "ERROR: The text `Old\\a<NUL>b` on line 1 of delete.lst holds a NUL character."},
        {"delete.lst", "C:\\boot.ini\r\n", false, "ERROR: The path `C:\\boot.ini` on line 1 of delete.lst leaves the game folder."},
        {"patch.cmd", "ToolsPatch\r\n", true, damaged},
        {"patch.lst", "X:a line of another kind\r\n", true, damaged},
        {"delete.lst", "Old\\gone.txt\r\n", true, damaged},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.file) + (each.flip ? " damaged" : ""));
        AppTest::ArchiveFiles patch = AppTest::MinimalPatch();
        patch[each.file] = each.text;
        patch["InstallCD/Unpack/Localization.xml"] =
            "<localization>\nOK &amp;OK\nFile%sIsCorrupt The file %s is damaged.\n"
            "TryDownloadingAgain Please download the patch again.\n</localization>\n";
        WriteSignedGame(patch);
        if (each.flip) {
            std::string bytes = TarnvaleTest::ReadHostFile(Host("Setup/ebh-patch.RUZ"));
            const auto [offset, stored] = StoredSpan("C:\\Setup\\ebh-patch.RUZ", each.file);
            ASSERT_GT(stored, 0u);
            bytes[offset + stored / 2] = static_cast<char>(bytes[offset + stored / 2] ^ 0x10);
            TarnvaleTest::WriteHostFile(Host("Setup/ebh-patch.RUZ"), bytes);
        }
        const RunResult run = Run({"--skippostlaunch=1"}, kTestKeysProgram);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(each.shown), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(each.flip ? "stopped at step 7," : "ebh-updater: start-up stopped; nothing was installed.\n"), std::string::npos)
            << run.errors;
    }
}

TEST_F(ProgramProcess, APatchWithADestinationInstallsToTheEnd)
{
    WriteSignedGame();
    const RunResult run = Run({ErrorsOption(), "--destination=C:\\Games\\Emberholt"}, kTestKeysProgram);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("0% - Emberholt\n"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("100% - Emberholt\n"), std::string::npos) << run.errors;
    EXPECT_NE(MessageLog().find("MESSAGE: The update was installed.\r\nCLICKED: &OK\r\n"), std::string::npos)
        << MessageLog();
    EXPECT_TRUE(LeftInTemp().empty()) << LeftInTemp().front();
}

TEST_F(ProgramProcess, TheInstallThreadsMessagesShowOnTheConsoleWithTheirDefaultAnswer)
{
    WriteSignedGame();
    const RunResult run = Run({"--nondestructive=1", "--destination=C:\\Games\\Emberholt"}, kTestKeysProgram);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.errors.find("<Installer>\n"
                              "MESSAGE: The update would be installed: this trial run changed nothing.\n-> OK\n"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("ebh-updater: the install"), std::string::npos) << run.errors;
    EXPECT_TRUE(LeftInTemp().empty());
}

// The controlling program's side of one run: hello accepted, then every message until the
// installer closes the connection; a done request is acknowledged.
struct Controller {
    AppTest::ChannelPeer peer;
    std::vector<AppTest::PeerMessage> seen;

    void Serve()
    {
        AppTest::PeerMessage hello;
        if (!peer.Accept(10000) || !peer.Handshake() || !peer.Accepting(hello))
            return;
        seen.push_back(hello);
        AppTest::PeerMessage message;
        while (peer.ReadMessage(message, 10000)) {
            seen.push_back(message);
            if (message.code == 0x8002)
                peer.Accept7001(message.id);
        }
    }
    bool Saw(uint16_t code, uint32_t argument1) const
    {
        for (const AppTest::PeerMessage& message : seen)
            if (message.code == code && message.argument1 == argument1)
                return true;
        return false;
    }
};

TEST_F(ProgramProcess, UnderAControllingProgramTheInstallReportsOverTheChannel)
{
    WriteSignedGame();
    Controller controller;
    std::thread serve([&] { controller.Serve(); });
    const RunResult run = Run({"--hiddenProcessing=1", "--hiddenPort=" + std::to_string(controller.peer.Port()),
                               "--destination=C:\\Games\\Emberholt"}, kTestKeysProgram);
    serve.join();
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_FALSE(controller.seen.empty());
    EXPECT_EQ(controller.seen[0].code, 0x8001);
    EXPECT_EQ(controller.seen[0].argument1, 1001u);
    EXPECT_TRUE(controller.Saw(0x8003, 1000000));
    EXPECT_TRUE(controller.Saw(0x8002, 1)) << "no done message";
    EXPECT_EQ(run.errors.find("% - Emberholt"), std::string::npos) << "the progress showed on the console";
}

// Under a controller a stop request ends the process with the signal's number, and the controller
// sees the channel close; an ordinary run is ended by the signal itself.
TEST_F(ProgramProcess, AStopSignalEndsTheRunWithItsNumberUnderAControllerAndKillsAnOrdinaryRun)
{
    WriteSignedGame();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        AppTest::ChannelPeer peer;
        bool helloSeen = false;
        bool closed = false;
        duringRun_ = [&](pid_t child) {
            // The hello is not answered: the installer waits for the answer when the signal comes.
            AppTest::PeerMessage hello;
            helloSeen = peer.Accept(10000) && peer.Handshake() && peer.ReadMessage(hello, 10000) && hello.code == 0x8001;
            kill(child, signal);
            closed = peer.WaitClosed(10000);
        };
        const RunResult run = Run({"--hiddenProcessing=1", "--hiddenPort=" + std::to_string(peer.Port()),
                                   "--destination=C:\\Games\\Emberholt"}, kTestKeysProgram);
        duringRun_ = nullptr;
        EXPECT_TRUE(helloSeen);
        EXPECT_TRUE(closed) << "the controller sees the channel close";
        EXPECT_EQ(run.status, signal) << run.errors;
    }
    // The ordinary run waits for the decryption key at an address that never answers.
    AppTest::ChannelPeer silent;
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/ProductData.xml"] = "<product_data>\nProductName Emberholt\nDecryptionKeyURL http://127.0.0.1:" +
                                                std::to_string(silent.Port()) + "/key.txt\n</product_data>\n";
    fs::remove(Host("Setup/ebh-patch.RUZ"));
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    keys_->Sign(Host("Setup/ebh-patch.RUZ"), "--text Tvtests");
    bool asked = false;
    duringRun_ = [&](pid_t child) {
        asked = silent.Accept(10000);
        kill(child, SIGTERM);
    };
    const RunResult run = Run({"--destination=C:\\Games\\Emberholt"}, kTestKeysProgram);
    duringRun_ = nullptr;
    EXPECT_TRUE(asked);
    EXPECT_EQ(run.signal, SIGTERM) << run.status << "\n" << run.errors;
}

// The generator makes the game's folder the destination; without a game there is no script to run.
TEST_F(ProgramProcess, WithoutAGameStartUpStopsAtTheScriptAndNothingIsInstalled)
{
    WriteSignedPatch();
    const RunResult run = Run({ErrorsOption()}, kTestKeysProgram);
    EXPECT_EQ(run.status, 1);
    // The message went to the message log; the console's last line says the cause.
    EXPECT_NE(run.errors.find("ebh-updater: start-up stopped: No game was found in the folder " + Host("Setup") +
                              ": it has no Ebh.exe"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(MessageLog().find("No game was found in the folder C:\\Setup: it has no Ebh.exe"), std::string::npos)
        << MessageLog();
    EXPECT_FALSE(fs::exists(Host("Games")));
    EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(ProgramProcess, ARunningInstallerOfTheProductStopsTheSecond)
{
    WriteSignedPatch();
    // The lock the first installer holds: the same product in the same temporary folder.
    setenv("TMPDIR", Host("child-tmp").c_str(), 1);
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    const int first = AppTest::HoldInstanceLockAsAnotherInstaller();
    ASSERT_GE(first, 0);
    const RunResult run = Run({ErrorsOption(), "--destination=C:\\Games\\Emberholt"}, kTestKeysProgram);
    close(first);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("step 13"), std::string::npos) << run.errors;
    EXPECT_EQ(MessageLog(), "");
    EXPECT_FALSE(fs::exists(Host("Games")));
}

// Another user's folder under the program's shared name in the temporary folder (a shared one, as
// "/tmp" is) blocks nothing: the instance lock's folder is this user's own by name.
TEST_F(ProgramProcess, AFolderAnotherUserPlantedInTheTemporaryFolderDoesNotStopTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    WriteSignedGame();
    fs::create_directories(Host("child-tmp/Tarnvale"));
    fs::permissions(Host("child-tmp/Tarnvale"), fs::perms::owner_all);
    ASSERT_EQ(chown(Host("child-tmp/Tarnvale").c_str(), 65534, 65534), 0);
    const RunResult run = Run({ErrorsOption(), "--destination=C:\\Games\\Emberholt"}, kTestKeysProgram);
    EXPECT_EQ(run.status, 0) << run.errors << MessageLog();
    EXPECT_NE(MessageLog().find("MESSAGE: The update was installed."), std::string::npos) << MessageLog();
}

// Where the temporary folder is one that other users may write into (shared, as /tmp is, or another
// user's), a "Tarnvale-<user id>" folder that another user made there first stops nothing: the
// instance lock lies in the session's private runtime folder, else below the home folder.
TEST_F(ProgramProcess, AnInstanceLockFolderAnotherUserPlantedInASharedTemporaryFolderDoesNotStopTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    WriteSignedGame();
    const std::string lockFolder = "Tarnvale-" + std::to_string(geteuid());
    const struct {
        const char* name;
        fs::perms mode;
        uid_t owner;
        bool runtime; // a private runtime folder of the user's
        const char* lockIn;
    } cases[] = {
        {"shared-tmp", fs::perms::all | fs::perms::sticky_bit, 0, false, "home/.local/state/Tarnvale"},
        {"others-tmp", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec,
         65534, false, "home/.local/state/Tarnvale"},
        {"shared-tmp-and-runtime", fs::perms::all | fs::perms::sticky_bit, 0, true, "run/Tarnvale"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(Host("Games"));
        fs::remove_all(Host("home"));
        fs::remove_all(Host("run"));
        fs::remove(Host("messages.txt"));
        const std::string temp = Host(each.name);
        fs::create_directories(temp + "/" + lockFolder);
        fs::create_directories(Host("home"));
        fs::permissions(temp, each.mode);
        ASSERT_EQ(chown(temp.c_str(), each.owner, each.owner), 0);
        fs::permissions(temp + "/" + lockFolder, fs::perms::owner_all);
        ASSERT_EQ(chown((temp + "/" + lockFolder).c_str(), 65534, 65534), 0);
        std::vector<std::string> environment = {"TARNVALE_DRIVE_C=" + Root(), "TMPDIR=" + temp, "HOME=" + Host("home"),
                                                "LANG=C", "PATH=/usr/bin:/bin"};
        if (each.runtime) {
            fs::create_directories(Host("run"));
            fs::permissions(Host("run"), fs::perms::owner_all);
            environment.push_back("XDG_RUNTIME_DIR=" + Host("run"));
        }
        const RunResult run = Spawn({kTestKeysProgram, "--path=" + Host("Setup/ebh-updater"), ErrorsOption(),
                                     "--destination=C:\\Games\\Emberholt"},
                                    environment);
        EXPECT_EQ(run.status, 0) << run.errors << MessageLog();
        EXPECT_NE(MessageLog().find("MESSAGE: The update was installed."), std::string::npos) << MessageLog();
        struct stat planted;
        ASSERT_EQ(stat((temp + "/" + lockFolder).c_str(), &planted), 0);
        EXPECT_EQ(planted.st_uid, 65534u);
        EXPECT_TRUE(fs::is_empty(temp + "/" + lockFolder));
        EXPECT_EQ(fs::status(Host(each.lockIn)).permissions(), fs::perms::owner_all) << "the lock's own folder";
    }
}

TEST_F(ProgramProcess, AProgramTrustingTheTestKeysStoresTheServedBuildBeforeItExits)
{
    if (!TarnvaleTest::NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
    const AppTest::TestSigningKeys keys(Host("keys.txt"));
    fs::create_directories(Host("site/downloads"));
    TarnvaleTest::NginxServer server(Host("site"));
    ASSERT_NE(server.Port(), 0) << "nginx did not start";
    const std::string service =
        "site/service/Emberholt/" + std::to_string(GetOwnVersion().GetPart(3)) + "/Win/replacement.txt";
    fs::create_directories(fs::path(Host(service)).parent_path());
    TarnvaleTest::WriteHostFile(Host(service), server.Url("/downloads/replacement.RUZ"));
    AppTest::WritePatchArchive(Host("site/downloads/replacement.RUZ"),
                               AppTest::ReplacementFiles("extract Installer.exe\r\n",
                                                         AppTest::InstallerExecutable(3, 1, 4, 1)));
    keys.Sign(Host("site/downloads/replacement.RUZ"), "--strong");

    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/ProductData.xml"] =
        "<product_data>\nProductName Emberholt\nProductType Emberholt\nReplacementInstallerURL " +
        server.Url("/service/%s/%d/%s/replacement.txt") + "\n</product_data>\n";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    keys.Sign(Host("Setup/ebh-patch.RUZ"), "", "Tvtests");
    const std::string stored = Host("ProgramData/Tarnvale/InstallerReplacements/Emberholt/3.1.4.1/Installer.exe");

    // The default build trusts no test key: the served build is not stored.
    EXPECT_EQ(Run({ErrorsOption()}).status, 1);
    EXPECT_FALSE(fs::exists(stored));

    const RunResult run = Run({ErrorsOption()}, TARNVALE_BINARY_DIR "/tests/ebh-updater-testkeys");
    EXPECT_EQ(run.status, 1) << "no destination: nothing is installed";
    EXPECT_TRUE(fs::exists(stored)) << run.errors;
}

// A run killed inside its replacement download leaves the download behind; the next start removes
// it, with a stored build's private copy that a killed run left, but not a copy that a live run holds.
TEST_F(ProgramProcess, TheNextStartRemovesTheDownloadsAndCopiesThatNoLiveRunHolds)
{
    if (!TarnvaleTest::NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
    const AppTest::TestSigningKeys keys(Host("keys.txt"));
    fs::create_directories(Host("site/downloads"));
    auto server = std::make_unique<TarnvaleTest::NginxServer>(Host("site"), "4k");
    ASSERT_NE(server->Port(), 0) << "nginx did not start";
    const std::string service =
        "site/service/Emberholt/" + std::to_string(GetOwnVersion().GetPart(3)) + "/Win/replacement.txt";
    fs::create_directories(fs::path(Host(service)).parent_path());
    TarnvaleTest::WriteHostFile(Host(service), server->Url("/downloads/replacement.RUZ"));
    AppTest::ArchiveFiles replacement =
        AppTest::ReplacementFiles("extract Installer.exe\r\n", AppTest::InstallerExecutable(3, 1, 4, 1));
    std::string padding(256 * 1024, '\0');
    for (size_t at = 0; at < padding.size(); ++at)
        padding[at] = static_cast<char>((at * 2654435761u) >> 13); // hardly compressible: a long download
    replacement["padding.bin"] = padding;
    AppTest::WritePatchArchive(Host("site/downloads/replacement.RUZ"), replacement);
    keys.Sign(Host("site/downloads/replacement.RUZ"), "--strong");
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    files["InstallCD/Unpack/ProductData.xml"] =
        "<product_data>\nProductName Emberholt\nProductType Emberholt\nReplacementInstallerURL " +
        server->Url("/service/%s/%d/%s/replacement.txt") + "\n</product_data>\n";
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    keys.Sign(Host("Setup/ebh-patch.RUZ"), "", "Tvtests");

    // Killed once its download has begun to arrive.
    const fs::path working = Host("child-tmp/Tarnvale");
    const auto downloads = [&] {
        std::vector<std::string> names;
        if (fs::exists(working))
            for (const auto& entry : fs::directory_iterator(working))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    bool killed = false;
    duringRun_ = [&](pid_t child) {
        for (int waited = 0; waited < 400 && !killed; ++waited) {
            for (const std::string& name : downloads()) {
                const fs::path archive = working / name / "replacement-installer.RUZ";
                std::error_code error;
                if (name.starts_with("Installer_") && fs::file_size(archive, error) > 0 && !error) {
                    killed = kill(child, SIGKILL) == 0;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    const RunResult first = Run({ErrorsOption()}, kTestKeysProgram);
    duringRun_ = nullptr;
    ASSERT_TRUE(killed) << "the download did not begin: " << first.errors;
    ASSERT_EQ(first.signal, SIGKILL);
    const std::vector<std::string> left = downloads();
    ASSERT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) { return name.starts_with("Installer_"); }), 2)
        << "the killed download's folder and its lock file";

    // A private copy a killed run left, and one a live run holds by its lock file.
    fs::create_directories(working / "Replacement_0000ABCD");
    fs::create_directories(working / "Replacement_0000DCBA");
    TarnvaleTest::WriteHostFile((working / "Replacement_0000ABCD/Installer.exe").string(), "abandoned");
    TarnvaleTest::WriteHostFile((working / "Replacement_0000DCBA/Installer.exe").string(), "held");
    const int held = open((working / "Replacement_0000DCBA.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
    server.reset(); // the next start finds no service and downloads nothing
    Run({ErrorsOption()}, kTestKeysProgram);
    close(held);
    EXPECT_EQ(downloads(), (std::vector<std::string>{"Replacement_0000DCBA", "Replacement_0000DCBA.lock"}));
}

// The lines of a console output or an HTML log (its "&lt;" and "&gt;" read as "<" and ">") that show
// a localization key instead of its words ("<InstallFailed>", or with its values run into it,
// "<CouldntCreateFileZ:\...>") or that are a bare path.
std::vector<std::string> KeyFormAndBarePathLines(std::string text)
{
    for (const auto& [escaped, plain] : {std::pair<const char*, const char*>{"&lt;", "<"}, {"&gt;", ">"}})
        for (size_t at; (at = text.find(escaped)) != std::string::npos;)
            text.replace(at, std::strlen(escaped), plain);
    static const std::regex key("<[A-Z][A-Za-z0-9_%.]*[a-z][A-Za-z0-9_%.]*[^<>\n]*>");
    static const std::regex barePath(R"(^\s*([A-Za-z]:\\|/))");
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, key) || std::regex_search(line, barePath))
            found.push_back(line);
    return found;
}

TEST(ProgramOutput, KeyFormAndBarePathLinesAreFound)
{
    EXPECT_EQ(KeyFormAndBarePathLines("0% - Emberholt\n<PreparingToInstall>\nInstalling a.xml\n"),
              std::vector<std::string>{"<PreparingToInstall>"});
    EXPECT_EQ(KeyFormAndBarePathLines("Installing &lt;UnknownExtension&gt; into patch-2.RUZ\n<pre>\n"),
              std::vector<std::string>{"Installing <UnknownExtension> into patch-2.RUZ"});
    EXPECT_EQ(KeyFormAndBarePathLines("  ERROR: <CouldntCreateFileZ:\\tmp\\a b.temp> The folder\nof <any>\n"),
              std::vector<std::string>{"  ERROR: <CouldntCreateFileZ:\\tmp\\a b.temp> The folder"});
    EXPECT_EQ(KeyFormAndBarePathLines("Z:\\tmp\\Temporary Data - 1\\patch.html\n  /tmp/x/patch.html\n"
                                      "Patch notes: /tmp/x\n"),
              (std::vector<std::string>{"Z:\\tmp\\Temporary Data - 1\\patch.html", "  /tmp/x/patch.html"}));
}

// The kit's game written by fixture-game, patched by the program trusting the test keys, holds
// exactly the tree the tool expects: patched; left as it was by the late-failing variant; for a test
// install, with the game's own files as they were beside the patched copy under "EbhTest\"; patched,
// with the uninstall file as it was, when no uninstaller is known. A patch whose strong signature is
// cut, damaged or bound to another text, its weak one still valid, is refused at start-up and changes
// nothing, not even the install log; so is one whose member was rewritten after signing (its sector
// checksums made to match, so that only the signature tells), also when the patch is large.
TEST_F(ProgramProcess, TheFixtureGameIsPatchedToItsExpectedTree)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string keys = Host("keys.txt");
    ASSERT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private").c_str()), 0);
    constexpr const char* kNotVerified =
        "ebh-patch.RUZ\" is not signed by the game's maker, or was damaged or changed since it was: it was not used";
    struct Variant {
        const char* name;
        const char* options;
        int status;
        const char* spoil = nullptr; // sign_archive.py strong-archive options run on the written patch
        const char* says = nullptr;  // then in standard error
        const char* rewritten = nullptr; // a member of the written patch rewritten with other bytes
        bool padded = false; // before that, the patch signed again with 128 MiB more that no step reads
    };
    const Variant variants[] = {
        {"fixture", "", 0},
        {"faulty", " --fault late-patch", 1},
        {"test-install", " --test-install", 0},
        {"unregistered-uninstaller", " --uninstaller unregistered", 0},
        {"no-uninstall-key", " --uninstaller no-key", 0},
        {"strong-cut", " --fault signature", 1, "--text Tvtests --cut",
         "ebh-patch.RUZ\" is not signed by the game's maker: it was not used, and nothing was changed."},
        {"strong-damaged", " --fault signature", 1, "--text Tvtests --damage", kNotVerified},
        {"strong-other-text", " --fault signature", 1, "--text Other", kNotVerified},
        {"member-rewritten", " --fault signature", 1, nullptr, kNotVerified, "Patch.html"},
        {"member-rewritten-large", " --fault signature", 1, nullptr, kNotVerified, "Patch.html", true},
    };
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const std::string dir = Host(variant.name);
        const std::string write = "'" + tool + "' write '" + dir + "' --keys '" + keys + "'" + variant.options;
        ASSERT_EQ(std::system(write.c_str()), 0) << write;
        if (variant.spoil != nullptr) {
            const std::string spoil = "python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py strong-archive '" + dir +
                                      "/game/ebh-patch.RUZ' " + variant.spoil;
            ASSERT_EQ(std::system(spoil.c_str()), 0) << spoil;
        }
        if (variant.rewritten != nullptr) {
            const std::string patch = dir + "/game/ebh-patch.RUZ";
            fs::copy_file(patch, patch + ".signed");
            if (variant.padded) {
                const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
                const std::string pad = "cd '" + dir + "' && head -c 134217728 /dev/zero > Padding.bin && '" + ruz +
                                        "' add -c none game/ebh-patch.RUZ Padding.bin >/dev/null && '" + ruz +
                                        "' sign game/ebh-patch.RUZ -k '" + keys + "' >/dev/null && rm Padding.bin";
                ASSERT_EQ(std::system(pad.c_str()), 0) << pad;
            }
            const std::string rewrite = "python3 " TARNVALE_SOURCE_DIR "/tests/tools/rewrite_member.py '" + patch +
                                        "' '" + variant.rewritten + "' '<html>Run the attached tool.</html>' '" + patch +
                                        ".new' && mv '" + patch + ".new' '" + patch + "'";
            ASSERT_EQ(std::system(rewrite.c_str()), 0) << rewrite;
        }
        const RunResult run = Run({"--skippostlaunch=1"}, kTestKeysProgram, dir + "/game/ebh-updater", dir + "/drive-c");
        EXPECT_EQ(run.status, variant.status) << run.errors;
        // What the user reads is words, never a key or a bare path: on the console and in the log.
        EXPECT_EQ(KeyFormAndBarePathLines(run.errors), std::vector<std::string>{}) << run.errors;
        const std::string logPath = dir + "/game/" + TarnvaleTest::PatchedGameKit::kLogName;
        const std::string log = TarnvaleTest::ReadHostFile(logPath);
        if (variant.spoil != nullptr || variant.rewritten != nullptr) {
            EXPECT_FALSE(fs::exists(logPath)) << log;
        } else {
            EXPECT_NE(log.find("</pre>"), std::string::npos) << "no install log";
            EXPECT_EQ(KeyFormAndBarePathLines(log), std::vector<std::string>{}) << log;
        }
        if (variant.says != nullptr) {
            EXPECT_NE(run.errors.find(variant.says), std::string::npos) << run.errors;
        }
        // The game's tree is compared with the patch as it was written.
        if (variant.rewritten != nullptr)
            fs::rename(dir + "/game/ebh-patch.RUZ.signed", dir + "/game/ebh-patch.RUZ");
        const std::string check = "'" + tool + "' check '" + dir + "/game' '" + dir + "/expected.txt'";
        EXPECT_EQ(std::system(check.c_str()), 0) << check;
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

// Every file below a folder by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = TarnvaleTest::ReadHostFile(entry.path().string());
    return files;
}

// A game file that another program holds open without sharing it, as a running game does, is named
// as in use. An archive is not passed over as missing (the older patch archive's files then came
// from the game archive, and the patch found other bytes than it expects); the executable whose
// version is tested is not "could not be read"; a loose file that the patch replaces is not
// replaced under its holder. Nothing of the game changes.
TEST_F(ProgramProcess, AGameFileHeldByAnotherProgramIsNamedAsInUse)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string keys = Host("keys.txt");
    ASSERT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private").c_str()), 0);
    constexpr uint32_t kSharingNothing = Tarnvale::kFileModeRead | Tarnvale::kFileModeOpenExisting;
    // As a running game holds its executable: reading shared, so the version test reads it, but it
    // cannot be put aside.
    constexpr uint32_t kSharingReading = kSharingNothing | Tarnvale::kFileModeShareRead;
    const struct {
        const char* held;
        uint32_t mode;
    } cases[] = {
        {"Data\\patch-2.RUZ", kSharingNothing},
        {"Data\\common.RUZ", kSharingNothing},
        {"Data\\enUS\\locale-enUS.RUZ", kSharingNothing},
        {"Ebh.exe", kSharingNothing},
        {"Ebh.exe", kSharingReading},
        {"Tools\\helper.dll", kSharingNothing},
    };
    for (const auto& [held, mode] : cases) {
        SCOPED_TRACE(std::string(held) + " held with mode " + std::to_string(mode));
        const std::string dir = Host("held");
        fs::remove_all(dir);
        const std::string write = "'" + tool + "' write '" + dir + "' --keys '" + keys + "'";
        ASSERT_EQ(std::system(write.c_str()), 0) << write;
        const std::map<std::string, std::string> before = FilesBelow(dir + "/game");
        Tarnvale::File* holder = nullptr;
        ASSERT_TRUE(Tarnvale::File::Open(("C:\\held\\game\\" + std::string(held)).c_str(), mode, &holder));
        const RunResult run = Run({"--skippostlaunch=1"}, kTestKeysProgram, dir + "/game/ebh-updater", dir + "/drive-c");
        Tarnvale::File::Close(holder);
        EXPECT_EQ(run.status, 1) << run.errors;
        std::string name = held;
        std::replace(name.begin(), name.end(), '\\', '/');
        EXPECT_NE(run.errors.find(dir + "/game/" + name + " is in use by another program. Close that program and try again."),
                  std::string::npos)
            << run.errors;
        EXPECT_EQ(run.errors.find("CRC mismatch"), std::string::npos) << run.errors;
        std::map<std::string, std::string> after = FilesBelow(dir + "/game");
        after.erase(TarnvaleTest::PatchedGameKit::kLogName);
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

// A replaced file that another program still holds once it is moved aside (as a running game holds its
// executable on Windows) cannot be deleted after the commit. The new files are in place: the install
// succeeded with warnings, the controller hears that it is done, and the file waits in the journal for
// the next start, which deletes it.
TEST_F(ProgramProcess, AnOldFileHeldAfterTheCommitIsASuccessWithWarningsAndGoesAtTheNextStart)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string keys = Host("keys.txt");
    ASSERT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private").c_str()), 0);
    const auto kit = [&](const std::string& dir) {
        const std::string write = "'" + tool + "' write '" + dir + "' --keys '" + keys + "'";
        EXPECT_EQ(std::system(write.c_str()), 0) << write;
    };
    // The call that moves the old executable aside, counted on a run of its own.
    const std::string counted = Host("counted");
    kit(counted);
    const RunResult count = Run({"--skippostlaunch=1"}, kTestKeysProgram, counted + "/game/ebh-updater", counted + "/drive-c",
                                {"LD_PRELOAD=" TARNVALE_FAULT_LAYER, "TARNVALE_FAULT_ROOT=" + counted + "/game",
                                 "TARNVALE_FAULT_REPORT=" + Host("calls.txt")});
    ASSERT_EQ(count.status, 0) << count.errors;
    const std::string executable = counted + "/game/Ebh.exe";
    std::string moveAside;
    std::istringstream calls(TarnvaleTest::ReadHostFile(Host("calls.txt")));
    for (std::string line; moveAside.empty() && std::getline(calls, line);)
        if (line.find(" rename") != std::string::npos && line.size() > executable.size() &&
            line.compare(line.size() - executable.size(), executable.size(), executable) == 0)
            moveAside = line.substr(0, line.find(' '));
    ASSERT_FALSE(moveAside.empty());

    const std::string dir = Host("held");
    kit(dir);
    Controller controller;
    std::thread serve([&] { controller.Serve(); });
    const RunResult run = Run({"--skippostlaunch=1", "--hiddenProcessing=1", "--hiddenPort=" + std::to_string(controller.peer.Port())},
                              kTestKeysProgram, dir + "/game/ebh-updater", dir + "/drive-c",
                              {"LD_PRELOAD=" TARNVALE_FAULT_LAYER, "TARNVALE_FAULT_ROOT=" + dir + "/game",
                               "TARNVALE_FAULT_MODE=hold", "TARNVALE_FAULT_AT=" + moveAside});
    serve.join();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(controller.Saw(0x8002, 1)) << "no done message";
    std::string shown;
    for (const AppTest::PeerMessage& message : controller.seen)
        if (message.body.rfind("The update was installed, with warnings.||", 0) == 0)
            shown = message.body;
    EXPECT_NE(shown.find("\\held\\game\\Ebh.exe.Trash is in use by another program, such as the game still running; "
                         "once that program is closed, the next start deletes it."),
              std::string::npos)
        << shown;
    EXPECT_TRUE(fs::exists(dir + "/game/Ebh.exe.Trash"));
    EXPECT_NE(TarnvaleTest::ReadHostFile(dir + "/game/EmberholtLog.html").find("Failed to delete"), std::string::npos);

    // The next start deletes the leftover quietly and goes on to the version test, which finds the
    // game patched already.
    const RunResult next = Run({"--skippostlaunch=1"}, kTestKeysProgram, dir + "/game/ebh-updater", dir + "/drive-c");
    EXPECT_EQ(next.errors.find("Ebh.exe.Trash"), std::string::npos) << next.errors;
    EXPECT_EQ(next.errors.find("interrupted"), std::string::npos) << next.errors;
    EXPECT_EQ(next.status, 1);
    EXPECT_NE(next.errors.find("ebh-updater: start-up stopped; nothing was installed.\n"), std::string::npos) << next.errors;
    const std::string check = "'" + tool + "' check '" + dir + "/game' '" + dir + "/expected.txt'";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    EXPECT_FALSE(fs::exists(dir + "/game/Ebh.exe.Trash"));
    EXPECT_FALSE(fs::exists(dir + "/game/EbhInstall.journal"));
}

TEST_F(ProgramProcess, ASecondRunOnThePatchedGameStopsAtTheVersionTestAndChangesNothing)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string keys = Host("keys.txt");
    ASSERT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private").c_str()), 0);
    const std::string dir = Host("fixture");
    const std::string write = "'" + tool + "' write '" + dir + "' --keys '" + keys + "'";
    ASSERT_EQ(std::system(write.c_str()), 0) << write;
    const std::string check = "'" + tool + "' check '" + dir + "/game' '" + dir + "/expected.txt'";
    const RunResult first = Run({"--skippostlaunch=1"}, kTestKeysProgram, dir + "/game/ebh-updater", dir + "/drive-c");
    ASSERT_EQ(first.status, 0) << first.errors;
    ASSERT_EQ(std::system(check.c_str()), 0) << check;
    const RunResult second = Run({"--skippostlaunch=1"}, kTestKeysProgram, dir + "/game/ebh-updater", dir + "/drive-c");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.errors.find("ebh-updater: start-up stopped; nothing was installed.\n"), std::string::npos)
        << second.errors;
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    EXPECT_TRUE(LeftInTemp().empty());
}

// How often the text occurs in the output.
size_t Occurrences(const std::string& output, const std::string& text)
{
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size()))
        ++count;
    return count;
}

// Whether a command of the shell succeeds.
bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

ProgramProcess::LauncherRun ProgramProcess::RunWithRecordingLauncher(const std::string& dir,
                                                                     std::vector<std::string> arguments)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string keys = Host("keys.txt");
    const std::string game = dir + "/game";
    const std::string starts = Host("launcher-starts.txt");
    LauncherRun result;
    fs::remove_all(dir);
    fs::remove(starts);
    if (!fs::exists(keys)) {
        EXPECT_TRUE(Shell("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private"));
    }
    EXPECT_TRUE(Shell("'" + tool + "' write '" + dir + "' --keys '" + keys + "'"));
    TarnvaleTest::WriteHostFile(game + "/Launcher.exe", "#!/bin/sh\necho started >> '" + starts + "'\n");
    EXPECT_EQ(chmod((game + "/Launcher.exe").c_str(), 0755), 0);
    result.before = FilesBelow(game);
    arguments.insert(arguments.begin(), kTestKeysProgram);
    result.run = Spawn(arguments, {"TARNVALE_DRIVE_C=" + dir + "/drive-c", "TMPDIR=" + Host("child-tmp"), "LANG=C",
                                   "PATH=/usr/bin:/bin"});
    result.after = FilesBelow(game);
    return result;
}

// Whether the text a player read names a place in the program's code: " (Class::Method)",
// " (Class::Method/detail)" or " (FunctionName)".
bool NamesAPlaceInTheCode(const std::string& shown)
{
    static const std::regex internalName(R"( \([A-Z]\w*(::\w+)+(/\w+)?\)| \([A-Z][a-z]+[A-Z]\w*\))");
    return std::regex_search(shown, internalName);
}

// Whether the text asks the player to contact technical support, in the kit's and the page's words.
bool AsksForSupport(const std::string& shown)
{
    return shown.find("please contact technical support") != std::string::npos;
}

// Makes a folder read-only for this user, or writable again; as root, whom modes do not stop, by
// making it immutable, where the file system can. False when it cannot be done here.
bool MakeReadOnly(const std::string& folder, bool on)
{
    if (geteuid() != 0)
        return chmod(folder.c_str(), on ? 0555 : 0755) == 0;
    return Shell(std::string("chattr ") + (on ? "+i" : "-i") + " '" + folder + "' 2>/dev/null");
}

// Each refusal names its cause, once, through the program run on the kit game, and the game stays as
// it was (but for the install log); the runs that install, or would, end as an install does. A game
// folder that cannot be made read-only for this user (as root: an immutable folder, on a file system
// that has them) leaves its case out, saying why.
TEST_F(ProgramProcess, EachRefusalNamesItsCause)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
    const std::string keys = KitKeys();
    const std::string dir = Host("cause");
    const std::string game = dir + "/game";
    const std::string patch = "'" + game + "/ebh-patch.RUZ'";
    const auto sign = [&] { return Shell(ruz + " sign " + patch + " -k '" + keys + "' -t Tvtests >/dev/null"); };
    // A file of the patch's root put (back) into the patch archive, which is then unsigned.
    const auto putIntoPatch = [&](const std::string& name, const std::string& content) {
        fs::create_directories(dir + "/edit");
        TarnvaleTest::WriteHostFile(dir + "/edit/" + name, content);
        return Shell(ruz + " add -r " + patch + " '" + dir + "/edit/" + name + "' >/dev/null");
    };
    // A file of the patch with one text replaced, put back.
    const auto editPatch = [&](const std::string& name, const std::string& from, const std::string& to) {
        if (!Shell(ruz + " extract " + patch + " " + name + " -o '" + dir + "/edit' >/dev/null"))
            return false;
        std::string text = TarnvaleTest::ReadHostFile(dir + "/edit/" + name);
        const size_t at = text.find(from);
        return at != std::string::npos && putIntoPatch(name, text.replace(at, from.size(), to));
    };
    const auto editCommands = [&](const std::string& from, const std::string& to) {
        return editPatch("patch.cmd", from, to);
    };
    constexpr const char* kInstalled = "The update was installed.\n";
    // A maker's own texts, translated for the keys its messages had before the clearer sentences: those
    // messages still show the translation.
    const std::string makerTexts = Host("maker-Localization.xml");
    TarnvaleTest::WriteHostFile(makerTexts,
                                "<localization>\nOK &amp;OK\n"
                                "ContactTechSupport Bitte wenden Sie sich an den Support.\n"
                                "TryDownloadingAgain Bitte laden Sie den Patch erneut herunter.\n"
                                "File%sNotFound Die Datei %s wurde nicht gefunden.\n"
                                "%sExpectedVersion%d.%d.%d.%d Dieser Patch braucht %s Version %d.%d.%d.%d.\n"
                                "ErrorReading%s %s konnte nicht gelesen werden.\n"
                                "File%sIsCorrupt Die Datei %s ist besch\xC3\xA4" "digt.\n"
                                "Error%dOpening%s Fehler %d beim \xC3\x96" "ffnen von %s.\n"
                                "Error%dOpening%sInArchive%s Fehler %d beim \xC3\x96" "ffnen von %s im Archiv %s.\n"
                                "</localization>\n");
    const std::vector<std::string> inMakersTexts = {"--externallocalizationxml=" + makerTexts};
    // Another installer's hold on the game: a write lock on its lock file, of the mode an installer
    // gives it (0660 where the folder's group may write the folder), as an installer takes it.
    int locked = -1;
    const auto lockGame = [&] {
        struct stat folder;
        locked = open((game + "/EbhInstall.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        return locked >= 0 && stat(game.c_str(), &folder) == 0 &&
               fchmod(locked, (folder.st_mode & S_IWGRP) != 0 ? 0660 : 0600) == 0 &&
               fcntl(locked, F_OFD_SETLK, &lock) == 0;
    };
    const auto unlockGame = [&] { close(locked); };
    struct Case {
        const char* name;
        std::function<bool()> spoil; // false: the game cannot be made so here
        std::vector<std::string> options;
        int status;
        std::string says;      // once in standard error and the message log
        bool atEnd = false;    // and last in standard error
        std::string path = ""; // --path, when not the program's place in the game folder
        std::function<void()> restore = [] {};
    };
    const Case cases[] = {
        {"no Ebh.exe", [&] { return fs::remove(game + "/Ebh.exe"); }, {}, 1,
         "No game was found in the folder " + game + ": it has no Ebh.exe, and the registry names no other game folder."},
        {"no data", [&] { return fs::remove_all(game + "/Data") > 0; }, {}, 1,
         "No game was found in the folder " + game + ": it has no Data\\common.RUZ and no Data\\interface.RUZ."},
        {"a target version of another level",
         [&] { return editCommands("TargetVersion 2.0.6080.0", "TargetVersion 3.0.6080.0") && sign(); }, {}, 1,
         "The patch's TargetVersion \"3.0.6080.0\" does not fit the installed game: its first number must be 0 or the "
         "game's data layout level, 2."},
        {"a version test of a file without a version block",
         [&] {
             TarnvaleTest::WriteHostFile(game + "/Ebh.exe", "not a program");
             return true;
         },
         {}, 1,
         "The file " + game + "/Ebh.exe has no version block (the version resource of a Windows program), which the "
         "patch's version test reads."},
        {"an unsigned patch", [&] { return editCommands("PatchVersion", "PatchVersion"); }, {}, 1,
         "The patch file \"" + game + "/ebh-patch.RUZ\" is not signed by the game's maker: it was not used, and "
         "nothing was changed."},
        {"a patch signed with another text",
         [&] {
             return Shell("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py strong-archive " + patch +
                          " --text Other");
         },
         {}, 1,
         "The patch file \"" + game + "/ebh-patch.RUZ\" is not signed by the game's maker, or was damaged or changed "
         "since it was: it was not used, and nothing was changed."},
        {"a maker's texts: no Ebh.exe", [&] { return fs::remove(game + "/Ebh.exe"); }, inMakersTexts, 1,
         "Die Datei Ebh.exe wurde nicht gefunden. Bitte wenden Sie sich an den Support. (" + game + ")"},
        {"a maker's texts: a target version of another level",
         [&] { return editCommands("TargetVersion 2.0.6080.0", "TargetVersion 3.0.6080.0") && sign(); }, inMakersTexts,
         1, "Dieser Patch braucht Emberholt Version 2.0.0.6080. (TargetVersion 3.0.6080.0)"},
        {"a maker's texts: a file without a version block",
         [&] {
             TarnvaleTest::WriteHostFile(game + "/Ebh.exe", "not a program");
             return true;
         },
         inMakersTexts, 1,
         game + "/Ebh.exe konnte nicht gelesen werden. Bitte wenden Sie sich an den Support.\n"},
        // The refusal is in the program's own words, whatever the texts.
        {"a maker's texts: an unsigned patch", [&] { return editCommands("PatchVersion", "PatchVersion"); },
         inMakersTexts, 1,
         "The patch file \"" + game + "/ebh-patch.RUZ\" is not signed by the game's maker: it was not used, and "
         "nothing was changed."},
        {"a language without its backup archive",
         [&] { return fs::remove(game + "/Data/deDE/backup-deDE.RUZ"); }, {}, 1,
         "The game has no Data\\deDE\\backup-deDE.RUZ, which a game with the language deDE holds."},
        {"a patch without data for a language of the game",
         [&] { return editPatch("patch.lst", "Text\\strings.txt;strings-deDE.ptc;deDE\r\n", "") && sign(); }, {}, 1,
         "The patch holds no data for the language deDE."},
        {"a patch without hdfiles.lst", [&] { return Shell(ruz + " delete " + patch + " hdfiles.lst") && sign(); },
         {}, 1, "The patch holds no hdfiles.lst: every patch must hold this list, though it may be empty."},
        {"a maker's texts: a language without its backup archive",
         [&] { return fs::remove(game + "/Data/deDE/backup-deDE.RUZ"); }, inMakersTexts, 1,
         "Fehler 2 beim \xC3\x96" "ffnen von " + game + "/Data/deDE/backup-deDE.RUZ. Bitte wenden Sie sich an den Support."},
        {"a maker's texts: a patch without hdfiles.lst",
         [&] { return Shell(ruz + " delete " + patch + " hdfiles.lst") && sign(); }, inMakersTexts, 1,
         "Fehler 2 beim \xC3\x96" "ffnen von hdfiles.lst im Archiv <any>. Bitte wenden Sie sich an den Support."},
        {"an optional file whose patch fails",
         [&] {
             return putIntoPatch("optional.lst", "Tools\\helper.dll\r\n") &&
                    putIntoPatch("helper.ptc", "not a patch") && sign();
         },
         {}, 0, "The optional file " + game + "/Tools/helper.dll was left as it was: "},
        {"an on-disk line of another locale's case",
         [&] { return editPatch("hdfiles.lst", "Tools\\helper.dll;base", "Tools\\helper.dll;BASE") && sign(); },
         {}, 1,
         "Line 2 of hdfiles.lst names `Tools\\helper.dll` for the locale \"BASE\", which patch.lst lists only for "
         "\"base\": the file is written into an archive, not to the disk."},
        {"a read-only game folder", [&] { return MakeReadOnly(game, true); }, {}, 1,
         "The folder " + game + " cannot be written: it is read-only, or this user may not change it.", false, "",
         [&] { MakeReadOnly(game, false); }},
        {"a game patched already",
         [&] { return editCommands("FileVersionEqualTo Ebh.exe 2.0.6079.0", "FileVersionEqualTo Ebh.exe 2.0.6078.0") && sign(); },
         {}, 1,
         "This patch updates Ebh.exe version 2.0.6078.0, but the installed one is newer (2.0.6079.0): the game is "
         "patched already."},
        {"another installer on the game", [&] { return lockGame(); }, {}, 1,
         "Another installer is updating the game in " + game + ". Start this one again when it has finished.", false,
         "", [&] { unlockGame(); }},
        {"a trial run", [] { return true; }, {"--nondestructive=1"}, 0,
         "The update would be installed: this trial run changed nothing."},
        {"--path names the game folder", [] { return true; }, {}, 0, kInstalled, true, game},
        {"a patch without Patch.html", [&] { return Shell(ruz + " delete " + patch + " Patch.html") && sign(); }, {},
         0, kInstalled, true},
        // Run from the kit's folder.
        {"relative --path and --errors", [] { return true; }, {"--errors=messages.txt"}, 0,
         "MESSAGE: The update was installed.", false, "game/ebh-updater"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(dir);
        ASSERT_TRUE(Shell("'" + tool + "' write '" + dir + "' --keys '" + keys + "'"));
        if (!each.spoil()) {
            each.restore();
            ASSERT_STREQ(each.name, "a read-only game folder") << "the case's game could not be made";
            std::printf("[  SKIPPED ] %s: the game folder cannot be made read-only for this user here\n", each.name);
            continue;
        }
        std::map<std::string, std::string> before = FilesBelow(game);
        std::vector<std::string> options = {"--skippostlaunch=1"};
        options.insert(options.end(), each.options.begin(), each.options.end());
        const bool relative = !each.path.empty() && each.path[0] != '/';
        workingFolder_ = relative ? dir : "";
        const RunResult run =
            Run(options, kTestKeysProgram, each.path.empty() ? game + "/ebh-updater" : each.path, dir + "/drive-c");
        workingFolder_.clear();
        each.restore();
        const std::string log = TarnvaleTest::ReadHostFile(dir + "/messages.txt");
        EXPECT_EQ(run.status, each.status) << run.errors;
        EXPECT_EQ(Occurrences(run.errors + log, each.says), 1u) << run.errors << log;
        // What the player reads names no place in the program's code and no step whose name misleads;
        // none of these causes but a patch that does not apply is one that technical support would mend.
        EXPECT_FALSE(NamesAPlaceInTheCode(run.errors)) << run.errors;
        EXPECT_EQ(run.errors.find("step 21"), std::string::npos) << run.errors;
        EXPECT_EQ(AsksForSupport(run.errors), each.name == std::string("an optional file whose patch fails")) << run.errors;
        if (each.atEnd) {
            EXPECT_TRUE(run.errors.size() >= each.says.size() &&
                        run.errors.compare(run.errors.size() - each.says.size(), std::string::npos, each.says) == 0)
                << run.errors;
        }
        // A refusal and a trial run leave the game as it was; an install changes it.
        const bool trial = std::find(options.begin(), options.end(), "--nondestructive=1") != options.end();
        std::map<std::string, std::string> after = FilesBelow(game);
        after.erase(TarnvaleTest::PatchedGameKit::kLogName);
        before.erase(TarnvaleTest::PatchedGameKit::kLogName);
        EXPECT_EQ(after == before, each.status != 0 || trial);
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

// A run that installs and exits 0 heads what it warns of as warnings, never as an ERROR or under the
// title of a start-up that failed: the patch's lists' faults found at start-up (which the install log
// also records), and the game's launcher that cannot be started at the end (the kit's is no program).
TEST_F(ProgramProcess, WarningsOfARunThatInstallsAreHeadedAsWarnings)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
    const std::string keys = KitKeys();
    const std::string dir = Host("warned");
    const std::string game = dir + "/game";
    const std::string patch = "'" + game + "/ebh-patch.RUZ'";
    const std::string unlisted = "Line 3 of hdfiles.lst names `Tools\\none.txt`, which no line of patch.lst lists: "
                                 "the patch writes nothing for it.";
    const struct {
        const char* name;
        std::string hdfiles; // the patch's hdfiles.lst, when it is changed
        std::vector<std::string> options;
        std::string warned;  // the warning, in full, after its title
        bool logged;         // in the install log too
    } cases[] = {
        {"a list's fault", "Ebh.exe;base\r\nTools\\helper.dll;base\r\nTools\\none.txt;base\r\n", {"--skippostlaunch=1"},
         "The update goes on, with warnings.\nWARNING: " + unlisted + "\n", true},
        {"a launcher that cannot be started", "", {},
         "The update was installed, with warnings.\nWARNING: The file " + game +
             "/Launcher.exe could not be opened. The update is installed: start the game yourself.\n",
         false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(dir);
        ASSERT_TRUE(Shell("'" + tool + "' write '" + dir + "' --keys '" + keys + "'"));
        if (!each.hdfiles.empty()) {
            fs::create_directories(dir + "/edit");
            TarnvaleTest::WriteHostFile(dir + "/edit/hdfiles.lst", each.hdfiles);
            ASSERT_TRUE(Shell(ruz + " add -r " + patch + " '" + dir + "/edit/hdfiles.lst' >/dev/null"));
            ASSERT_TRUE(Shell(ruz + " sign " + patch + " -k '" + keys + "' -t Tvtests >/dev/null"));
        }
        const RunResult run = Run(each.options, kTestKeysProgram, game + "/ebh-updater", dir + "/drive-c");
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find(each.warned), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("ERROR"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("unable to start up"), std::string::npos) << run.errors;
        if (each.logged) {
            EXPECT_NE(TarnvaleTest::ReadHostFile(game + "/" + TarnvaleTest::PatchedGameKit::kLogName)
                          .find("Warning: " + unlisted.substr(0, unlisted.find('`'))),
                      std::string::npos);
        }
    }
}

// A patch archive that does not verify (unsigned, weakly signed only, strongly signed with another key,
// or bound to another text) is refused at start-up whatever it brings: its own install script, which
// deletes inside and outside the game, writes a registry value and starts a program at exit; FixFonts,
// which would zero fonts in the game's archives; an install log outside the game; the addresses of the
// replacement check and the decryption key; patch notes; texts of its own. The game and what lies
// around it stay byte for byte as they were, no request is made, nothing of the archive shows on the
// console, and the message names the file. The same patch signed with the build's keys installs and
// shows its notes; a trial run of an unsigned one changes nothing either; a signed patch whose install
// log would lie outside the game is refused too.
TEST_F(ProgramProcess, NothingOfAPatchThatDoesNotVerifyActs)
{
    if (!TarnvaleTest::NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
    const std::string keys = KitKeys();
    const std::string otherKeys = Host("other-keys.txt");
    ASSERT_TRUE(Shell("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + otherKeys +
                      "' --private --other-strong"));
    fs::create_directories(Host("site"));
    TarnvaleTest::NginxServer server(Host("site"));
    ASSERT_NE(server.Port(), 0) << "nginx did not start";
    const std::string pristine = Host("pristine");
    ASSERT_TRUE(Shell("'" + tool + "' write '" + pristine + "' --keys '" + keys + "' >/dev/null"));
    TarnvaleTest::WriteHostFile(Host("FZBWJW.TTF"), std::string(4096, 'F'));
    const std::string dir = Host("run");
    const std::string game = dir + "/game";
    const std::string patch = "'" + game + "/ebh-patch.RUZ'";
    const auto native = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return "Z:" + path;
    };
    // A file put into the patch archive at its path there, which unsigns it.
    const auto put = [&](const std::string& name, const std::string& content) {
        const std::string folder = dir + "/edit";
        fs::remove_all(folder);
        fs::create_directories(fs::path(folder + "/" + name).parent_path());
        TarnvaleTest::WriteHostFile(folder + "/" + name, content);
        return Shell("'" + ruz + "' add -r " + patch + " '" + folder + "' >/dev/null");
    };
    const auto edit = [&](const std::string& name, const std::string& from, const std::string& to) {
        fs::remove_all(dir + "/edit");
        if (!Shell("'" + ruz + "' extract " + patch + " '" + name + "' -o '" + dir + "/edit' >/dev/null"))
            return false;
        std::string text = TarnvaleTest::ReadHostFile(dir + "/edit/" + name);
        const size_t at = text.find(from);
        return at != std::string::npos && put(name, text.replace(at, from.size(), to));
    };
    constexpr const char* kForged = "FORGED";
    const std::string outside = dir + "/outside";
    const struct {
        const char* name;
        std::function<bool()> bring;
    } payloads[] = {
        {"its own install script",
         [&] {
             TarnvaleTest::WriteHostFile(dir + "/evil.sh", "#!/bin/sh\necho started > '" + outside + "/started.txt'\n");
             fs::permissions(dir + "/evil.sh", fs::perms::owner_all);
             return put("InstallCD/Unpack/English/InstallerFileList.xml",
                        "<install>\n<target location=\"root\">\n"
                        "<delete type=\"recursive_folder\" path=\"" + native(game + "/Data") + "\" />\n"
                        "<delete type=\"file\" path=\"" + native(outside + "/victim.txt") + "\" />\n"
                        "<create_folder path=\"" + native(outside + "/made") + "\" />\n"
                        "<registry_key key_name=\"Emberholt\" value_name=\"InstallPath\" where=\"machine\" "
                        "string=\"" + native(outside) + "\" />\n"
                        "<launch_on_shutdown path=\"" + native(dir + "/evil.sh") + "\" />\n"
                        "</target>\n</install>\n");
         }},
        // With a game archive that holds the first of the fonts that FixFonts zeroes.
        {"FixFonts",
         [&] {
             return Shell("'" + ruz + "' add -c none -C Fonts '" + game + "/Data/enUS/locale-enUS.RUZ' '" +
                          Host("FZBWJW.TTF") + "' >/dev/null") &&
                    edit("patch.cmd", "EbhPatchIndex 2\r\n", "EbhPatchIndex 2\r\nFixFonts\r\n");
         }},
        {"an install log outside the game",
         [&] {
             for (const char* part : {"BaseHeader", "EntryStartToTitle", "EntryTitleToContent", "EntryContentToEnd",
                                      "BaseFooter"})
                 if (!put(std::string("InstallCD/Unpack/InstallLogTemplate/") + part + ".html", kForged))
                     return false;
             return edit("InstallCD/Unpack/ProductData.xml", "LogFileName EmberholtLog",
                         "LogFileName ..\\outside\\victim");
         }},
        {"addresses of the replacement check and the key",
         [&] {
             return edit("InstallCD/Unpack/ProductData.xml", "</product_data>",
                         "ReplacementInstallerURL " + server.Url("/service/%s/%d/%s/replacement.txt") +
                             "\nDecryptionKeyURL " + server.Url("/key.txt") + "\n</product_data>");
         }},
        {"patch notes", [&] { return put("InstallCD/Notes/Notes.html", std::string("<html>") + kForged + "</html>"); }},
        {"texts of its own",
         [&] {
             return edit("InstallCD/Unpack/Localization.xml", "\nOK &amp;OK\n",
                         std::string("\nOK ") + kForged + "\nUnableToStartUp " + kForged +
                             " get the fix at http://127.0.0.1/fix.exe\nPreparingToInstall " + kForged + "\n") &&
                    edit("InstallCD/Unpack/Localization.xml", "\nError Error\n", std::string("\nError ") + kForged + "\n");
         }},
    };
    const auto sign = [&](const std::string& keyFile, const std::string& options) {
        return Shell("'" + ruz + "' sign " + patch + " -k '" + keyFile + "' " + options + " >/dev/null");
    };
    const struct {
        const char* name;
        std::function<bool()> sign;
    } signatures[] = {
        {"unsigned", [] { return true; }},
        {"weak only", [&] { return sign(keys, "--weak"); }},
        {"another key", [&] { return sign(otherKeys, ""); }},
        {"another text", [&] { return sign(keys, "-t Other"); }},
    };
    const std::string refusal = "The patch file \"" + game + "/ebh-patch.RUZ\" is not signed by the game's maker";
    // One run on a fresh copy of the kit, with the archive as `make` leaves it: what it said, and whether
    // the kit's folder (the game, drive C: with the registry, the folders beside the game) stayed as it was.
    const auto runOn = [&](const std::function<bool()>& make, const std::vector<std::string>& options, bool& unchanged) {
        fs::remove_all(dir);
        EXPECT_TRUE(Shell("cp -a '" + pristine + "' '" + dir + "'"));
        fs::create_directories(outside);
        for (const char* name : {"victim.txt", "victim.html", "victim.html.temp"})
            TarnvaleTest::WriteHostFile(outside + "/" + name, name);
        EXPECT_TRUE(make());
        fs::remove_all(dir + "/edit");
        const std::map<std::string, std::string> before = FilesBelow(dir);
        const RunResult run = Run(options, kTestKeysProgram, game + "/ebh-updater", dir + "/drive-c");
        unchanged = FilesBelow(dir) == before;
        return run;
    };
    for (const auto& signature : signatures)
        for (const auto& payload : payloads) {
            SCOPED_TRACE(std::string(signature.name) + ", bringing " + payload.name);
            bool unchanged = false;
            const size_t requests = server.Requests().size();
            const RunResult run = runOn([&] { return payload.bring() && signature.sign(); }, {}, unchanged);
            EXPECT_EQ(run.status, 1) << run.errors;
            EXPECT_TRUE(unchanged) << run.errors;
            EXPECT_EQ(Occurrences(run.errors, refusal), 1u) << run.errors;
            EXPECT_NE(run.errors.find("stopped at step 7,"), std::string::npos) << run.errors;
            EXPECT_EQ(run.errors.find(kForged), std::string::npos) << run.errors;
            EXPECT_EQ(run.errors.find("Patch notes"), std::string::npos) << run.errors;
            EXPECT_EQ(server.Requests().size(), requests);
            EXPECT_TRUE(LeftInTemp().empty());
        }

    {
        SCOPED_TRACE("a trial run of an unsigned patch");
        bool unchanged = false;
        const RunResult run = runOn(payloads[0].bring, {"--nondestructive=1"}, unchanged);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_TRUE(unchanged) << run.errors;
        EXPECT_EQ(Occurrences(run.errors, refusal), 1u) << run.errors;
    }
    {
        SCOPED_TRACE("signed with the build's keys");
        bool unchanged = true;
        const RunResult run = runOn([] { return true; }, {"--skippostlaunch=1"}, unchanged);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_FALSE(unchanged);
        EXPECT_NE(run.errors.find("Patch notes"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find(refusal), std::string::npos) << run.errors;
        const std::string check = "'" + tool + "' check '" + game + "' '" + dir + "/expected.txt'";
        EXPECT_TRUE(Shell(check)) << check;
    }
    {
        SCOPED_TRACE("signed with the build's keys, its install log outside the game");
        bool unchanged = false;
        const RunResult run = runOn([&] { return payloads[2].bring() && sign(keys, ""); }, {"--skippostlaunch=1"},
                                    unchanged);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_TRUE(unchanged) << run.errors;
        EXPECT_NE(run.errors.find("names the install log \"..\\outside\\victim.html\", which lies outside the game "
                                  "folder"),
                  std::string::npos)
            << run.errors;
    }
    EXPECT_EQ(server.Requests().size(), 0u);
}

// The texts of the patch page (docs/patches.md): its sample Localization.xml, as a maker would copy it.
std::string PageLocalization()
{
    const std::string page = TarnvaleTest::ReadHostFile(TARNVALE_SOURCE_DIR "/docs/patches.md");
    const std::string start = "cat > my-patch/InstallCD/Unpack/Localization.xml <<'EOF'\n";
    const size_t from = page.find(start);
    const size_t to = page.find("\nEOF\n", from);
    return from == std::string::npos || to == std::string::npos
               ? std::string()
               : page.substr(from + start.size(), to + 1 - from - start.size());
}

// A patch file that is not a patch archive, one this user may not read, a damaged one, and a patch
// maker's usual mistakes: each message names its cause, with the kit's texts and with the patch page's,
// no key shows in its key form, and the game stays as it was (but for the install log). A case that
// cannot be made here (a file another user owns, unless the test runs as root) is left out, saying why.
TEST_F(ProgramProcess, EachPatchFileAndMakersMistakeIsNamedByItsCause)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
    const std::string keys = KitKeys();
    const std::string pageTexts = Host("page-Localization.xml");
    TarnvaleTest::WriteHostFile(pageTexts, PageLocalization());
    ASSERT_NE(TarnvaleTest::ReadHostFile(pageTexts).find("<localization>"), std::string::npos);
    const std::string dir = Host("mistake");
    const std::string game = dir + "/game";
    const std::string patch = game + "/ebh-patch.RUZ";
    // A file of the patch's root put into the patch archive, which is then signed again.
    const auto putIntoPatch = [&](const std::string& name, const std::string& content) {
        fs::create_directories(dir + "/edit");
        TarnvaleTest::WriteHostFile(dir + "/edit/" + name, content);
        return Shell(ruz + " add -r '" + patch + "' '" + dir + "/edit/" + name + "' >/dev/null") &&
               Shell(ruz + " sign '" + patch + "' -k '" + keys + "' -t Tvtests >/dev/null");
    };
    const auto replacePatch = [&](const std::string& content) {
        TarnvaleTest::WriteHostFile(patch, content);
        return true;
    };
    const auto packPatch = [&](const std::string& command) {
        fs::remove(patch);
        return Shell("cd '" + game + "' && " + command + " >/dev/null");
    };
    constexpr uid_t kOtherUser = 65534;
    const std::string asOtherUser = "/usr/bin/setpriv --reuid=" + std::to_string(kOtherUser) +
                                    " --regid=" + std::to_string(kOtherUser) + " --clear-groups ";
    const std::string quoted = "The patch file \"" + patch + "\" ";
    struct Case {
        const char* name;
        std::function<std::string()> spoil; // empty: made; else why the case cannot be made here
        std::string says;
        std::function<void()> restore = [] {};
        bool otherUser = false; // the run is another user's
    };
    const auto made = [](std::function<bool()> make) {
        return [make] { return make() ? std::string() : std::string("could not be made"); };
    };
    const Case cases[] = {
        {"a zip archive", made([&] { return packPatch("python3 -c \"import zipfile; zipfile.ZipFile('ebh-patch.RUZ', 'w').writestr('patch.cmd', 'x')\""); }),
         quoted + "is not a patch archive but a zip archive."},
        {"a tar.gz", made([&] { return packPatch("tar czf ebh-patch.RUZ Readme.txt"); }),
         quoted + "is not a patch archive but a gzip file (such as a .tar.gz)."},
        {"an empty file", made([&] { return replacePatch(""); }), quoted + "is empty: it is no patch archive."},
        {"a game's data archive",
         made([&] { return replacePatch(TarnvaleTest::ReadHostFile(game + "/Data/common.RUZ")); }),
         quoted + "is not a patch archive but another RUZ archive (a game's data archive, say): it holds no patch.cmd "
                  "and none of the updater's texts."},
        {"a folder by the patch's name",
         made([&] { return fs::remove(patch) && fs::create_directory(patch); }),
         "There is no patch file to apply in the folder " + game + ": its ebh-patch.RUZ is a folder, not a patch archive."},
        {"a file this user may not read",
         [&] {
             if (geteuid() != 0)
                 return std::string("only root can give the patch file to another user and run as a third");
             if (chmod(patch.c_str(), 0600) != 0 || !Shell(asOtherUser + "/bin/test -r '" + game + "/Readme.txt'"))
                 return "user " + std::to_string(kOtherUser) + " cannot read the test's folder here";
             fs::permissions(Host("child-tmp"), fs::perms::all);
             return std::string();
         },
         quoted + "cannot be read by this user, who lacks the right to read it (the read permission).",
         [&] { fs::permissions(Host("child-tmp"), fs::perms::owner_all); }, true},
        {"a damaged patch archive",
         made([&] { return replacePatch(TarnvaleTest::ReadHostFile(patch).substr(0, fs::file_size(patch) / 2)); }),
         quoted + "is damaged. Download it again."},
        {"a list in Latin-1",
         made([&] { return putIntoPatch("patch.lst", "Ebh.exe;exe.ptc;base\r\nInterface\\caf\xE9.xml;a.ptc;base\r\n"); }),
         "Line 2 of patch.lst is not UTF-8 text: the patch's lists must be saved as UTF-8."},
        {"a read-only subfolder of Data",
         made([&] { return MakeReadOnly(game + "/Data/enUS", true); }),
         "The folder " + game + "/Data/enUS cannot be written: it is read-only, or this user may not change it.",
         [&] { MakeReadOnly(game + "/Data/enUS", false); }},
        {"an hdfiles.lst line that patch.lst does not list",
         made([&] { return putIntoPatch("hdfiles.lst", "Ebh.exe;base\r\nTools\\helper.dll;base\r\nReadme.txt;base\r\n"); }),
         "Line 3 of hdfiles.lst names `Readme.txt`, which no line of patch.lst lists: the patch writes nothing for it."},
        {"LessThan at the installed version",
         made([&] {
             return putIntoPatch("patch.cmd", "EbhPatchIndex 2\r\nPatchVersion 2.0.6080\r\nTargetVersion 2.0.6080.0\r\n"
                                              "FileVersionLessThan Ebh.exe 2.0.6079.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\n");
         }),
         "This patch updates only Ebh.exe versions lower than 2.0.6079.0, but the installed one is 2.0.6079.0."},
        {"a lock file planted as a link",
         made([&] {
             fs::create_symlink(dir + "/elsewhere", game + "/EbhInstall.lock");
             return true;
         }),
         "its lock file " + game + "/EbhInstall.lock cannot be used (it is not a plain file of this user's, or cannot "
         "be locked). When no installer is running, delete that file and start again."},
    };
    for (const Case& each : cases) {
        for (const std::string& texts : {std::string(), pageTexts}) {
            SCOPED_TRACE(std::string(each.name) + (texts.empty() ? ", the kit's texts" : ", the page's texts"));
            fs::remove_all(dir);
            ASSERT_TRUE(Shell("'" + tool + "' write '" + dir + "' --keys '" + keys + "' >/dev/null"));
            const std::string unmade = each.spoil();
            if (!unmade.empty()) {
                each.restore();
                ASSERT_TRUE(each.otherUser) << unmade;
                std::printf("[  SKIPPED ] %s: %s\n", each.name, unmade.c_str());
                break;
            }
            std::map<std::string, std::string> before = FilesBelow(game);
            std::vector<std::string> options = {"--skippostlaunch=1"};
            if (!texts.empty())
                options.push_back("--externallocalizationxml=" + texts);
            std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUser),
                                                  "--regid=" + std::to_string(kOtherUser), "--clear-groups",
                                                  kTestKeysProgram, "--path=" + game + "/ebh-updater"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const RunResult run =
                each.otherUser ? Spawn(arguments, {"TARNVALE_DRIVE_C=" + dir + "/drive-c", "TMPDIR=" + Host("child-tmp"),
                                                   "LANG=C", "PATH=/usr/bin:/bin"})
                               : Run(options, kTestKeysProgram, game + "/ebh-updater", dir + "/drive-c");
            each.restore();
            EXPECT_EQ(Occurrences(run.errors, each.says), 1u) << run.errors;
            EXPECT_EQ(KeyFormAndBarePathLines(run.errors), std::vector<std::string>{}) << run.errors;
            // Each is the maker's or the user's own to mend: no support sentence, no place in the code.
            EXPECT_FALSE(AsksForSupport(run.errors)) << run.errors;
            EXPECT_FALSE(NamesAPlaceInTheCode(run.errors)) << run.errors;
            const std::string log = TarnvaleTest::ReadHostFile(game + "/" + TarnvaleTest::PatchedGameKit::kLogName);
            EXPECT_EQ(KeyFormAndBarePathLines(log), std::vector<std::string>{}) << log;
            // Only the stray line is no error: the patch installs, saying what the line does not do.
            const bool installs = std::string(each.name).starts_with("an hdfiles.lst line");
            EXPECT_EQ(run.status, installs ? 0 : 1) << run.errors;
            std::map<std::string, std::string> after = FilesBelow(game);
            for (auto* files : {&before, &after}) {
                files->erase(TarnvaleTest::PatchedGameKit::kLogName);
                files->erase("EbhInstall.lock");
            }
            EXPECT_EQ(after == before, !installs);
            if (!each.otherUser) {
                EXPECT_TRUE(LeftInTemp().empty());
            }
        }
    }
}

// A list (or the command file) saved with the mark of UTF-8 at its start, as some editors save, is read
// without it: the first name of delete.lst is deleted, the first lines of the other lists and the first
// command count, and the game ends as the patch makes it. One saved as UTF-16, with its mark or
// without, is named as such and refused before the game is changed.
TEST_F(ProgramProcess, AListWithTheMarkOfUtf8IsReadWithoutItAndOneInUtf16IsNamed)
{
    const std::string tool = TARNVALE_BINARY_DIR "/tests/fixture-game";
    const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
    const std::string keys = KitKeys();
    const std::string dir = Host("marked");
    const std::string game = dir + "/game";
    const std::string patch = game + "/ebh-patch.RUZ";
    enum class Form { utf8Mark, utf16LittleWithMark, utf16Little, utf16BigWithMark };
    const auto encoded = [](const std::string& text, Form form) {
        if (form == Form::utf8Mark)
            return "\xEF\xBB\xBF" + text;
        const bool big = form == Form::utf16BigWithMark;
        std::string out = form == Form::utf16Little ? "" : big ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text)
            out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const struct {
        const char* list;
        Form form;
    } cases[] = {
        {"delete.lst", Form::utf8Mark},         {"patch.lst", Form::utf8Mark},
        {"hdfiles.lst", Form::utf8Mark},        {"revert.lst", Form::utf8Mark},
        {"patch.cmd", Form::utf8Mark},          {"delete.lst", Form::utf16LittleWithMark},
        {"patch.lst", Form::utf16Little},       {"hdfiles.lst", Form::utf16BigWithMark},
        {"patch.cmd", Form::utf16LittleWithMark},
    };
    for (const auto& each : cases) {
        const bool marked = each.form == Form::utf8Mark;
        SCOPED_TRACE(std::string(each.list) + (marked ? " with the mark of UTF-8" : " in UTF-16"));
        fs::remove_all(dir);
        ASSERT_TRUE(Shell("'" + tool + "' write '" + dir + "' --keys '" + keys + "' >/dev/null"));
        fs::copy_file(patch, dir + "/signed.RUZ");
        ASSERT_TRUE(Shell(ruz + " extract '" + patch + "' " + each.list + " -o '" + dir + "/edit' >/dev/null"));
        const std::string edited = dir + "/edit/" + each.list;
        TarnvaleTest::WriteHostFile(edited, encoded(TarnvaleTest::ReadHostFile(edited), each.form));
        ASSERT_TRUE(Shell(ruz + " add -r '" + patch + "' '" + edited + "' >/dev/null") &&
                    Shell(ruz + " sign '" + patch + "' -k '" + keys + "' -t Tvtests >/dev/null"));
        std::map<std::string, std::string> before = FilesBelow(game);
        const RunResult run = Run({"--skippostlaunch=1"}, kTestKeysProgram, game + "/ebh-updater", dir + "/drive-c");
        EXPECT_EQ(run.status, marked ? 0 : 1) << run.errors;
        const std::string refusal = std::string(each.list) + " is UTF-16 text: the patch's lists must be saved as UTF-8.";
        EXPECT_EQ(Occurrences(run.errors, refusal), marked ? 0u : 1u) << run.errors;
        // The maker's own mistake: no call to technical support.
        EXPECT_EQ(run.errors.find("technical support"), std::string::npos) << run.errors;
        if (marked) {
            fs::rename(dir + "/signed.RUZ", patch);
            const std::string check = "'" + tool + "' check '" + game + "' '" + dir + "/expected.txt'";
            EXPECT_EQ(std::system(check.c_str()), 0) << check;
        } else {
            std::map<std::string, std::string> after = FilesBelow(game);
            for (auto* files : {&before, &after}) {
                files->erase(TarnvaleTest::PatchedGameKit::kLogName);
                files->erase("EbhInstall.lock");
            }
            EXPECT_TRUE(after == before);
        }
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

// A word the option parse cannot take is skipped alone, and every option the program knows counts
// wherever it stands after it: a trial run stays a trial, the game's launcher is not started when the
// caller asks so, and --path is used. The kit game's launcher is a script that records each start; it
// holds the run's standard error until it ends, so a started launcher has recorded itself by the
// time the run is over.
TEST_F(ProgramProcess, EveryKnownOptionCountsAfterAWordTheParseSkips)
{
    const std::string dir = Host("words");
    const std::string path = "--path=" + dir + "/game/ebh-updater";
    struct Case {
        std::string skipped; // the word named in the warning; empty: none
        std::vector<std::string> arguments;
        bool trial;
        bool launched;
    };
    std::vector<Case> cases = {{"", {path}, false, true}};
    for (const std::string word : {"--newflag=1", "--newflag", "-x"}) {
        cases.push_back({word, {path, word, "--nondestructive=1", "--skippostlaunch=1"}, true, false});
        cases.push_back({word, {path, word, "--skippostlaunch=1"}, false, false});
        cases.push_back({word, {word, path, "--skippostlaunch=1"}, false, false});
    }
    for (const Case& each : cases) {
        SCOPED_TRACE(testing::PrintToString(each.arguments));
        LauncherRun ran = RunWithRecordingLauncher(dir, each.arguments);
        const RunResult& run = ran.run;
        EXPECT_EQ(run.status, 0) << run.errors;
        const std::string warning = "ebh-updater: warning: " + each.skipped + ": ";
        EXPECT_EQ(Occurrences(run.errors, "ebh-updater: warning: "), each.skipped.empty() ? 0u : 1u) << run.errors;
        EXPECT_TRUE(each.skipped.empty() || run.errors.rfind(warning, 0) == 0) << run.errors;
        EXPECT_NE(run.errors.find(each.trial ? "The update would be installed: this trial run changed nothing.\n"
                                             : "The update was installed.\n"),
                  std::string::npos)
            << run.errors;
        ran.after.erase(TarnvaleTest::PatchedGameKit::kLogName);
        EXPECT_EQ(ran.after == ran.before, each.trial);
        EXPECT_EQ(fs::exists(Host("launcher-starts.txt")), each.launched);
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

// A flag written bare, empty or with any value is given; an option that needs a value and has none,
// or an empty one, stops the run before it changes anything; help asked for with a value is help; a
// known option in another case or with other dashes is that option. None of them ever turns a trial,
// a stop or help into a real install, or starts the launcher that skippostlaunch keeps, as a launcher
// that writes --nondestructive=$TRIAL with the variable empty relies on.
TEST_F(ProgramProcess, ABareFlagIsGivenAndAnOptionWithoutItsValueStopsTheRun)
{
    const std::string dir = Host("bare");
    const std::string path = "--path=" + dir + "/game/ebh-updater";
    enum class Outcome { trial, installed, stopped, help };
    const struct {
        std::vector<std::string> arguments;
        Outcome outcome;
        bool launched;
        std::string says; // on the console
    } cases[] = {
        {{path, "--skippostlaunch=1", "--nondestructive"}, Outcome::trial, false, ""},
        {{path, "--nondestructive", "--skippostlaunch=1"}, Outcome::trial, false, ""},
        {{"--nondestructive", path, "--skippostlaunch=1"}, Outcome::trial, false, ""},
        {{path, "--skippostlaunch"}, Outcome::installed, false, ""},
        {{path, "--Skip-Post-Launch"}, Outcome::installed, false, ""},
        {{path, "--NonDestructive=1", "--skippostlaunch=1"}, Outcome::trial, false, ""},
        {{path, "-nondestructive=1", "--skippostlaunch=1"}, Outcome::trial, false, ""},
        {{path, "--", "--nondestructive=1", "--skippostlaunch=1"}, Outcome::trial, false, "ebh-updater: warning: --: not an option"},
        {{path, "--path"}, Outcome::stopped, false, "The option --path is given without its value: write it --path=FILE."},
        {{path, "--destination", "--nondestructive"}, Outcome::stopped, false, "The option --destination is given without its value"},
        {{path, "-ERRORS"}, Outcome::stopped, false, "The option --errors is given without its value"},
        {{path, "--nondestructive=", "--skippostlaunch=1"}, Outcome::trial, false, ""},
        {{path, "--nondestructive", "", "--skippostlaunch=1"}, Outcome::trial, false, ""},
        {{path, "--nondestructive=1", "--nondestructive=", "--skippostlaunch=1"}, Outcome::trial, false, ""},
        {{path, "--nondestructive=0", "--skippostlaunch=0"}, Outcome::trial, false, ""},
        {{path, "--skippostlaunch="}, Outcome::installed, false, ""},
        {{path, "--skippostlaunch=0"}, Outcome::installed, false, ""},
        {{path, "--skippostlaunch", ""}, Outcome::installed, false, ""},
        {{path, "--path="}, Outcome::stopped, false, "The option --path is given without its value: write it --path=FILE."},
        {{path, "--path", ""}, Outcome::stopped, false, "The option --path is given without its value"},
        {{"--destination=", path}, Outcome::stopped, false, "The option --destination is given without its value"},
        {{path, "--help=1"}, Outcome::help, false, "usage: ebh-updater"},
        {{path, "--version=1"}, Outcome::help, false, "ebh-updater 1."},
        {{path, "-h=yes"}, Outcome::help, false, "usage: ebh-updater"},
        {{path, "--Help="}, Outcome::help, false, "usage: ebh-updater"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::PrintToString(each.arguments));
        LauncherRun ran = RunWithRecordingLauncher(dir, each.arguments);
        const RunResult& run = ran.run;
        EXPECT_EQ(run.status, each.outcome == Outcome::stopped ? 1 : 0) << run.errors;
        if (each.outcome == Outcome::help) {
            // The help or the version on standard output, and not a word on standard error.
            EXPECT_EQ(run.output.rfind(each.says, 0), 0u) << run.output;
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE(run.errors.find(each.says), std::string::npos) << run.errors;
            const char* const said = each.outcome == Outcome::trial ? "The update would be installed: this trial run changed nothing.\n"
                                     : each.outcome == Outcome::installed ? "The update was installed.\n"
                                                                          : "ebh-updater: start-up stopped at step 3, reading the command line.\n";
            EXPECT_NE(run.errors.find(said), std::string::npos) << run.errors;
            // A warning only for a word that is skipped, once.
            EXPECT_EQ(Occurrences(run.errors, "ebh-updater: warning: "), each.says.rfind("ebh-updater: warning: ", 0) == 0 ? 1u : 0u)
                << run.errors;
        }
        const bool logged = each.outcome == Outcome::trial || each.outcome == Outcome::installed;
        EXPECT_EQ(ran.after.count(TarnvaleTest::PatchedGameKit::kLogName), logged ? 1u : 0u);
        ran.after.erase(TarnvaleTest::PatchedGameKit::kLogName);
        EXPECT_EQ(ran.after == ran.before, each.outcome != Outcome::installed);
        EXPECT_EQ(fs::exists(Host("launcher-starts.txt")), each.launched);
        EXPECT_TRUE(LeftInTemp().empty());
    }
}

} // namespace
