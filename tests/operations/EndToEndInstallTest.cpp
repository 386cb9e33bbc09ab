// One install script that uses every element of the install script (data/every_element.xml), run
// through the real engine on a temporary game from InstallerEngine::Start to Finish, with the scripted
// shell pumping the UI thread. The expected game tree is written out here from what the fixture put
// into the game and the patch archives; the hives and the uninstall file are golden files beside the
// script. Then the same install with each file operation of the commit failing in turn (its retries
// included), with Execute failing, and in the nondestructive mode: the game is left exactly as it was
// or exactly as the patch makes it.
#include "FixtureFiles.h"

#include "engine/EngineFixture.h"
#include "engine/conflict/ConflictFixture.h"

#include "engine/OptionStore.h"
#include "engine/base/RUZArchive.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/conflict/GameLock.h"
#include "engine/script/Conditions.h"

#include "operations/FileOperations.h"

#include "packages/ruzak/KFile.h"
#include "support/HostTools.h"
#include "support/PtcBuilder.h"
#include "support/RunProgram.h"
#include "support/ShellLinkReader.h"
#include "system/file/FileStack_Fault.h"
#include "system/thread/Thread.h"
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kDataFolder = TARNVALE_SOURCE_DIR "/tests/operations/data/";

// ---- the install worker and the commit's file operations ----

thread_local bool t_worker = false;         // set on the install's worker thread
std::atomic<bool> g_postflight{false};      // the worker has left the commit for Postflight
WorkerProcedure g_workerProcedure = nullptr;

// The scripted shell, telling the fault hook which thread is the worker and when the commit is over
// (the engine disables the cancel button right before Postflight).
class EndToEndShell : public ScriptedShellServices {
public:
    using ScriptedShellServices::ScriptedShellServices;
    bool StartWorkerThread(WorkerProcedure procedure, void* argument) override
    {
        g_workerProcedure = procedure;
        return ScriptedShellServices::StartWorkerThread(&Worker, argument);
    }
    void DisableCancelButton() override
    {
        g_postflight = true;
        ScriptedShellServices::DisableCancelButton();
    }

private:
    static void Worker(void* argument)
    {
        t_worker = true;
        g_workerProcedure(argument);
    }
};

// The moves, deletions, folder removals and flushes that the commit issues, counted in order on the
// worker from the start of ResolveConflicts to Postflight. With failAt set, that one fails, and so
// does every retry of it (the same operation on the same paths).
struct CommitOperations {
    uint32_t failAt = 0;
    uint32_t counted = 0;
    bool failing = false;
    int32_t op = 0;
    std::string path;
    std::string path2;
    std::string failed; // what failed, for the test's messages
    Lines seen;         // every counted operation, "<op> <path> [-> <path2>]"
};
CommitOperations g_commit; // only the worker touches it while an install runs

const char* CommitOperationName(int32_t op)
{
    switch (op) {
    case Tarnvale::kFileOpMove: return "Move";
    case Tarnvale::kFileOpDelete: return "Delete";
    case Tarnvale::kFileOpRemoveDirectory: return "RemoveDirectory";
    case Tarnvale::kFileOpFlush: return "Flush";
    default: return nullptr;
    }
}

// The text with the random part of unique names (".0000d3dc.") made "########", as it differs
// between runs.
std::string WithoutRandomNames(std::string text)
{
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    for (size_t at = 0; at + 10 <= text.size(); ++at) {
        if (text[at] != '.' || text[at + 9] != '.' || !std::all_of(text.begin() + at + 1, text.begin() + at + 9, isHex))
            continue;
        text.replace(at + 1, 8, "########");
        at += 9;
    }
    return text;
}

bool CommitHook(uint32_t, const Tarnvale::FileRequest& request)
{
    const char* name = CommitOperationName(request.op);
    if (!t_worker || g_postflight || name == nullptr || !ConflictManager::Get().IsCommitStarted())
        return true;
    const std::string path = request.path != nullptr ? request.path : "";
    const std::string path2 = request.path2 != nullptr ? request.path2 : "";
    // A flush is never retried, and another file may be flushed through the same handle address.
    if (g_commit.failing && request.op != Tarnvale::kFileOpFlush && request.op == g_commit.op && path == g_commit.path &&
        path2 == g_commit.path2)
        return false;
    std::string text = WithoutRandomNames(std::string(name) + (path.empty() ? "" : " " + path) +
                                          (path2.empty() ? "" : " -> " + path2));
    g_commit.seen.push_back(text);
    if (++g_commit.counted != g_commit.failAt)
        return true;
    g_commit.failing = true;
    g_commit.op = request.op;
    g_commit.path = path;
    g_commit.path2 = path2;
    g_commit.failed = std::move(text);
    return false;
}

