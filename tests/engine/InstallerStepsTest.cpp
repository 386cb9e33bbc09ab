// Tests of the steps of an install, end to end: Start on the test's thread (the UI thread), the worker
// started by the scripted shell, Finish back through the pumped UI queue. The script's "repack"
// elements are fake operations that plan a file with the conflict manager and write its working file;
// every other element is a recording operation that does nothing.
#include "ArchiveFixture.h"
#include "EngineFixture.h"
#include "RecordingFactories.h"

#include "engine/files/InstallerFile.h"
#include "engine/OptionStore.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/script/Conditions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The phases the fake operations ran, "<path>:<phase>", in order.
std::vector<std::string> g_phases;
// An operation with the attribute hold waits in that phase until the test releases it.
std::atomic<bool> g_held{false};
std::atomic<bool> g_release{false};

// A file written at pass 1, replacing what is there without a warning (with the attribute warn, the
// replacement is a conflict warning). Attributes: path, content, and the phase names fail (answers ERROR there)
// and cancel (cancels the install there).
class FakeFileOp : public FileOperation {
public:
    explicit FakeFileOp(const char* const* attributes)
    {
        for (; attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2)
            values_[attributes[0]] = Symbols::Get().Substitute(attributes[1]);
    }
    Result& Validate(Result& result) override { return Run("Validate", result); }
    Result& Estimate(Result& result) override
    {
        bytesNeeded = Value("content").size();
        progressWeight = static_cast<float>(bytesNeeded);
        return Run("Estimate", result);
    }
    Result& ConflictCheck(Result& result) override
    {
        if (Run("ConflictCheck", result).IsError())
            return result;
        return result = ConflictManager::Get().AddFile(1, Value("path"), nullptr, Value("warn").empty() ? &ReplaceResolution : nullptr, false);
    }
    Result& Preflight(Result& result) override { return Run("Preflight", result); }
    Result& Execute(Result& result) override
    {
        if (Run("Execute", result).IsError())
            return result;
        const std::string content = Value("content");
        InstallerFile file;
        if (file.Create(result, ConflictManager::Get().GetWorkingPath(1, Value("path"))).IsError() ||
            file.Overwrite(result, 0, static_cast<uint32_t>(content.size()), content.data()).IsError())
            return result;
        return file.Close(result);
    }
    Result& Postflight(Result& result) override { return Run("Postflight", result); }

private:
    std::string Value(const std::string& name) const
    {
        const auto found = values_.find(name);
        return found != values_.end() ? found->second : std::string();
    }
    Result& Run(const std::string& phase, Result& result)
    {
        g_phases.push_back(Value("path") + ":" + phase);
        if (Value("hold") == phase) {
            g_held = true;
            while (!g_release)
                std::this_thread::yield();
        }
        if (Value("cancel") == phase)
            InstallerEngine::Get().Cancel();
        if (Value("fail") == phase)
            return result = Result::Error("fake failure in " + phase);
        return result = Result::Ok();
    }
    std::map<std::string, std::string> values_;
};

Result& FakeFileFactory(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    operation = std::make_unique<FakeFileOp>(attributes);
    return result = Result::Ok();
}

using Tree = std::map<std::string, std::string>; // relative path -> content ("<dir>" for folders)

