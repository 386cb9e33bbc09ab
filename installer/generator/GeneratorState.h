// GeneratorState.h - what the two halves of the patch-script generator share: the records and
// containers that the readers fill and the writer consumes, their orderings and lookups, the values
// kept for the whole process, and the pool that gives every opened archive a stable name.
//
// Everything here is used on one thread (the UI thread during start-up); nothing is locked.
#pragma once

#include "engine/base/Result.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A locale code as the records keep it: "" or up to four characters such as "enUS" or "base".
class LocaleCode {
public:
    LocaleCode() = default;
    // The first four characters of the text, up to a NUL.
    LocaleCode(std::string_view text);
    LocaleCode(const char* text) : LocaleCode(std::string_view(text != nullptr ? text : "")) {}
    LocaleCode(const std::string& text) : LocaleCode(std::string_view(text)) {}

    const char* c_str() const { return text_.data(); }
    std::string_view View() const { return text_.data(); }
    bool empty() const { return text_[0] == '\0'; }
    // Exact comparison of the codes.
    bool operator==(const LocaleCode& other) const { return View() == other.View(); }
    bool EqualsIgnoringCase(const LocaleCode& other) const;

private:
    std::array<char, 5> text_ = {};
};

// One file that the patch touches; the value of PatchFileMap under the file's target path.
struct PatchFileRecord {
    std::string source;            // the new content's name in the patch archive; empty for other forms
    const char* archive = nullptr; // pooled name of the archive that holds the file today
    LocaleCode locale;
    bool resolved = false;      // the holder is known, or none is needed (delete records)
    bool optional = false;      // optional.lst, on-disk records only
    bool takenAsStored = false; // carried over as stored from an older patch archive
    bool deleted = false;       // the file is removed
    bool revert = false;        // looked up in the game archives only
    bool onDisk = false;        // a plain file of the game folder (hdfiles.lst)
    bool uninstallSkip = false; // the uninstaller leaves the on-disk file in place
    bool runOnce = false;       // the target is "Config\RunOnce.cfg"
    uint32_t size = 0;
};

// The key order of PatchFileMap: by extension (the text after the last '.' of the last component),
// then by the whole path, both ignoring case.
bool ComparePatchPaths(std::string_view a, std::string_view b);
struct PatchPathLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return ComparePatchPaths(a, b); }
};
// Records with equal keys stay in the order in which they were added.
using PatchFileMap = std::multimap<std::string, PatchFileRecord, PatchPathLess>;

// A file patched as a plain file on disk.
struct HDFileRecord {
    uint8_t inBackup = 0; // found in the locale's backup archive
    LocaleCode locale;
    uint32_t size = 0;    // its size in the backup archive
};
struct PathLessIgnoringCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using HDFileMap = std::multimap<std::string, HDFileRecord, PathLessIgnoringCase>;
using TestFileMap = HDFileMap;
using DeleteList = std::set<std::string, PathLessIgnoringCase>;
using UninstallSkipNames = std::set<std::string, PathLessIgnoringCase>;

// What the patch command file says about the patch.
struct PatchCommands {
    std::string prefix;        // "" or "EbhTest\"
    int32_t patchIndex = 0;    // 0 to 8
    bool universal = false;    // no patch archive of the game is read
    std::string launcher;      // SetLauncher's program, relative to the game folder
    std::string patchVersion;
    std::string shortcutName;
};

// Up to 13 locale codes; the first empty slot ends the list.
class LocaleList {
public:
    static constexpr int kSlots = 13;

    int Count() const;
    const LocaleCode& operator[](int slot) const { return slots_[slot]; }
    bool Contains(const LocaleCode& code) const;
    // Adds the code after the last one; false when all slots are taken.
    bool Append(const LocaleCode& code);
    // Drops the code of the slot; the codes after it move up one slot.
    void RemoveAt(int slot);
    bool operator==(const LocaleList& other) const = default;

private:
    std::array<LocaleCode, kSlots> slots_ = {};
};

// A list of languages together with the result of working it out.
struct LanguagesFact {
    LocaleList list;
    Result result;
};

struct PatchFlagSet {
    bool ignoreBackupRuz = false; // the writer leaves the backup archives alone
    bool fixFonts = false;        // the game archive search zeroes the font files
    bool toolsPatch = false;      // no target-version check; patch languages without data are dropped
    bool ebhTest = false;         // a test install
};

// One file of a backup archive.
struct BackupFile {
    std::string name;
    uint32_t size = 0;
};

// The values kept for the whole process: only ever set, apart from the resets named at each writer.
struct GeneratorValues {
    std::string patchTargetVersion;
    std::string patchFromVersion;
    std::string uninstallFolder;
    PatchFlagSet patchFlags;
    std::string repairServerName; // at most 259 characters
    std::map<std::string, std::vector<BackupFile>> backupFileLists; // by locale code

    // Facts about the installed game, each worked out at its first use and then kept.
    std::optional<int32_t> layoutLevel;
    std::optional<int32_t> expansionLevel;
    std::optional<LocaleCode> locale;
    std::optional<LanguagesFact> installedLanguages;
    std::optional<LanguagesFact> patchLanguages;
};

GeneratorValues& Generator();
// Forgets every value and fact (tests start afresh); the name pool stays, so pooled names held by
// records remain valid.
void ResetGeneratorValues();

// The pooled copy of the name: equal names (compared exactly) give the same pointer, valid until the
// process ends. The pool grows as needed; no name is ever cut.
const char* InternArchiveName(std::string_view name);

// The first record under the path; with useLocale the first whose locale equals the code ignoring
// case. The map's end when there is none.
PatchFileMap::iterator FindPatchFileRecord(PatchFileMap& map, std::string_view path, const LocaleCode& locale,
                                           bool useLocale);
HDFileMap::iterator FindHDFileRecord(HDFileMap& map, std::string_view path, const LocaleCode& locale, bool useLocale);

// The pattern (cut to 511 characters) with every "****" replaced by the code.
std::string SubstituteLocale(std::string_view pattern, const LocaleCode& code);
// The pooled name of the game's patch archive that receives a patch with this index.
const char* PatchArchiveName(bool classicLayout, int32_t patchIndex, const LocaleCode& code);
// When the extension differs (ignoring case) from lastExtension: remembers it, makes the HTML-escaped
// "{Installing%sInto%s}" message for files of that kind going into the archive, and answers true.
bool ProgressMessageForFile(std::string& lastExtension, std::string_view extension, std::string_view archiveName,
                            std::string& message);
// True for the extensions "Temporary" and "Trash", ignoring case.
bool IsLeftoverTempFile(std::string_view name);

// Reads one of the patch's own files (its command file, its lists) whole from the open archives, as
// ReadRUZFile does. A file that is there but cannot be read whole is a damaged patch archive: the
// ERROR says so, naming the archive that holds it, and asks for the patch to be downloaded again.
// `missing`, when given, tells whether a failure was the file's absence.
Result& ReadPatchFile(Result& result, const char* name, std::vector<uint8_t>& bytes, bool* missing = nullptr);

// The title of an HTML install log entry: the product's name and the versions patched from and to.
std::string FormatEntryTitle();
// A copy of the uninstall folder that the game discovery found.
std::string GeneratorUninstallFolder();
// Hands the entry title and the uninstall folder to the install engine.
void RegisterGeneratorSources();