// Retries cost nothing: the sleeps advance the tick counter instead of waiting.
std::atomic<uint32_t> g_ticks{0};
uint32_t DrivenTicks() { return g_ticks.load(); }
void DrivenSleep(uint32_t milliseconds) { g_ticks.fetch_add(milliseconds); }

std::string UninstallFolder() { return "C:\\Game\\Uninstall\\"; }

// ---- the fixture's files ----

// A file of the data folder beside this test, byte for byte.
std::string DataFile(const std::string& name) { return TarnvaleTest::ReadHostFile(kDataFolder + name); }

// The data fork of the manual with its version trailer, which asks for the trailer to be stripped.
std::string ForkWithTrailer(const std::string& data)
{
    std::string trailer(32, '\0');
    trailer.replace(0, 4, ":VER");
    trailer[8] = 0x01;
    return data + trailer;
}

// What the game shows for the decoded sound when it is the WAV image an independent decoder made of
// fixtures/ogg/mono22050.ogg.
constexpr const char* kDecodedTheme = "<the WAV image of mono22050.ogg>";

// Whether the image is the golden one: the same header, and samples that differ by at most one step
// (the integer decoder rounds differently from the reference decoder).
bool IsGoldenTheme(const std::string& wave)
{
    const std::string golden = OperationsTest::FixtureFile("ogg/mono22050.wav");
    if (wave.size() != golden.size() || wave.compare(0, 44, golden, 0, 44) != 0)
        return false;
    for (size_t at = 44; at + 1 < wave.size(); at += 2) {
        int16_t ours = 0;
        int16_t theirs = 0;
        std::memcpy(&ours, wave.data() + at, 2);
        std::memcpy(&theirs, golden.data() + at, 2);
        if (std::abs(ours - theirs) > 1)
            return false;
    }
    return true;
}

// An archive as its files read through the archive library: "ruz:" and "<name>=<bytes>" or
// "<name>=<deleted>" per entry, in name order; the archive's own special files left out.
std::string ArchiveListing(const std::string& path)
{
    Result result;
    RUZArchive archive;
    if (archive.Open(result, path, 1).IsError())
        return "<no archive: " + result.message + ">";
    RUZEnumerator names;
    if (names.Open(result, archive.GetHandle(), "",
                   Tarnvale::kEnumerateRecursive | Tarnvale::kEnumerateFiles | Tarnvale::kEnumerateDeleteMarkers)
            .IsError())
        return "<no listing: " + result.message + ">";
    std::map<std::string, std::string> entries;
    for (;;) {
        std::string name;
        bool deleted = false;
        if (names.Next(result, name, deleted).IsError())
            return "<broken listing: " + result.message + ">";
        if (name.empty())
            break;
        if (name[0] == '(')
            continue;
        std::vector<uint8_t> bytes;
        if (deleted)
            entries[name] = "<deleted>";
        else if (ReadRUZFileFromArchive(result, name, archive.GetHandle(), bytes).IsError())
            entries[name] = "<unreadable: " + result.message + ">";
        else
            entries[name] = std::string(bytes.begin(), bytes.end());
    }
    Result closed;
    names.Close(closed);
    std::string text = "ruz:";
    for (const auto& [name, content] : entries)
        text += " " + name + "=" + content;
    return text;
}

// What each result list shown to the user held: its title, then "<level>: <message>" per result.
struct Dialog {
    std::string title;
    Lines results;
};