class InstallerStepsConcurrency : public EngineTest::ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        TarnvaleTest::ResetEngineGlobals();
        Conditions::Get().ClearUser();
        ConflictManager::Get().Reset();
        TarnvaleTest::RegisterRecordingFactories();
        SetOperationFactory(OperationClass::Repack, &FakeFileFactory);
        // The installer data archive: the agreement page and the patch notes are looked up there.
        Symbols::Get().SetDefaultSymbol("InternalArchive", MakeArchive("installer.ruz", {{"InstallCD\\Unpack\\x.txt", "x", ""}}));
        services_.GetSettings().ownFolder = "C:\\Setup\\";
        services_.GetSettings().destinationPath = "C:\\Game\\";
        services_.SetFreeSpace("", uint64_t(1) << 40);
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
        fs::create_directories(Host("Setup"));
        Fresh();
    }
    // A new case: the game folder as the player has it, no options, nothing recorded.
    void Fresh()
    {
        services_.JoinWorkers();
        services_.ClearCalls();
        ClearOptions();
        Conditions::Get().ClearUser();
        ConflictManager::Get().Reset();
        g_phases.clear();
        g_held = false;
        g_release = false;
        fs::remove_all(Host("Game"));
        fs::remove(Host("messages.txt"));
        Tarnvale::PathLookup::Clear();
        fs::create_directories(Host("Game/Data"));
        TarnvaleTest::WriteHostFile(Host("Game/Data/old.txt"), "old bytes");
        TarnvaleTest::WriteHostFile(Host("Game/keep.txt"), "untouched");
    }
    void TearDown() override
    {
        services_.JoinWorkers();
        ClearOptions();
        Conditions::Get().ClearUser();
        ConflictManager::Get().Reset();
        TarnvaleTest::ClearFactories();
        TarnvaleTest::ResetEngineGlobals();
        DeleteTemporaryDataFolder();
        ArchiveFixture::TearDown();
    }

    void WriteScript(const std::string& elements)
    {
        TarnvaleTest::WriteHostFile(Host("Setup/InstallerFileList.xml"), "<install>" + elements + "</install>");
    }
    // Two files: a new one and the replacement of an existing one; extra attributes go to the second.
    void WriteTwoFileScript(const std::string& secondAttributes = "")
    {
        WriteScript("<repack path=\"C:\\Game\\new.txt\" content=\"new bytes\"/>"
                    "<repack path=\"C:\\Game\\Data\\old.txt\" content=\"replaced\" " +
                    secondAttributes + "/>");
    }

    // Starts the install and runs the UI queue until Finish has run and the worker has ended.
    void RunInstall()
    {
        InstallerEngine::Get().Start("");
        EXPECT_TRUE(services_.PumpUIThreadUntil(
            [this] { return !services_.GetCalls("NotifyAssociationsChanged").empty(); }, std::chrono::seconds(30)));
        services_.JoinWorkers();
        EXPECT_FALSE(InstallerEngine::Get().IsInstalling());
        EXPECT_EQ(services_.GetCalls("CloseMainWindow").size(), 1u);
    }

    Tree Snapshot(const std::string& relative)
    {
        Tree tree;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Host(relative))) {
            const std::string name = fs::relative(entry.path(), Host(relative)).generic_string();
            if (entry.is_directory()) {
                tree[name] = "<dir>";
            } else {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream content;
                content << in.rdbuf();
                tree[name] = content.str();
            }
        }
        return tree;
    }
    std::string ReadHost(const std::string& relative)
    {
        std::ifstream in(Host(relative), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // The message dialogs shown: title, button 1, button 2, then "<level>: <message>" per result.
    std::vector<std::vector<std::string>> Dialogs()
    {
        std::vector<std::vector<std::string>> dialogs;
        for (const ScriptedShellServices::Call& call : services_.GetCalls("ShowErrorDialog"))
            dialogs.push_back(call.arguments);
        return dialogs;
    }
    bool Ran(const std::string& entry) const
    {
        return std::find(g_phases.begin(), g_phases.end(), entry) != g_phases.end();
    }
};

bool Contains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&part](const std::string& text) { return text.find(part) != std::string::npos; });
}

} // namespace

