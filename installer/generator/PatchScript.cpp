// PatchScript.cpp - the generation run: the readers in order, the second attempt after a failed
// command file, the script file, and the line rules every section follows.
#include "generator/PatchScript.h"

#include "generator/GameDiscovery.h"
#include "generator/PatchCommandFile.h"
#include "generator/PatchLists.h"
#include "generator/SourceSearch.h"

#include "engine/InstallLog.h"
#include "engine/files/LineWriter.h"
#include "engine/base/MessageFormatting.h"
#include "engine/MessagePresentation.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/conflict/GameLock.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/signature/SignatureKeys.h"
#include "system/file/File.h"
#include "system/string/String.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <functional>

namespace {

constexpr uint32_t kMaxLine = 1023;

// Formats into a buffer large enough to tell an over-long line from one that fits; `line` gets the
// line, or the start of one that does not fit.
bool FormatChecked(std::string& line, const char* format, va_list arguments)
{
    char buffer[4 * 1024];
    const uint32_t length = Tarnvale::String::VFormat(buffer, sizeof buffer, format, arguments);
    line.assign(buffer, std::min<size_t>(std::min<size_t>(length, kMaxLine), std::strlen(buffer)));
    return length <= kMaxLine;
}

// Names the line by its start as written, not by its format.
Result LineTooLong(const std::string& start)
{
    return Result::Error(Localize("A line of the patch script would be longer than %u characters (\"%.60s\"). "
                                  "{ContactTechSupport} (GeneratePatchScript)",
                                  kMaxLine, start.c_str()));
}

// The game lacks the backup archive of one of its languages (of the classic game, without locale folders).
Result MissingBackupArchive(const std::string& relative, const LocaleCode& code, bool useLocale)
{
    if (!useLocale)
        return Result::Error(Localize(KeyOrDefault("GameHasNoBackupArchive%s",
                                                   "The game has no %s, which a game without language folders holds.")
                                          .c_str(),
                                      relative.c_str()));
    return Result::Error(Localize(KeyOrDefault("GameHasNoBackupArchive%sOfLanguage%s",
                                               "The game has no %s, which a game with the language %s holds.")
                                      .c_str(),
                                  relative.c_str(), code.c_str()));
}

bool AllLetters(std::string_view text)
{
    for (char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool g_previousInstallCompleted = false;

std::string ProductTitle()
{
    return InstallerProductData::Get().Substitute("{ProductName}");
}

// The recovery's outcome as an entry of its own in the game's HTML install log, written at once.
void LogRecovery(const std::string& installPath, const std::vector<Result>& results)
{
    const std::string logPath = InstallLog::LogPathIn(installPath);
    if (logPath.empty())
        return;
    InstallLog& log = InstallLog::Get();
    log.Reset();
    Result ignored;
    log.LoadTemplates(ignored, logPath);
    for (const Result& result : results)
        log.LogStatus(result);
    log.SetTitleSource(ProductTitle);
    log.Write(ignored, logPath);
    log.SetTitleSource(FormatEntryTitle);
    log.Reset();
}

// Finishes or undoes an install cut off in the game folder before anything reads the folder, so that
// the version tests, the look at the tree and the left-over scan see the old or the new game; a
// working log file a cut left behind goes too. The outcome is logged, and shown unless it only found
// old content of a completed install left to delete and none of it was there any more. False when
// the run stops: the folder is in a state no install may build on, or the recovery completed an
// install of this very patch and what it put in place is at the patch's target (one of another patch,
// of an unknown one, or one whose files are not shown to be at the target leaves the version tests to
// judge the tree; where they are shown not to be, the recovery's message says that its install was
// not complete).
bool RecoverGameFolder(PatchScriptRun& run)
{
    // Another installer's run on the game is left alone: nothing of the folder is touched.
    const Result locked = TakeGameLock(run.installPath);
    if (locked.IsError()) {
        run.status.KeepWorst(locked);
        return false;
    }
    std::vector<Result> results;
    Recovery recovery;
    const bool recovered = ConflictManager::Get().RecoverInterruptedCommit(run.installPath, results, &recovery);
    if (const std::string logPath = InstallLog::LogPathIn(run.installPath); !logPath.empty()) {
        const std::string working = WorkingLogPath(logPath);
        if (Tarnvale::File::GetKind(working.c_str()) == Tarnvale::kFileKindFile)
            Tarnvale::File::Delete(working.c_str());
    }
    // The journal's word alone does not end the run: anyone can write one naming this patch. What it
    // put in place must be at the patch's target; otherwise its install was not complete, and the
    // run says what the recovery did instead and installs.
    const bool thisPatch = recovered && recovery.outcome == RecoveryOutcome::completed && !recovery.patch.empty() &&
                           recovery.patch == InstalledPatchIdentity();
    const TargetVersionCheck target =
        thisPatch ? CheckTargetVersion(run.installPath, recovery.placed) : TargetVersionCheck::unknown;
    g_previousInstallCompleted = target == TargetVersionCheck::reached;
    if (target == TargetVersionCheck::notReached && recovery.said < results.size()) {
        const std::string journal = ToNativePath(CommitJournalPathFor(run.installPath));
        const std::string text =
            recovery.changed
                ? KeyOrDefault("Journal%sOfThisPatchNotCompleteWasCarriedOut",
                               "The install journal %s names an install of this patch, but the game is not at the "
                               "patch's target version, so that install was not complete. What the journal still "
                               "listed was done; the patch is installed now.")
                : KeyOrDefault("Journal%sOfThisPatchNotComplete",
                               "The install journal %s names an install of this patch, but the game is not at the "
                               "patch's target version, so that install was not complete. Nothing was changed; the "
                               "patch is installed now.");
        results[recovery.said] = Result::Message(Localize((text + " (GeneratePatchScript)").c_str(), journal.c_str()));
    }
    if (!results.empty())
        LogRecovery(run.installPath, results);
    if (!recovered) {
        // Start-up shows the run's status.
        for (const Result& each : results)
            run.status.KeepWorst(each);
        if (!run.status.IsError())
            run.status.KeepWorst(Result::Error(Localize("{InstallFailed} {ContactTechSupport} (GeneratePatchScript)")));
        return false;
    }
    if (!results.empty() && recovery.Shown())
        ShowMessages(results, Localize("{Installer}"), Localize("{OK}"), nullptr, 1);
    return !g_previousInstallCompleted;
}

// The readers, steps 1 to 7; false when the run stopped (the out result then holds why).
bool ReadGameAndPatch(PatchScriptRun& run, Result& result)
{
    GeneratorValues& values = Generator();
    run.status.KeepWorst(FindInstallPath(run.installPath));
    if (run.status.IsError())
        return result = run.status, false;
    if (!RecoverGameFolder(run))
        return result = run.status, false;
    run.status.KeepWorst(CheckGameData(run.installPath));
    if (run.status.IsError())
        return result = run.status, false;
    run.status.KeepWorst(ReadPatchCommands(run.installPath, run.commands));
    if (run.status.IsError()) {
        // A second reading goes on only for a test install that reads cleanly the second time.
        Result second;
        second.KeepWorst(FindInstallPath(run.installPath));
        if (!second.IsError())
            second.KeepWorst(ReadPatchCommands(run.installPath, run.commands));
        if (second.IsError() || !values.patchFlags.ebhTest)
            return result = run.status, false;
        run.status = second;
    }

    run.targetFolder = run.installPath + run.commands.prefix;
    run.useLocale = UsesLocaleFolders(run.installPath);
    run.expansionLevel = GetExpansionLevel(run.installPath);
    const std::function<Result()> readers[] = {
        [&] {
            return ReadPatchListFiles(run.patchFiles, run.useLocale, run.expansionLevel, run.hdFiles, run.testFiles,
                                      run.skipNames);
        },
        [&] { return GetPatchLanguages(run.installPath, run.patchFiles, run.languages); },
        [&] {
            return FindSourceFiles(run.patchFiles, run.commands.patchIndex, run.commands.universal, run.installPath,
                                   run.dataFolderFlag);
        },
    };
    for (const std::function<Result()>& read : readers) {
        run.status.KeepWorst(read());
        if (run.status.IsError())
            return result = run.status, false;
    }
    if (values.patchFlags.ignoreBackupRuz)
        return true;
    for (int slot = 0; slot < run.languages.Count(); ++slot) {
        const LocaleCode& code = run.languages[slot];
        if (code == LocaleCode("base"))
            continue;
        bool found = false;
        const std::string backup = BackupArchivePath(code, run.useLocale);
        // Every language of the game keeps its backup archive, even where the patch writes nothing to the
        // disk. A maker's texts that translate only the message its failed open gives keep that message.
        run.status.KeepWorst(Tarnvale::File::Exists((run.installPath + backup).c_str()) ||
                                     HasOnlyOlderKey(run.useLocale ? "GameHasNoBackupArchive%sOfLanguage%s"
                                                                   : "GameHasNoBackupArchive%s",
                                                     "Error%dOpening%s")
                                 ? FindHDFilesInBackupRUZ(run.installPath + backup, code, run.useLocale, found,
                                                          run.hdFiles, run.testFiles)
                                 : MissingBackupArchive(backup, code, run.useLocale));
        run.hasBackupFiles[slot] = run.hasBackupFiles[slot] || found;
        if (run.status.IsError())
            return result = run.status, false;
    }
    return true;
}

} // namespace

void PatchScriptRun::Line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string line;
    const bool fits = FormatChecked(line, format, arguments);
    va_end(arguments);
    if (!fits) {
        status.KeepWorst(LineTooLong(line));
        return;
    }
    Write(line);
}

std::string PatchScriptRun::Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string line;
    const bool fits = FormatChecked(line, format, arguments);
    va_end(arguments);
    if (!fits) {
        status.KeepWorst(LineTooLong(line));
        line.clear();
    }
    return line;
}

