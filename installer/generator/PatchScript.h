// PatchScript.h - the writer half of the patch-script generator: the run that calls the readers in
// order and writes "InstallerFileList.xml" into the temporary data folder, its shared state, and one
// writer per section of the script.
//
// Every line is formatted into at most 1023 characters and ends with CR LF; every path, name or free
// text placed into an attribute is HTML-escaped. A line that would be longer is not written at all
// (a cut line is broken XML or names another path): it makes the run status an ERROR. Write results
// join the run status, which is tested at fixed points only, so a failed write is reported at the
// next test point.
#pragma once

#include "generator/GeneratorState.h"

#include "engine/base/LineSink.h"
#include "engine/base/RUZArchive.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One step of the script that writes a single plain file.
struct PatchJob {
    std::string input0; // the old file, or a file of the patch archives
    std::string input1; // the patch file inside the patch archive; "" when there is none
    std::string to;
    uint32_t size = 0;
    bool nonfatal = false;      // wrapped in a nonfatal element
    bool uninstallSkip = false; // its repack_into gets uninstall="skip"
};

// Lines collected for the rebuilt backup archives, each with the locale it belongs to.
struct BackupLine {
    LocaleCode locale;
    std::string line;
};
using BackupLines = std::vector<BackupLine>;
// Per locale: the files carried over as stored into the rebuilt backup archive, one line per path.
using BackupCopyMap = std::map<std::string, BackupLine, PatchPathLess>;

// The state of one generation run, created empty and released when the run ends.
struct PatchScriptRun {
    Result status; // every step's result, combined with Result::KeepWorst
    std::string installPath; // ends in "\"
    PatchCommands commands;
    std::string targetFolder; // install path + the prefix of the commands
    bool useLocale = false;
    int32_t expansionLevel = 0;
    PatchFileMap patchFiles;
    HDFileMap hdFiles;
    TestFileMap testFiles;
    UninstallSkipNames skipNames;
    DeleteList deleteList;
    LocaleList languages;
    bool dataFolderFlag = false;
    std::array<bool, LocaleList::kSlots> hasBackupFiles = {};
    LineSink* writer = nullptr;
    std::vector<PatchJob> jobs;
    std::array<BackupCopyMap, LocaleList::kSlots> backupCopyMaps;
    BackupLines fromBackup;
    BackupLines fromDisk;
    BackupLines fromBase;
    // The base archive of each slot as the on-disk section found it, relative to the game folder.
    std::array<std::string, LocaleList::kSlots> basePaths;
    int32_t partCount = 0; // extra patch archive parts opened

    // The line formatted, checked and written; a line over 1023 characters is refused (ERROR).
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same formatting and check, kept for writing later; "" when refused.
    std::string Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line formatted earlier.
    void Write(std::string_view line);
    // A test point: false when the run status is ERROR or worse and the run stops.
    bool Test() const { return !status.IsError(); }

    // The code a record's locale stands for: in the classic layout the empty code is the game's one
    // patch language.
    LocaleCode Effective(const LocaleCode& code) const;
    // A record of the locale belongs to L: its code is "base" or equals L.
    bool BelongsTo(const LocaleCode& code, const LocaleCode& language) const;
    // Its code equals L exactly (the game's patch archives).
    bool IsOf(const LocaleCode& code, const LocaleCode& language) const;
    // The slot before the first empty one.
    int LastSlot() const { return languages.Count() - 1; }
};

// Generates the script for the game the installer finds, patched from the patch archive (only its
// file name is used: extra parts are looked for in its folder). An install cut off in the game
// folder is finished or undone first; when that completed it, no script is written (see below).
Result& GeneratePatchScript(Result& result, const RUZArchive& patchArchive);
// Whether the last GeneratePatchScript found an interrupted install and completed it: nothing is to
// be installed then.
bool PreviousInstallCompleted();

// The archive-signing key text of the script's PublicKey symbol: the active strong key's modulus (512
// hex digits), its exponent (8) and the 7-letter text of the key file, joined by "/"; "" when no key
// of that form is in force.
std::string PublicKeyText();

// The relative path of a locale's backup and base archives.
std::string BackupArchivePath(const LocaleCode& code, bool useLocale);
std::string BaseArchivePath(const LocaleCode& code, bool useLocale);

// The sections in the order they are written; a false answer means the run stopped at a test point
// (the run status holds why).
void WriteScriptHead(PatchScriptRun& run);
bool WriteRemovalSection(PatchScriptRun& run);
void WritePatchArchivesSection(PatchScriptRun& run, std::string_view patchArchiveName);
bool WriteDiskFilesSection(PatchScriptRun& run);
bool WriteBackupArchivesSection(PatchScriptRun& run);
bool WriteGamePatchArchivesSection(PatchScriptRun& run);

// One folder level of the walk for left-over files.
struct FolderWalkRequest {
    bool (*filter)(std::string_view path) = nullptr; // files it answers false for are skipped
    PatchScriptRun* writer = nullptr;
    std::string root;           // folder being listed
    std::string relativePrefix; // the same relative to the first root
    const char* lineFormat = nullptr;
    int32_t depth = 0;          // further folder levels that may be entered
};
// Lists the request's root; links are never entered, and a joined path over 260 characters is
// skipped.
void StartFolderScan(FolderWalkRequest& request);