class EndToEndInstall : public TarnvaleTest::DriveFixture {
protected:
    // The files the patches change, before and after.
    const std::string kOldExe = "MZ Emberholt 1.0";
    const std::string kNewExe = "MZ Emberholt 1.1 patched";
    const std::string kOldConfig = "volume=5\nmusic=on\n";
    const std::string kNewConfig = "volume=7\nmusic=on\nlang=en\n";
    const std::string kNewNotes = "Notes of 1.1: the bridge no longer falls.";
    // The game as the player has it, relative to C:\Game\ (an archive as its listing).
    const Tree kOldGame = {
        {"Game.exe", kOldExe},
        {"Data", "/"},
        {"Data/readme.txt", "old readme"},
        {"Data/manual.bin", "old manual"},
        {"Data/config.ini", kOldConfig},
        {"Data/base.ruz", "ruz: old.txt=old archived retired.txt=retired"},
        {"obsolete.txt", "obsolete"},
        {"EmptyDir", "/"},
        {"Old", "/"},
        {"Old/a.txt", "a"},
        {"Old/sub", "/"},
        {"Old/sub/b.txt", "b"},
        {"Uninstall", "/"},
        {"Uninstall/Uninstall.exe", "uninstaller"},
        {"Uninstall/Uninstall.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<uninstall product=\"Emberholt\">\r\n"
                                    "<uninstall_file path=\"C:\\Game\\obsolete.txt\"  />\r\n</uninstall>\r\n"},
    };
    // The files of the patch archives, by archive.
    const std::map<std::string, Tree> kArchives = {
        {"patch.ruz",
         {{"Data/readme.txt", "new readme 1.1"}, {"Data/rules.txt", "new rules"},
          {"DF.manual.bin", ForkWithTrailer("new manual\n")},
          {"Data/notes.ptc", TarnvaleTest::PtcBuilder::Stored(kNewNotes).Build()}}},
        {"media.ruz",
         {{"Sounds/theme.ogg", OperationsTest::FixtureFile("ogg/mono22050.ogg")},
          {"Patches/Game.exe.ptc", TarnvaleTest::PtcBuilder::Difference(kOldExe, kNewExe, {{8, 16, 8}}).Build()},
          {"Patches/config.ini.ptc",
           TarnvaleTest::PtcBuilder::Packed(kOldConfig, kNewConfig,
                                            TarnvaleTest::PtcBuilder::SimpleTriples(kOldConfig.size(), kNewConfig.size()))
               .Build()}}},
        {"extras.ruz", {{"Extras/credits.txt", "Credits: all."}, {"credits.txt", "not in the view"}}},
        // The installer's own data archive, where the engine looks for an agreement and patch notes.
        {"installer.ruz", {{"InstallCD/Unpack/readme.txt", "unpacked"}}},
    };

    void SetUp() override
    {
        DriveFixture::SetUp();
        ResetAll();
        RegisterFileOperations();
        SetUninstallFolderSource(&UninstallFolder);
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
        InstallerProductData::Get().SetSymbol("DisplayProductName", "Emberholt");
        ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
        Tarnvale::FileFault::SetCallHook(&CommitHook);
        BuildInstaller();
        BuildGame();
    }
    void TearDown() override
    {
        if (shell_ != nullptr)
            shell_->JoinWorkers();
        Tarnvale::FileFault::Clear();
        Tarnvale::FileFault::Remove();
        Tarnvale::Thread::SetSleepFunction(nullptr);
        Tarnvale::Time::SetTickSource(nullptr);
        SetUninstallFolderSource(nullptr);
        ResetAll();
        for (size_t i = 0; i < static_cast<size_t>(OperationClass::Count); ++i)
            SetOperationFactory(static_cast<OperationClass>(i), nullptr);
        DeleteTemporaryDataFolder();
        SetShellServices(nullptr);
        shell_.reset();
        DriveFixture::TearDown();
    }
    // New shell services for the next install: nothing recorded, the registry read from its files.
    void NewShell()
    {
        if (shell_ != nullptr)
            shell_->JoinWorkers();
        SetShellServices(nullptr);
        shell_ = std::make_unique<EndToEndShell>(Host("registry"));
        SetShellServices(shell_.get());
        ScriptedShellServices::Settings& settings = shell_->GetSettings();
        settings.ownFolder = "C:\\Setup\\";
        settings.bootstrapPath = "C:\\Setup\\";
        settings.destinationPath = "C:\\Game\\";
        settings.vistaOrLater = true;
        settings.userGameTasksFolder = "C:\\Tasks\\User";
        settings.allUsersGameTasksFolder = "C:\\Tasks\\All";
        settings.commonDesktopFolder = "C:\\Desktop\\";
        shell_->SetFreeSpace("", uint64_t(1) << 40);
    }
    static void ResetAll()
    {
        TarnvaleTest::ResetEngineGlobals();
        Conditions::Get().ClearUser();
        ConflictManager::Get().Reset();
        ClearOptions();
        SetCommitServices({});
        ResetRetryLimits();
    }