void PatchScriptRun::Write(std::string_view line)
{
    Result written;
    status.KeepWorst(writer->WriteLine(written, line));
}

LocaleCode PatchScriptRun::Effective(const LocaleCode& code) const
{
    if (code.empty() && !useLocale && languages.Count() > 0)
        return languages[0];
    return code;
}

bool PatchScriptRun::BelongsTo(const LocaleCode& code, const LocaleCode& language) const
{
    const LocaleCode effective = Effective(code);
    return effective == LocaleCode("base") || effective == language;
}

bool PatchScriptRun::IsOf(const LocaleCode& code, const LocaleCode& language) const
{
    return Effective(code) == language;
}

std::string BackupArchivePath(const LocaleCode& code, bool useLocale)
{
    return useLocale ? FormatString("Data\\%s\\backup-%s.RUZ", code.c_str(), code.c_str()) : "Data\\backup.RUZ";
}

std::string BaseArchivePath(const LocaleCode& code, bool useLocale)
{
    return useLocale ? FormatString("Data\\%s\\base-%s.RUZ", code.c_str(), code.c_str()) : "Data\\base.RUZ";
}

std::string PublicKeyText()
{
    const Tarnvale::Ruzak::SignatureKeys* keys = Tarnvale::Ruzak::ActiveSignatureKeys();
    if (keys == nullptr || keys->strongModulus.size() != 256 || keys->strongExponent.size() != 4 ||
        keys->strongText.size() != 7 || !AllLetters(keys->strongText))
        return {};
    const auto hex = [](const std::vector<uint8_t>& bytes) {
        return ToHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    return hex(keys->strongModulus) + "/" + hex(keys->strongExponent) + "/" + keys->strongText;
}

bool PreviousInstallCompleted()
{
    return g_previousInstallCompleted;
}

Result& GeneratePatchScript(Result& result, const RUZArchive& patchArchive)
{
    g_previousInstallCompleted = false;
    RegisterGeneratorSources();
    PatchScriptRun run;
    if (!ReadGameAndPatch(run, result))
        return result;

    LineWriter script;
    Result created;
    run.status.KeepWorst(script.Create(created, TemporaryDataFolder() + "InstallerFileList.xml"));
    if (run.status.IsError())
        return result = run.status;
    run.writer = &script;

    WriteScriptHead(run);
    if (WriteRemovalSection(run)) {
        WritePatchArchivesSection(run, patchArchive.GetName());
        if (WriteDiskFilesSection(run) && WriteBackupArchivesSection(run) && WriteGamePatchArchivesSection(run)) {
            Result closed;
            run.status.KeepWorst(script.Close(closed));
        }
    }
    return result = run.status;
}
