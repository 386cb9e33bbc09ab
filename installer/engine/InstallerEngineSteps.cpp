// InstallerEngineSteps.cpp - the steps of an install: start, the script, the install folder and the
// confirmation on the UI thread, the install itself on the worker thread, and the last step back on
// the UI thread.
#include "engine/InstallerEngine.h"

#include "engine/InstallLog.h"
#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"
#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/PendingVerdicts.h"
#include "engine/MessagePresentation.h"
#include "engine/OptionStore.h"
#include "engine/ProgressTracker.h"
#include "engine/base/RUZArchive.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/conflict/GameLock.h"
#include "engine/script/Conditions.h"
#include "engine/script/FileListParser.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/process/Process.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

constexpr uint64_t kSpaceForCleanUp = 41943040; // 40 MiB

bool Exists(const std::string& path) { return Tarnvale::File::Exists(path.c_str()); }

// Shows the list with a localized title and buttons, default answer 1.
int Show(const std::vector<Result>& results, const char* title, const char* button1, const char* button2 = nullptr)
{
    const std::string second = button2 != nullptr ? Localize(button2) : std::string();
    return ShowMessages(results, Localize(title), Localize(button1), button2 != nullptr ? second.c_str() : nullptr, 1);
}

int ShowOne(const Result& result, const char* title, const char* button1)
{
    return ShowSingleResult(result, Localize(title), Localize(button1), nullptr, 1);
}

bool AnyError(const std::vector<Result>& results)
{
    return std::any_of(results.begin(), results.end(), [](const Result& result) { return result.IsError(); });
}

bool IsDecimalNonZero(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10) != 0; }

// Gives up: the last step runs at once.
void GiveUp() { InstallerEngine::Finish(nullptr); }

// Finishes or undoes an install that was cut off in the folder, before anything else looks at it; the
// outcome goes to the HTML install log and, unless it only found old content of a completed install
// left to delete and none of it was there any more, to the user. Old content that a completed install left (the patch
// script's generator has tried it already in this run) is left to the install, which carries it into
// its own journal and tries it again after its commit. False when the folder is in a state that no
// install may build on (a damaged journal, or one that could not be carried out).
bool RecoverInterruptedInstall(const std::string& folder)
{
    CommitJournal leftOver;
    if (ReadLeftOverRemovals(folder, leftOver))
        return true;
    std::vector<Result> results;
    Recovery recovery;
    const bool recovered = ConflictManager::Get().RecoverInterruptedCommit(folder, results, &recovery);
    for (const Result& result : results)
        InstallLog::Get().LogStatus(result);
    if (!results.empty() && recovery.Shown())
        Show(results, recovered ? "{Installer}" : "{InstallFailed}", "{OK}");
    return recovered;
}

// The game folder, held from the confirmation of the install's folder to the install's end: every act
// of the install below it goes through it (File::ActBelow), following only the links that the game's
// owner or the user who runs the install made, so that a link another user planted in a game that user
// may write leads none of the install's deletions, folders, moves or reads outside the game.
Tarnvale::HeldFolder& HeldGame()
{
    static Tarnvale::HeldFolder& game = *new Tarnvale::HeldFolder;
    return game;
}

void ActBelowTheGame(const std::string& folder)
{
    Tarnvale::File::ActBelow(nullptr);
    HeldGame().FollowOwnLinks(true);
    if (HeldGame().Open(folder.c_str()))
        Tarnvale::File::ActBelow(&HeldGame());
}

void StopActingBelowTheGame()
{
    Tarnvale::File::ActBelow(nullptr);
    HeldGame().Close();
}

// The patch-note page beside the progress bar: the unpacked "Notes.html", else the installer data
// archive's "patch.html" written into the temporary data folder; empty when neither is there.
std::string FindPatchNotes()
{
    Result result;
    if (!ExtractFolderToTemp(result, "InstallCD\\Notes\\", true).IsError()) {
        const std::string notes = LocateExternalFile("Notes.html");
        if (Exists(notes))
            return notes;
    }
    RUZArchive archive;
    if (OpenInstallerDataArchive(result, archive).IsError())
        return {};
    std::vector<uint8_t> bytes;
    if (ReadRUZFileFromArchive(result, "patch.html", archive.GetHandle(), bytes).IsError())
        return {};
    const std::string path = TemporaryDataFolder() + "patch.html";
    InstallerFile file;
    if (file.Create(result, path).IsError())
        return {};
    if (file.Overwrite(result, 0, static_cast<uint32_t>(bytes.size()), bytes.data()).IsError()) {
        file.Close(result);
        return {};
    }
    if (file.Close(result).IsError())
        return {};
    return path;
}

} // namespace