    // Runs the ruz tool with the arguments as they stand.
    void Ruz(const std::vector<std::string>& arguments)
    {
        ASSERT_EQ(TarnvaleTest::RunProgram(TarnvaleTest::ProgramFile(TARNVALE_BINARY_DIR "/tools/ruz/ruz"), arguments), 0)
            << arguments[0];
    }
    // Runs the signing tool on the build machine; the arguments are quoted by the caller.
    void Python(const std::string& arguments)
    {
        const std::string command = "python3 '" TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py' " + arguments;
        int status = -1;
        TarnvaleTest::RunHostCommand(command, &status);
        ASSERT_EQ(status, 0) << command;
    }

    // The installer's folder: the script, the disc's check file, the DirectX folder and the patch
    // archives, patch.ruz signed with the test keys, whose strong key the script's symbol names.
    void BuildInstaller()
    {
        fs::create_directories(Host("Setup/DirectX"));
        TarnvaleTest::WriteHostFile(Host("Setup/InstallerFileList.xml"), DataFile("every_element.xml"));
        TarnvaleTest::WriteHostFile(Host("Setup/Disc1.id"), "disc 1");
        for (const auto& [archive, files] : kArchives) {
            const std::string tree = Host("trees/" + archive);
            for (const auto& [name, content] : files) {
                fs::create_directories(fs::path(tree + "/" + name).parent_path());
                TarnvaleTest::WriteHostFile(tree + "/" + name, content);
            }
            Ruz({"create", Host("Setup/" + archive), tree});
        }
        Python("keys '" + Host("private-keys.txt") + "' --private");
        Python("keys '" + Host("keys.txt") + "'");
        Ruz({"sign", "-k", Host("private-keys.txt"), "--strong", "-t", "Kelvarn", Host("Setup/patch.ruz")});
        std::map<std::string, std::string> keys;
        std::ifstream in(Host("keys.txt"));
        for (std::string line; std::getline(in, line);) {
            const size_t equals = line.find(" = ");
            if (line.rfind("#", 0) != 0 && equals != std::string::npos)
                keys[line.substr(0, equals)] = line.substr(equals + 3);
        }
        Symbols::Get().SetDefaultSymbol("PublicKey", keys["strong-modulus"] + "/" + keys["strong-exponent"] + "/Kelvarn");
        Symbols::Get().SetDefaultSymbol("PatchVersion", "1.1");
        Symbols::Get().SetDefaultSymbol("InternalArchive", "C:\\Setup\\installer.ruz");
    }

    // The game as the player has it, with the registry value the patch removes, and nothing on the
    // desktop or in the task trees.
    void BuildGame()
    {
        for (const char* folder : {"Game", "registry", "Desktop", "Tasks"})
            fs::remove_all(Host(folder));
        fs::create_directories(Host("Desktop"));
        for (const auto& [name, content] : kOldGame) {
            if (content == "/")
                fs::create_directories(Host("Game/" + name));
            else if (content.rfind("ruz:", 0) != 0)
                TarnvaleTest::WriteHostFile(Host("Game/" + name), content);
        }
        fs::create_directories(Host("trees/base.ruz"));
        TarnvaleTest::WriteHostFile(Host("trees/base.ruz/old.txt"), "old archived");
        TarnvaleTest::WriteHostFile(Host("trees/base.ruz/retired.txt"), "retired");
        Ruz({"create", Host("Game/Data/base.ruz"), Host("trees/base.ruz")});
        Tarnvale::PathLookup::Clear();
        NewShell();
        RegistryValue old;
        old.type = RegistryValue::Type::String;
        old.data = "1";
        ASSERT_TRUE(shell_->GetRegistry().Write(RegistryHive::User, "Software\\Tarnvale Entertainment\\Emberholt", "OldValue", old));
    }