TEST_F(InstallerStepsConcurrency, ASuccessfulInstallPutsTheFilesInPlace)
{
    InstallerProductData::Get().SetSymbol("LogFileName", "EmberholtLog");
    WriteTwoFileScript();
    RunInstall();

    EXPECT_TRUE(InstallerEngine::Get().Succeeded());
    EXPECT_TRUE(Conditions::Get().Test("InstallComplete"));
    EXPECT_EQ(ReadHost("Game/new.txt"), "new bytes");
    EXPECT_EQ(ReadHost("Game/Data/old.txt"), "replaced");
    EXPECT_EQ(ReadHost("Game/keep.txt"), "untouched");
    // The change log is in the HTML install log beside the game.
    const std::string log = ReadHost("Game/EmberholtLog.html");
    EXPECT_NE(log.find("new.txt"), std::string::npos);
    EXPECT_NE(log.find("old.txt"), std::string::npos);
    // No working file or trash is left behind.
    for (const auto& [name, content] : Snapshot("Game"))
        EXPECT_EQ(name.find(".temp"), std::string::npos) << name;

    EXPECT_EQ(services_.GetCalls("NotifyTrayBalloon").size(), 1u);
    for (const auto& dialog : Dialogs())
        ADD_FAILURE() << ::testing::PrintToString(dialog);
    EXPECT_EQ(services_.GetCalls("OpenProgressWindow").size(), 1u);
    EXPECT_EQ(services_.GetCalls("CloseProgressWindow").size(), 1u);
    EXPECT_EQ(services_.GetCalls("DisableCancelButton").size(), 1u);
    const std::vector<ScriptedShellServices::Call> progress = services_.GetCalls("ShowProgress");
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(std::stod(progress.back().arguments.at(0)), 1.0);
    // Every phase ran over both operations, in order.
    const std::vector<std::string> expected = {
        "C:\\Game\\new.txt:Validate",      "C:\\Game\\Data\\old.txt:Validate",
        "C:\\Game\\new.txt:Estimate",      "C:\\Game\\Data\\old.txt:Estimate",
        "C:\\Game\\new.txt:ConflictCheck", "C:\\Game\\Data\\old.txt:ConflictCheck",
        "C:\\Game\\new.txt:Preflight",     "C:\\Game\\Data\\old.txt:Preflight",
        "C:\\Game\\new.txt:Execute",       "C:\\Game\\Data\\old.txt:Execute",
        "C:\\Game\\new.txt:Postflight",    "C:\\Game\\Data\\old.txt:Postflight",
    };
    EXPECT_EQ(g_phases, expected);
}

// Installs that end before the commit leave the game folder exactly as it was.
TEST_F(InstallerStepsConcurrency, AnInstallThatFailsBeforeTheCommitLeavesTheDiskAsItWas)
{
    struct Case {
        const char* name;
        const char* option; // set to "1"
        const char* attributes;
        const char* message; // part of a result in the dialog that ends the run
        const char* title;   // of that dialog
    };
    const Case cases[] = {
        {"nondestructive", "nondestructive", "",
         "MESSAGE: The update would be installed: this trial run changed nothing.", "<Installer>"},
        {"execute", nullptr, "fail=\"Execute\"", "ERROR: fake failure in Execute", "<InstallFailed>"},
        {"canceled", nullptr, "cancel=\"Execute\"", "CANCEL: <InstallCanceled>", "<InstallFailed>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.option != nullptr)
            SetOption(c.option, "1");
        // A repair tool is there, but is offered only after a failure of its own kind.
        TarnvaleTest::WriteHostFile(Host("Game/Repair.exe"), "tool");
        WriteTwoFileScript(c.attributes);
        const Tree before = Snapshot("Game");
        RunInstall();

        EXPECT_EQ(Snapshot("Game"), before);
        EXPECT_FALSE(InstallerEngine::Get().Succeeded());
        EXPECT_EQ(InstallerEngine::Get().TrialRunCompleted(), c.option != nullptr);
        EXPECT_FALSE(Conditions::Get().Test("InstallComplete"));
        EXPECT_TRUE(Ran("C:\\Game\\new.txt:Preflight"));
        EXPECT_EQ(services_.GetCalls("StartWorkerThread").size(), 1u);
        EXPECT_FALSE(Ran("C:\\Game\\new.txt:Postflight"));
        const auto dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].at(0), c.title);
        EXPECT_TRUE(Contains(dialogs[0], c.message));
        // Only a failure of the install itself, not canceled, offers the repair tool.
        const bool repair = std::string(c.name) == "execute";
        EXPECT_EQ(dialogs[0].at(2), repair ? "<RepairButton>" : "<none>");
        EXPECT_EQ(Contains(dialogs[0], "MESSAGE: <ClickRepairButton>"), repair);
        EXPECT_EQ(services_.GetCalls("NotifyTrayBalloon").size(), 0u);
        {
            const std::vector<std::string> status = [this] {
                std::vector<std::string> texts;
                for (const auto& call : services_.GetCalls("ShowStatusText"))
                    texts.push_back(call.arguments.at(0));
                return texts;
            }();
            EXPECT_TRUE(Contains(status, "<CleaningUp>"));
        }
    }
}