void InstallerEngine::Start(std::string_view conditions)
{
    if (installing_)
        return;
    Conditions::Get().ClearUser();
    ProgressTracker::Get().Reset();
    ConflictManager::Get().Reset();
    InstallerState::Get().Reset();
    InstallLog::Get().Reset();
    for (const Result& warning : startupWarnings_)
        InstallLog::Get().LogStatus(warning);
    startupWarnings_.clear();
    ClearOps();
    ClearCanceled();
    succeeded_ = false;
    trialRunCompleted_ = false;
    refusedLinkReported_ = false;
    Tarnvale::File::ForgetRefusedLinks();
    // The commit's retries grow with what the install wrote and are recorded in the HTML install log;
    // its journal lies in the install folder.
    SetCommitServices({[] { return InstallerState::Get().bytesWritten; },
                       [](const std::string& line) { InstallLog::Get().Log(line); },
                       {},
                       [] { return InstallerState::Get().roots[InstallerState::kRootInstall]; }});

    for (int32_t n = 0;; ++n) {
        const std::string name = GetField(conditions, ',', n);
        if (name.empty())
            break;
        Conditions::Get().SetUser(name, true);
    }
    const std::string destination = Shell().GetDestinationPath();
    if (!destination.empty() && !RecoverInterruptedInstall(destination)) {
        GiveUp();
        return;
    }

    Result result;
    if (ExtractFolderToTemp(result, "InstallCD\\EULA\\", true).IsError()) {
        ShowOne(result, "{InstallFailed}", "{OK}");
        GiveUp();
        return;
    }
    const std::string page = LocateExternalFile("EULA.html");
    if (destination.empty() && Exists(page)) {
        Shell().ShowAgreementDialog(page, Localize("{EndUserLicenseAgreement}"), Localize("{Agree}"),
                                    Localize("{Disagree}"), &InstallerEngine::LoadFileList);
        return;
    }
    LoadFileList(1);
}

void InstallerEngine::LoadFileList(int answer)
{
    InstallerEngine& engine = Get();
    if (answer != 1) {
        GiveUp();
        return;
    }
    Result parse;
    const std::string script = LocateExternalFile("InstallerFileList.xml");
    if (Exists(script)) {
        parse = FileListParser::ParseDiskFile(script, engine);
    } else {
        RUZArchive archive;
        Result opened;
        if (OpenInstallerDataArchive(opened, archive).IsError()) {
            ShowOne(opened, "{InstallerCouldntInitialize}", "{OK}");
            GiveUp();
            return;
        }
        parse = FileListParser::ParseArchiveFile(archive.GetHandle(),
                                                 "InstallCD\\InstallerFileList\\InstallerFileList.xml", engine);
    }
    if (parse.IsError()) {
        ShowOne(parse, "{InstallerCouldntInitialize}", "{OK}");
        GiveUp();
        return;
    }

    std::vector<Result> collected;
    if (!engine.RunPhase(Phase::Validate, collected) || !engine.RunPhase(Phase::Estimate, collected)) {
        Show(collected, "{InstallerCouldntInitialize}", "{OK}");
        GiveUp();
        return;
    }
    if (parse.level > ResultLevel::MESSAGE)
        collected.push_back(parse);
    if (!collected.empty() && Show(collected, "{ConflictWarning}", "{Install}", "{Cancel}") == 2) {
        GiveUp();
        return;
    }
    ChooseLocation();
}