    // The game after the patch: the fixture's own bytes where the patch puts them.
    Tree NewGame() const
    {
        Tree tree = kOldGame;
        for (const char* gone : {"obsolete.txt", "EmptyDir", "Old", "Old/a.txt", "Old/sub", "Old/sub/b.txt"})
            tree.erase(gone);
        const Tree& patch = kArchives.at("patch.ruz");
        tree["Data/readme.txt"] = patch.at("Data/readme.txt");
        tree["Data/readme.bak"] = patch.at("Data/readme.txt");
        tree["Data/rules.txt"] = patch.at("Data/rules.txt");
        tree["Data/empty.dat"] = "";
        tree["Data/manual.bin"] = "new manual\n";
        tree["Game.exe"] = kNewExe;
        tree["Data/config.ini"] = kNewConfig;
        tree["Data/notes.txt"] = kNewNotes;
        tree["Data/theme.wav"] = kDecodedTheme;
        tree["Data/base.ruz"] = "ruz: empty.txt= readme.txt=new readme 1.1 retired.txt=<deleted> rules.txt=new rules";
        tree["credits.txt"] = kArchives.at("extras.ruz").at("Extras/credits.txt");
        tree["Saves"] = "/";
        tree["Uninstall/Uninstall.xml"] = DataFile("every_element.Uninstall.xml");
        return tree;
    }

    // Everything the install may change outside the game folder, as text: the hive files, the links
    // on the desktop and in the task trees (as the test's reader reads them) and the task folders.
    std::string Outside() const
    {
        std::string text;
        for (const char* folder : {"registry", "Desktop", "Tasks"}) {
            if (!fs::exists(Host(folder)))
                continue;
            for (const auto& [name, content] : TarnvaleTest::TreeBelow(Host(folder))) {
                const std::string path = std::string(folder) + "/" + name;
                if (content == "/") {
                    text += path + "/\n";
                } else if (path.size() > 4 && path.substr(path.size() - 4) == ".lnk") {
                    const TarnvaleTest::ReadLink link = TarnvaleTest::ShellLinkReader::Read(content);
                    const std::string target = link.hasLinkInfo ? link.localPathAnsi : Narrow(link.relativePath);
                    text += path + ": link to " + target + ", arguments \"" + Narrow(link.arguments) +
                            "\", in \"" + Narrow(link.workingFolder) + "\", \"" + Narrow(link.description) + "\"\n";
                } else {
                    text += path + ":\n" + content;
                }
            }
        }
        return text;
    }
    static std::string Narrow(const std::u16string& wide) { return std::string(wide.begin(), wide.end()); }
    // The game folder: archives as their listings, the decoded sound as its name when it is the golden one.
    Tree Game() const
    {
        Tree tree = TarnvaleTest::TreeBelow(Host("Game"));
        for (auto& [name, content] : tree) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".ruz")
                content = ArchiveListing("C:\\Game\\" + name);
            else if (name == "Data/theme.wav" && IsGoldenTheme(content))
                content = kDecodedTheme;
        }
        return tree;
    }

    // Makes Execute fail: the game's executable is not the one the patch was made for.
    void BreakExecute() { TarnvaleTest::WriteHostFile(Host("Game/Game.exe"), "MZ Emberholt 1.0 modded"); }
    static bool IsExecuteFailure(const std::string& line)
    {
        return line.rfind("  ERROR: ", 0) == 0 && line.find("(VTUpdate::PTCApply)") != std::string::npos;
    }

    // Start to Finish, the UI queue pumped on the test's thread; failAt makes that operation of the
    // commit fail. Answers whether the install succeeded.
    bool RunInstall(uint32_t failAt = 0)
    {
        g_commit = CommitOperations();
        g_commit.failAt = failAt;
        g_postflight = false;
        shell_->ClearCalls();
        Tarnvale::Time::SetTickSource(&DrivenTicks);
        Tarnvale::Thread::SetSleepFunction(&DrivenSleep);
        InstallerEngine::Get().Start("");
        EXPECT_TRUE(shell_->PumpUIThreadUntil(
            [this] { return !shell_->GetCalls("NotifyAssociationsChanged").empty(); }, std::chrono::seconds(60)));
        shell_->JoinWorkers();
        Tarnvale::Thread::SetSleepFunction(nullptr);
        Tarnvale::Time::SetTickSource(nullptr);
        EXPECT_FALSE(InstallerEngine::Get().IsInstalling());
        return InstallerEngine::Get().Succeeded();
    }
    // An install that must end before its commit: the game and everything outside it stay as they
    // were. Answers the last result list shown.
    Dialog RunUndoneInstall()
    {
        const Tree oldGame = Game();
        const std::string oldOutside = Outside();
        EXPECT_FALSE(RunInstall());
        EXPECT_EQ(Game(), oldGame);
        EXPECT_EQ(Outside(), oldOutside);
        EXPECT_EQ(g_commit.counted, 0u);
        const std::vector<Dialog> dialogs = Dialogs();
        return dialogs.empty() ? Dialog() : dialogs.back();
    }
    bool ShowedStatus(const std::string& text) const
    {
        for (const ScriptedShellServices::Call& call : shell_->GetCalls("ShowStatusText"))
            if (call.arguments.at(0) == text)
                return true;
        return false;
    }
    // The result lists shown, in order.
    std::vector<Dialog> Dialogs() const
    {
        std::vector<Dialog> dialogs;
        for (const ScriptedShellServices::Call& call : shell_->GetCalls("ShowErrorDialog")) {
            Dialog dialog;
            dialog.title = call.arguments.at(0);
            dialog.results.assign(call.arguments.begin() + 3, call.arguments.end());
            dialogs.push_back(dialog);
        }
        return dialogs;
    }

    std::unique_ptr<EndToEndShell> shell_;
};

} // namespace