TEST_F(InstallerStepsConcurrency, NotEnoughSpaceEndsTheInstallBeforeAnyChange)
{
    services_.SetFreeSpace("C:\\Game\\", 5);
    WriteTwoFileScript();
    const Tree before = Snapshot("Game");
    RunInstall();

    EXPECT_EQ(Snapshot("Game"), before);
    EXPECT_FALSE(InstallerEngine::Get().Succeeded());
    EXPECT_FALSE(Ran("C:\\Game\\new.txt:ConflictCheck"));
    EXPECT_TRUE(services_.GetCalls("StartWorkerThread").empty());
    const auto dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].at(0), "<InstallFailed>");
    EXPECT_TRUE(Contains(dialogs[0], "ERROR: <DiskHas"));
}

// After the commit a failing Postflight fails the install, but the new files stay.
TEST_F(InstallerStepsConcurrency, AFailureAfterTheCommitKeepsTheInstalledFiles)
{
    {
        const char* attributes = "fail=\"Postflight\"";
        Fresh();
        TarnvaleTest::WriteHostFile(Host("Game/Repair.exe"), "tool");
        WriteScript(std::string("<repack path=\"C:\\Game\\new.txt\" content=\"new bytes\" ") + attributes +
                    "/><repack path=\"C:\\Game\\Data\\old.txt\" content=\"replaced\"/>");
        RunInstall();

        EXPECT_FALSE(InstallerEngine::Get().Succeeded());
        EXPECT_FALSE(Conditions::Get().Test("InstallComplete"));
        EXPECT_EQ(ReadHost("Game/new.txt"), "new bytes");
        EXPECT_EQ(ReadHost("Game/Data/old.txt"), "replaced");
        EXPECT_FALSE(Ran("C:\\Game\\Data\\old.txt:Postflight"));
        const auto dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].at(0), "<InstallFailed>");
        EXPECT_TRUE(Contains(dialogs[0], "WARNING: <FilesMayBeLeftBehind> (InstallerEngine::Install)"));
    }
}

// A cancel once the commit has begun (a close request during Postflight) is ignored: every file is in
// place and the install reports what it did.
TEST_F(InstallerStepsConcurrency, ACancelAfterTheCommitBeganIsIgnored)
{
    Fresh();
    WriteScript("<repack path=\"C:\\Game\\new.txt\" content=\"new bytes\" cancel=\"Postflight\"/>"
                "<repack path=\"C:\\Game\\Data\\old.txt\" content=\"replaced\"/>");
    RunInstall();

    EXPECT_TRUE(InstallerEngine::Get().Succeeded());
    EXPECT_FALSE(InstallerEngine::Get().IsCanceled());
    EXPECT_TRUE(Conditions::Get().Test("InstallComplete"));
    EXPECT_EQ(ReadHost("Game/new.txt"), "new bytes");
    EXPECT_EQ(ReadHost("Game/Data/old.txt"), "replaced");
    EXPECT_TRUE(Ran("C:\\Game\\Data\\old.txt:Postflight"));
    for (const auto& dialog : Dialogs())
        EXPECT_NE(dialog.at(0), "<InstallFailed>");
}