void InstallerEngine::ChooseLocation()
{
    const std::string destination = Shell().GetDestinationPath();
    if (!destination.empty()) {
        ConfirmInstall(destination.c_str());
        return;
    }
    if (Symbols::Get().HasSymbol("ForceInstallPath")) {
        const std::string forced = Symbols::Get().Substitute("{ForceInstallPath}");
        ConfirmInstall(forced.c_str());
        return;
    }
    InstallerProductData& product = InstallerProductData::Get();
    if (product.HasSymbol("BaseInstallRegistryKey")) {
        std::string path = ReadRegistryPath(product.Substitute("{BaseInstallRegistryKey}"), kRegistryMachineOnly);
        if (!path.empty()) {
            if (product.HasSymbol("AppendToInstallLocation"))
                path += product.Substitute("{AppendToInstallLocation}");
            const std::string folder = WithTrailingSeparator(path, '\\');
            ConfirmInstall(folder.c_str());
            return;
        }
    }
    InstallFolderRequest request;
    request.defaultBaseFolder = GetBaseInstallLocation();
    request.productName = product.Substitute("{ProductName}");
    request.appendToLocation = product.Substitute("{AppendToInstallLocation}");
    request.bytesNeeded = Get().bytesNeeded_;
    request.canCreateDesktopShortcut = IsDecimalNonZero(product.Substitute("{CanCreateDesktopShortcut}"));
    request.mustInstallInExistingFolder = IsDecimalNonZero(product.Substitute("{MustInstallInExistingFolder}"));
    Shell().ShowInstallDirectoryDialog(request, &InstallerEngine::ConfirmInstall);
}

void InstallerEngine::ConfirmInstall(const char* target)
{
    InstallerEngine& engine = Get();
    if (target == nullptr) {
        GiveUp();
        return;
    }
    const std::string folder = target;
    InstallerState::Get().roots[InstallerState::kRootInstall] = folder;
    InstallerState::Get().roots[InstallerState::kRootUninstall] = GetUninstallFolder();
    if (InstallerState::Get().roots[InstallerState::kRootUninstall].empty())
        engine.LeaveOutUninstallSteps();
    if (!RecoverInterruptedInstall(folder)) {
        GiveUp();
        return;
    }
    ActBelowTheGame(folder);

    std::vector<Result> collected;
    const std::string productName = InstallerProductData::Get().Substitute("{ProductName}");
    Result result;
    if (CheckDiskSpace(result, folder, productName.c_str(), "{DiskHas%sButNeeds%sToInstall%s}", engine.bytesNeeded_)
            .level > ResultLevel::MESSAGE)
        collected.push_back(result);
    if (CheckNotSystemDirectory(result, folder).level > ResultLevel::MESSAGE)
        collected.push_back(result);

    if (!AnyError(collected))
        engine.RunPhase(Phase::ConflictCheck, collected);
    if (!AnyError(collected)) {
        std::string programFiles;
        if (Shell().IsWindowsVistaOrLater() && Shell().GetSpecialFolderPath(kShellFolderProgramFiles, false, programFiles)) {
            programFiles = WithTrailingSeparator(programFiles, '\\');
            if (ToLower(folder).find(ToLower(programFiles)) != std::string::npos)
                Shell().GrantEveryoneFullAccess(folder);
        }
        ConflictManager::Get().CreateAllObjects(collected);
        bool goOn = true;
        engine.ReportRefusedLink(collected, goOn);
    }

    if (AnyError(collected))
        engine.PutRefusedLinkFirst(collected);
    if (AnyError(collected)) {
        std::vector<Result> errors;
        std::copy_if(collected.begin(), collected.end(), std::back_inserter(errors),
                     [](const Result& each) { return each.IsError(); });
        Show(errors, "{InstallFailed}", "{OK}");
        GiveUp();
        return;
    }
    if (!collected.empty() && Show(collected, "{ConflictWarning}", "{Install}", "{Cancel}") != 1) {
        GiveUp();
        return;
    }

    if (GetOption("nopatchnotes").empty())
        engine.patchNotesPath_ = FindPatchNotes();
    const std::string logPath = InstallLog::Get().GetLogPath();
    if (!logPath.empty()) {
        Result loaded;
        InstallLog::Get().LoadTemplates(loaded, logPath);
    }
    // Set before the worker exists, so that a close request or a second start in between already
    // sees an install running.
    engine.installing_ = true;
    if (!Shell().StartWorkerThread(&InstallerEngine::InstallThread, nullptr)) {
        engine.installing_ = false;
        ShowOne(Result::Error(Localize("{InstallFailed} {ContactTechSupport} (InstallerEngine::ConfirmInstall/StartWorkerThread)")),
                "{InstallFailed}", "{OK}");
        GiveUp();
    }
}