TEST_F(EndToEndInstall, EveryElementInOneInstall)
{
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunInstall());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("clean install: %.3f s, %u file operations in the commit\n", seconds, g_commit.counted);

    EXPECT_EQ(Game(), NewGame());
    EXPECT_EQ(Outside(), DataFile("every_element.outside.txt"));
    EXPECT_EQ(shell_->GetSettings().launchOnShutdown, "C:\\Game\\Game.exe");
    // The warning is shown when the script is loaded; nothing else is.
    const std::vector<Dialog> dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "<ConflictWarning>");
    EXPECT_EQ(dialogs[0].results, Lines{"WARNING: This patch replaces the game's data files."});
    EXPECT_EQ(shell_->GetCalls("RunDirectXSetup").size(), 1u);
    EXPECT_TRUE(ShowedStatus("Registering the game"));
    ASSERT_EQ(shell_->GetCalls("GamesExplorerAddGame").size(), 1u);
    EXPECT_EQ(shell_->GetCalls("GamesExplorerAddGame")[0].arguments,
              (Lines{"C:\\Game\\", "C:\\Game\\Game.exe", "{5F1A3C2E-7B4D-4E8A-9C61-2D0B8E4F7A13}"}));
    // The log element's text and the nonfatal failures reach the install log only.
    const std::string log = InstallLog::Get().GetEntry();
    EXPECT_NE(log.find("Patching to 1.1."), std::string::npos) << log;
    EXPECT_NE(log.find("absent.ruz"), std::string::npos) << log;
}