// A commit cut off between the two moves of a file: the old bytes only under the trash name, the new
// only under the working name. The next start puts them right before the script is read.
TEST_F(InstallerStepsConcurrency, AnInterruptedCommitIsFinishedOrRefusedBeforeTheScriptIsRead)
{
    CommitJournal journal;
    journal.state = JournalState::committing;
    journal.working = {{kKindFile, "C:\\Game\\Data\\old.txt.temp"}};
    journal.moves = {{kKindFile, JournalMove::kNoSize, "C:\\Game\\Data\\old.txt", "C:\\Game\\Data\\old.txt.Trash"},
                     {kKindFile, 13, "C:\\Game\\Data\\old.txt.temp", "C:\\Game\\Data\\old.txt"}};
    journal.removals = {{kKindFile, "C:\\Game\\Data\\old.txt.Trash"}};
    const std::vector<uint8_t> bytes = EncodeCommitJournal(journal);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        Fresh();
        InstallerProductData::Get().SetSymbol("LogFileName", "EmberholtLog");
        fs::rename(Host("Game/Data/old.txt"), Host("Game/Data/old.txt.Trash"));
        TarnvaleTest::WriteHostFile(Host("Game/Data/old.txt.temp"), "earlier bytes");
        TarnvaleTest::WriteHostFile(Host(std::string("Game/") + kCommitJournalName),
                                    std::string(bytes.begin(), bytes.end() - (damaged ? 1 : 0)));
        Tarnvale::PathLookup::Clear();
        WriteScript("<repack path=\"C:\\Game\\new.txt\" content=\"new bytes\"/>");
        const Tree before = Snapshot("Game");
        RunInstall();

        const auto dialogs = Dialogs();
        ASSERT_FALSE(dialogs.empty());
        if (damaged) {
            // Nothing is touched on a guess, and no install builds on the folder.
            EXPECT_EQ(Snapshot("Game"), before);
            EXPECT_TRUE(g_phases.empty());
            EXPECT_EQ(dialogs[0].at(0), "<InstallFailed>");
            EXPECT_TRUE(Contains(dialogs[0], "is damaged or incomplete"));
            continue;
        }
        EXPECT_EQ(dialogs[0].at(0), "<Installer>");
        EXPECT_TRUE(Contains(dialogs[0], "MESSAGE: The previous install was interrupted"));
        EXPECT_TRUE(InstallerEngine::Get().Succeeded());
        const Tree expected = {{"Data", "<dir>"},           {"Data/old.txt", "earlier bytes"}, {"keep.txt", "untouched"},
                               {"new.txt", "new bytes"},    {"EmberholtLog.html", ReadHost("Game/EmberholtLog.html")}};
        EXPECT_EQ(Snapshot("Game"), expected);
        EXPECT_NE(ReadHost("Game/EmberholtLog.html").find("has been completed"), std::string::npos);
    }
}

// With a message log, the outcome is written there and no repair tool is offered.
TEST_F(InstallerStepsConcurrency, TheMessageLogRecordsTheOutcome)
{
    struct Case {
        const char* attributes;
        const char* line;
    };
    for (const Case& c : {Case{"", "MESSAGE: <InstallSuccessful>"},
                          Case{"fail=\"Execute\"", "ERROR: fake failure in Execute"}}) {
        SCOPED_TRACE(c.line);
        Fresh();
        SetOption("errors", "C:\\messages.txt");
        TarnvaleTest::WriteHostFile(Host("Game/Repair.exe"), "tool");
        WriteTwoFileScript(c.attributes);
        RunInstall();

        EXPECT_TRUE(Dialogs().empty());
        const std::string log = ReadHost("messages.txt");
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("ClickRepairButton"), std::string::npos) << log;
        EXPECT_NE(log.find("CLICKED: <OK>"), std::string::npos) << log;
    }
}