void InstallerEngine::InstallThread(void*)
{
    InstallerEngine& engine = Get();
    engine.installing_ = true;
    Shell().OpenProgressWindow(engine.patchNotesPath_);
    Shell().ShowStatusText(Localize("{PreparingToInstall}"));

    std::vector<Result> collected;
    const uint64_t diskFullReports = DiskFullReports();
    engine.succeeded_ = engine.Install(collected);

    const std::string installFolder = InstallerState::Get().roots[InstallerState::kRootInstall];
    const std::string repairTool = FormatString("%s\\Repair.exe", installFolder.c_str());
    const char* title = nullptr;
    bool offerRepair = false;
    const bool messageLog = !GetOption("errors").empty();
    if (engine.succeeded_) {
        title = "{InstalledWithWarnings}";
        Shell().NotifyTrayBalloon(GetInstallerTitle(), Localize("{InstallSuccessful}"));
        engine.WriteInstallLog();
        // The last word of the progress window, with or without a patch-note page to read before it goes.
        if (!messageLog) {
            Shell().ShowStatusText(Localize("{InstallSuccessful}"));
            if (!engine.patchNotesPath_.empty())
                Shell().WaitForFinishConfirmation();
        }
    } else {
        const std::string productName = InstallerProductData::Get().Substitute("{ProductName}");
        // A failure that already said the disk is full is not followed by a second message saying so.
        Result space;
        if (DiskFullReports() == diskFullReports &&
            CheckDiskSpace(space, installFolder, productName.c_str(), "{DiskIsTooFullFor%s}", kSpaceForCleanUp).level >
                ResultLevel::MESSAGE) {
            collected.push_back(space);
            InstallLog::Get().LogStatus(space);
        }
        engine.PutRefusedLinkFirst(collected);
        Shell().ShowStatusText(Localize("{CleaningUp}"));
        const size_t beforeUndo = collected.size();
        ConflictManager::Get().UncreateAllObjects(collected);
        // A trial run changed nothing only when its undo left nothing; what it left is named, and the
        // journal keeps it for the next start.
        if (engine.trialRunCompleted_ && collected.size() == beforeUndo) {
            collected.push_back(Result::Message(
                Localize(KeyOrDefault("TrialRunChangedNothing",
                                      "The update would be installed: this trial run changed nothing.").c_str())));
        } else if (engine.trialRunCompleted_) {
            engine.trialRunCompleted_ = false;
            collected.insert(collected.begin() + static_cast<std::ptrdiff_t>(beforeUndo),
                             Result::Error(Localize(KeyOrDefault("TrialRunCouldNotUndo",
                                                                 "The update would be installed, but this trial run could "
                                                                 "not undo all it did: what it left stays in the game "
                                                                 "until the next start deletes it.")
                                                        .c_str()) +
                                           " (InstallerEngine::InstallThread)"));
        }
        for (size_t index = beforeUndo; index < collected.size(); ++index)
            InstallLog::Get().LogStatus(collected[index]);
        title = engine.trialRunCompleted_ ? "{Installer}" : "{InstallFailed}";
        if (!engine.canceled_ && !messageLog && Exists(repairTool)) {
            offerRepair = true;
            collected.push_back(Result::Message(Localize("{ClickRepairButton}")));
        }
        engine.WriteInstallLog();
    }

    Shell().CloseProgressWindow();
    if (!collected.empty()) {
        if (Show(collected, title, "{OK}", offerRepair ? "{RepairButton}" : nullptr) == 2)
            Tarnvale::Process::LaunchNoArguments(repairTool.c_str(), nullptr, nullptr);
    } else if (messageLog) {
        ShowOne(Result::Message(Localize("{InstallSuccessful}")), "{Installer}", "{OK}");
    }

    collected.clear();
    engine.installing_ = false;
    Shell().PostToUIThread(&InstallerEngine::Finish, nullptr, false);
}