TEST_F(EndToEndInstall, EachFailingOperationOfTheCommitLeavesTheOldOrTheNewGame)
{
    const auto start = std::chrono::steady_clock::now();
    const Tree oldGame = Game();
    const std::string oldOutside = Outside();
    ASSERT_TRUE(RunInstall());
    const Lines operations = g_commit.seen;
    const uint32_t count = g_commit.counted;
    ASSERT_GT(count, 0u);
    const Tree newGame = Game();
    const std::string newOutside = Outside();
    ASSERT_EQ(newGame, NewGame());
    // The indexes of the first move into place and of the first deletion of old content.
    const auto firstOf = [&](const char* prefix) {
        for (uint32_t k = 1; k <= count; ++k)
            if (operations[k - 1].rfind(prefix, 0) == 0 && operations[k - 1].find("EbhInstall.journal") == std::string::npos)
                return k;
        return count + 1;
    };
    const uint32_t firstMove = firstOf("Move ");
    const uint32_t firstRemoval = std::min(firstOf("Delete "), firstOf("RemoveDirectory "));
    RecordProperty("commit_fault_indexes", static_cast<int>(count));

    for (uint32_t k = 1; k <= count; ++k) {
        SCOPED_TRACE("commit operation " + std::to_string(k) + ": " + operations[k - 1]);
        BuildGame();
        const bool installed = RunInstall(k);
        ASSERT_EQ(g_commit.failed, operations[k - 1]) << "the commit issued other operations than in the clean run";
        const std::vector<Dialog> dialogs = Dialogs();
        ASSERT_FALSE(dialogs.empty());
        const Lines& reported = dialogs.back().results;
        const Tree ended = Game();
        const bool committed = ended.count("Game.exe") != 0 && ended.at("Game.exe") == newGame.at("Game.exe");
        if (!committed) {
            EXPECT_FALSE(installed);
            EXPECT_EQ(Game(), oldGame);
            EXPECT_EQ(Outside(), oldOutside);
            EXPECT_EQ(dialogs.back().title, "<InstallFailed>");
            EXPECT_TRUE(std::any_of(reported.begin(), reported.end(),
                                    [](const std::string& line) { return line.rfind("  ERROR: ", 0) == 0; }));
            continue;
        }
        // The new game stands only when the failure fell after every move: in the deletion of the
        // replaced content, or in the syncs that make the moves durable before it. What could not be
        // deleted yet stays beside the new game, listed in the journal, and is reported as a warning
        // of an install that succeeded; the next start deletes it. Once the old content is being
        // deleted, a failed folder sync changes nothing on disk.
        EXPECT_EQ(Outside(), newOutside);
        EXPECT_GT(k, firstMove);
        Tree left = Game();
        for (const auto& [name, content] : newGame) {
            EXPECT_EQ(left[name], content) << name;
            left.erase(name);
        }
        if (left.empty()) {
            EXPECT_TRUE(installed);
            EXPECT_GT(k, firstRemoval);
            EXPECT_EQ(g_commit.failed.rfind("Flush C:\\", 0), 0u);
            continue;
        }
        EXPECT_TRUE(installed) << "the new game stands, with old content left";
        EXPECT_EQ(dialogs.back().title, "<InstalledWithWarnings>");
        // What the commit could not do once the new game stands is a warning, never an error.
        EXPECT_FALSE(std::any_of(reported.begin(), reported.end(),
                                 [](const std::string& line) { return line.rfind("  ERROR: ", 0) == 0; }));
        for (const auto& [name, content] : left) {
            std::string native = "C:\\Game\\" + name;
            std::replace(native.begin(), native.end(), '/', '\\');
            // The journal stays with what it still lists, or whose state could not be written
            // (reported as such); alone, it is reported itself.
            const bool listing = name == "EbhInstall.journal" && left.size() > 1;
            const bool journalReported = std::any_of(reported.begin(), reported.end(), [](const std::string& line) {
                return line.find("EbhInstall.journal>") != std::string::npos && line.rfind("WARNING: ", 0) == 0;
            });
            if (journalReported)
                continue;
            if (content != "/" && !listing) {
                EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [&](const std::string& line) {
                    return line.find(native + ">") != std::string::npos;
                })) << native << " is left unreported";
            }
        }
        // The next start, which gives up its game lock when it ends.
        std::vector<Result> recovered;
        EXPECT_TRUE(ConflictManager::Get().RecoverInterruptedCommit("C:\\Game\\", recovered));
        EXPECT_EQ(Game(), newGame);
        ReleaseGameLocks();
    }
    std::printf("commit_fault_indexes: %u, checked in %.3f s\n", count,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

TEST_F(EndToEndInstall, AFailureInExecuteUndoesEverything)
{
    BreakExecute();
    const Dialog shown = RunUndoneInstall();
    EXPECT_EQ(shown.title, "<InstallFailed>");
    ASSERT_FALSE(shown.results.empty());
    EXPECT_TRUE(IsExecuteFailure(shown.results[0])) << shown.results[0];
}

TEST_F(EndToEndInstall, TheNondestructiveModeRunsExecuteAndUndoesIt)
{
    SetOption("nondestructive", "1");
    const Dialog shown = RunUndoneInstall();
    EXPECT_TRUE(ShowedStatus("Registering the game")); // the progress element of Execute ran
    EXPECT_EQ(shown.title, "<Installer>");
    EXPECT_EQ(shown.results, Lines{"MESSAGE: The update would be installed: this trial run changed nothing."});
}