// The repair offer: the second button launches nothing when answered with the first.
TEST_F(InstallerStepsConcurrency, TheRepairToolIsOfferedOnlyWhenItExists)
{
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        Fresh();
        if (present)
            TarnvaleTest::WriteHostFile(Host("Game/Repair.exe"), "tool");
        WriteTwoFileScript("fail=\"Execute\"");
        RunInstall();
        const auto dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].at(2), present ? "<RepairButton>" : "<none>");
    }
}

TEST_F(InstallerStepsConcurrency, ConditionsOfTheStartAreUserConditions)
{
    WriteTwoFileScript();
    struct Case {
        const char* text;
        std::vector<std::string> set;
        std::vector<std::string> unset;
    };
    const Case cases[] = {
        {"alpha,beta", {"alpha", "beta"}, {}},
        {"alpha,,beta", {"alpha"}, {"beta"}},
        {"", {}, {"alpha", "beta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without a destination the folder dialog is canceled: the install ends before any change.
        services_.GetSettings().destinationPath.clear();
        services_.AddFolderAnswer(nullptr);
        InstallerEngine::Get().Start(c.text);
        services_.PumpUIThread();
        for (const std::string& name : c.set)
            EXPECT_TRUE(Conditions::Get().Test(name)) << name;
        for (const std::string& name : c.unset)
            EXPECT_FALSE(Conditions::Get().Test(name)) << name;
    }
    EXPECT_EQ(services_.GetCalls("StartWorkerThread").size(), 0u);
    EXPECT_EQ(services_.GetCalls("ShowInstallDirectoryDialog").size(), 3u);
}

TEST_F(InstallerStepsConcurrency, AStartWhileInstallingIsIgnored)
{
    WriteTwoFileScript("hold=\"Execute\"");
    InstallerEngine::Get().Start("");
    // Bounded: an install that never reaches its hold fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_held && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(g_held) << "the install never reached its hold";
    EXPECT_TRUE(InstallerEngine::Get().IsInstalling());
    const size_t operations = InstallerEngine::Get().GetOps().size();
    InstallerEngine::Get().Start("second");
    EXPECT_FALSE(Conditions::Get().Test("second"));
    EXPECT_EQ(InstallerEngine::Get().GetOps().size(), operations);
    g_release = true;
    EXPECT_TRUE(services_.PumpUIThreadUntil(
        [this] { return !services_.GetCalls("NotifyAssociationsChanged").empty(); }, std::chrono::seconds(30)));
    services_.JoinWorkers();
    EXPECT_TRUE(InstallerEngine::Get().Succeeded());
    EXPECT_EQ(ReadHost("Game/Data/old.txt"), "replaced");
}

TEST_F(InstallerStepsConcurrency, TheAgreementPageComesOnlyWithoutADestination)
{
    struct Case {
        bool destination;
        int answer;
        bool shown;
        bool installed;
    };
    const Case cases[] = {
        {true, 2, false, true},
        {false, 1, true, true},
        {false, 2, true, false},
    };
    TarnvaleTest::WriteHostFile(Host("Setup/EULA.html"), "<p>terms</p>");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.destination << " " << c.answer);
        Fresh();
        services_.GetSettings().destinationPath = c.destination ? "C:\\Game\\" : "";
        // Answers are queued only for the dialogs that come, so that none is left for the next case.
        if (c.shown)
            services_.AddAgreementAnswer(c.answer);
        if (!c.destination && c.installed)
            services_.AddFolderAnswer("C:\\Game\\");
        WriteTwoFileScript();
        InstallerEngine::Get().Start("");
        EXPECT_TRUE(services_.PumpUIThreadUntil(
            [this] { return !services_.GetCalls("NotifyAssociationsChanged").empty(); }, std::chrono::seconds(30)));
        services_.JoinWorkers();
        const auto shown = services_.GetCalls("ShowAgreementDialog");
        ASSERT_EQ(shown.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(shown[0].arguments.at(0), "C:\\Setup\\EULA.html");
            EXPECT_EQ(shown[0].arguments.at(1), "<EndUserLicenseAgreement>");
        }
        EXPECT_EQ(InstallerEngine::Get().Succeeded(), c.installed);
        EXPECT_EQ(ReadHost("Game/Data/old.txt"), c.installed ? "replaced" : "old bytes");
        // The main window closes only when a destination was given.
        EXPECT_EQ(services_.GetCalls("CloseMainWindow").size(), c.destination ? 1u : 0u);
    }
}