bool InstallerEngine::Install(std::vector<Result>& collected)
{
    // Checks still running when the install stops are stopped: nothing they cover is committed.
    struct DropVerdicts {
        ~DropVerdicts() { DropPendingVerdicts(); }
    } drop;
    {
        ProgressScope band(0.0f, 0.01f);
        if (!RunPhase(Phase::Preflight, collected))
            return false;
    }
    {
        ProgressScope band(0.01f, 0.97f);
        const size_t before = collected.size();
        const bool executed = RunPhase(Phase::Execute, collected);
        // The signature checks that ran beside the steps give their verdicts before anything they cover
        // is committed; after a failed step too, so that a patch that does not verify says so (unless
        // the user canceled), and first: what failed after the check began read bytes it did not cover.
        bool verified = true;
        if (executed || !IsCanceled()) {
            const size_t reported = collected.size();
            ReportVerdicts(TakeVerdicts(true), collected, verified);
            std::rotate(collected.begin() + static_cast<std::ptrdiff_t>(before),
                        collected.begin() + static_cast<std::ptrdiff_t>(reported), collected.end());
        }
        if (!executed || !verified)
            return false;
    }
    // A patch file found changed while it was read is damaged, even where the read that found it was
    // passed over (an optional file): nothing read from it is committed.
    if (const Result unchanged = CheckedArchivesUnchanged(); unchanged.IsError()) {
        InstallLog::Get().LogStatus(unchanged);
        collected.push_back(unchanged);
        return false;
    }
    if (!GetOption("nondestructive").empty()) {
        // Nothing is committed: the failure path undoes it all and says what the run found.
        canceled_ = true;
        trialRunCompleted_ = true;
        return false;
    }
    {
        ProgressScope band(0.98f, 0.01f);
        // From here on the install reports what it did: a cancel can no longer undo the commit.
        committing_ = true;
        // Old content that could not be deleted is named in the results and stays for the next
        // start to delete: the new files are in place, so the install succeeded.
        if (!ConflictManager::Get().ResolveConflicts(collected))
            return false;
        ProgressTracker::Get().Set(0.5f);
        ConflictManager::Get().WriteChangeLog();
        ProgressTracker::Get().Set(1.0f);
    }
    ProgressScope band(0.99f, 0.01f);
    // From here the install can no longer be canceled from the window.
    Shell().DisableCancelButton();
    if (!RunPhase(Phase::Postflight, collected)) {
        const Result warning = Result::Warning(Localize("{FilesMayBeLeftBehind} (InstallerEngine::Install)"));
        InstallLog::Get().LogStatus(warning);
        collected.push_back(warning);
        return false;
    }
    band.Leave();
    ProgressTracker::Get().Set(1.0f);
    return true;
}

void InstallerEngine::WriteInstallLog()
{
    InstallLog& log = InstallLog::Get();
    const std::string path = log.GetLogPath();
    if (log.IsEmpty() || path.empty())
        return;
    Result result;
    log.Write(result, path);
    log.Reset();
}

void InstallerEngine::Finish(void*)
{
    InstallerEngine& engine = Get();
    if (!engine.succeeded_) {
        std::vector<Result> undone;
        ConflictManager::Get().UncreateAllObjects(undone);
        if (!undone.empty())
            Show(undone, "{InstallFailed}", "{OK}");
    }
    // The install is over: another installer may update the game now.
    StopActingBelowTheGame();
    ReleaseGameLocks();
    Conditions::Get().SetUser("InstallComplete", engine.succeeded_);
    if (Conditions::Get().Test("PromptForRestart")) {
        Conditions::Get().SetSystem("PromptForRestart", false);
        const std::string productName = InstallerProductData::Get().Substitute("{ProductName}");
        const std::string message = engine.succeeded_
                                        ? Localize("{Win32_SuccessfulInstall%sRestartMessage}", productName.c_str())
                                        : Localize("{Win32_GenericRestartMessage}");
        Shell().AskForRestart(message);
    }
    Shell().NotifyAssociationsChanged();
    if (!Shell().GetDestinationPath().empty())
        Shell().CloseMainWindow();
    if (engine.succeeded_)
        engine.NotifyChannelDone();
}