// A failed install on a nearly full disk says so.
TEST_F(InstallerStepsConcurrency, AFailureOnANearlyFullDiskAddsTheSpaceError)
{
    for (uint64_t free : {uint64_t(41943040), uint64_t(41943039)}) {
        SCOPED_TRACE(free);
        Fresh();
        services_.SetFreeSpace("C:\\Game\\", free);
        WriteTwoFileScript("fail=\"Execute\"");
        RunInstall();
        const auto dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(Contains(dialogs[0], "ERROR: <DiskIsTooFullFor"), free < 41943040);
    }
}

TEST_F(InstallerStepsConcurrency, AProgramFilesTargetIsOpenedToEveryoneFromVistaOn)
{
    for (bool vista : {false, true}) {
        SCOPED_TRACE(vista);
        Fresh();
        services_.GetSettings().vistaOrLater = vista;
        services_.GetSettings().destinationPath = "C:\\program files\\Emberholt\\";
        WriteTwoFileScript();
        RunInstall();
        const auto granted = services_.GetCalls("GrantEveryoneFullAccess");
        ASSERT_EQ(granted.size(), vista ? 1u : 0u);
        if (vista) {
            EXPECT_EQ(granted[0].arguments.at(0), "C:\\program files\\Emberholt\\");
        }
    }
}

// Without a destination: the script's ForceInstallPath, else the registry's install folder (with the
// product's appended part), else the folder dialog.
TEST_F(InstallerStepsConcurrency, TheInstallFolderIsFoundInOrder)
{
    struct Case {
        const char* name;
        bool force;
        bool registry;
        const char* dialogAnswer; // null: the dialog is not expected
        const char* root;
    };
    const Case cases[] = {
        {"forced", true, true, nullptr, "C:\\Game\\"},
        {"registry", false, true, nullptr, "C:\\Games\\Emberholt\\"},
        {"dialog", false, false, "C:\\Game\\", "C:\\Game\\"},
        {"dialog canceled", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        services_.GetSettings().destinationPath.clear();
        InstallerProductData::Get().Clear();
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
        if (c.registry) {
            fs::create_directories(Host("Games"));
            InstallerProductData::Get().SetSymbol("BaseInstallRegistryKey", "Emberholt/InstallPath");
            InstallerProductData::Get().SetSymbol("AppendToInstallLocation", "Emberholt");
            RegistryValue value;
            value.data = "C:\\Games";
            services_.WriteRegistryValue(RegistryHive::Machine, "Software\\Tarnvale Entertainment\\Emberholt",
                                         "InstallPath", value);
        }
        const bool canceled = c.dialogAnswer != nullptr && c.dialogAnswer[0] == '\0';
        if (c.dialogAnswer != nullptr)
            services_.AddFolderAnswer(canceled ? nullptr : c.dialogAnswer);
        WriteScript(std::string(c.force ? "<replace symbol=\"ForceInstallPath\" with=\"C:\\Game\\\"/>" : "") +
                    "<repack path=\"C:\\Game\\new.txt\" content=\"new bytes\"/>");
        InstallerEngine::Get().Start("");
        EXPECT_TRUE(services_.PumpUIThreadUntil(
            [this] { return !services_.GetCalls("NotifyAssociationsChanged").empty(); }, std::chrono::seconds(30)));
        services_.JoinWorkers();

        const auto dialogs = services_.GetCalls("ShowInstallDirectoryDialog");
        ASSERT_EQ(dialogs.size(), c.dialogAnswer != nullptr ? 1u : 0u);
        if (!dialogs.empty()) {
            EXPECT_EQ(dialogs[0].arguments.at(1), "Emberholt");
            EXPECT_EQ(dialogs[0].arguments.at(3), "9"); // the bytes the script needs
        }
        EXPECT_EQ(InstallerState::Get().roots[InstallerState::kRootInstall], c.root);
        EXPECT_EQ(InstallerEngine::Get().Succeeded(), !canceled);
        EXPECT_EQ(ReadHost("Game/new.txt"), canceled ? "" : "new bytes");
    }
}

// A conflict warning at the confirmation asks whether to install; the second button ends the install
// before the worker starts.
TEST_F(InstallerStepsConcurrency, AConflictWarningLetsTheUserStop)
{
    for (int answer : {1, 2}) {
        SCOPED_TRACE(answer);
        Fresh();
        services_.AddErrorDialogAnswer(answer);
        WriteTwoFileScript("warn=\"1\"");
        const Tree before = Snapshot("Game");
        RunInstall();
        const auto dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].at(0), "<ConflictWarning>");
        EXPECT_EQ(dialogs[0].at(1), "<Install>");
        EXPECT_EQ(dialogs[0].at(2), "<Cancel>");
        EXPECT_EQ(services_.GetCalls("StartWorkerThread").size(), answer == 1 ? 1u : 0u);
        EXPECT_EQ(InstallerEngine::Get().Succeeded(), answer == 1);
        if (answer == 2)
            EXPECT_EQ(Snapshot("Game"), before);
        else
            EXPECT_EQ(ReadHost("Game/Data/old.txt"), "replaced");
    }
}

// A worker thread that the system cannot start fails the install with an error, undoes what was
// created, and the engine finishes instead of staying "installing".
TEST_F(InstallerStepsConcurrency, AWorkerThatCannotStartFailsTheInstall)
{
    const Tree before = Snapshot("Game");
    services_.GetSettings().workerThreadsRefused = true;
    WriteScript("<repack path=\"C:\\Game\\new\\a.txt\" content=\"new bytes\"/>");
    RunInstall();
    services_.GetSettings().workerThreadsRefused = false;
    EXPECT_FALSE(InstallerEngine::Get().Succeeded());
    EXPECT_FALSE(Ran("C:\\Game\\new\\a.txt:Execute"));
    EXPECT_EQ(Snapshot("Game"), before);
    const auto dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].at(0), "<InstallFailed>");
    EXPECT_TRUE(Contains(dialogs[0], "ERROR: <InstallFailed> <ContactTechSupport> (InstallerEngine::ConfirmInstall/StartWorkerThread)"));
}

// A script that parses with a warning asks before going on; the second button ends the install
// before the install folder is sought.
TEST_F(InstallerStepsConcurrency, AScriptWarningLetsTheUserStop)
{
    services_.AddErrorDialogAnswer(2);
    WriteScript("<copy from=\"a.txt\" to=\"C:\\Game\\a.txt\"/>");
    RunInstall();
    const auto dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].at(0), "<ConflictWarning>");
    EXPECT_EQ(dialogs[0].at(2), "<Cancel>");
    EXPECT_TRUE(Contains(dialogs[0], "WARNING: The <copy> and <extract> tags are deprecated."));
    EXPECT_TRUE(Ran(":Estimate"));
    EXPECT_FALSE(Ran(":ConflictCheck"));
    EXPECT_TRUE(services_.GetCalls("StartWorkerThread").empty());
    EXPECT_FALSE(InstallerEngine::Get().Succeeded());
}
