// SourceSearch.h - the search for the current holder of every patched file across the game's
// locales, the installed and patch languages, and the backup archives that keep copies of the files
// patched on disk.
#pragma once

#include "generator/GeneratorState.h"

#include <string_view>
#include <vector>

// The locale codes the game can have, in order; "base" names the locale-independent data.
const std::vector<LocaleCode>& LocaleTable();

// Runs OpenGameArchives once with the empty locale for a classic game without streaming, otherwise
// once per patch language. Sets dataFolderFlag first (clear for a test install with locale folders).
Result FindSourceFiles(PatchFileMap& patchFiles, int32_t patchIndex, bool universal, std::string_view installPath,
                       bool& dataFolderFlag);

// Both lists are worked out at the first call, for the arguments of that call, and kept with their
// result; later calls get copies.
Result GetInstalledLanguages(std::string_view installPath, LocaleList& languages);
Result GetPatchLanguages(std::string_view installPath, const PatchFileMap& patchFiles, LocaleList& languages);
// Locale folders: "base", then every code of LocaleTable whose locale archive exists (each code once,
// at most 13). Classic layout: the installed region code.
LanguagesFact FindInstalledLanguages(std::string_view installPath);
// The installed languages that the patch has data for (all of them when its records are all "base").
// A language without data fails the patch, or is dropped when the ToolsPatch flag is set.
LanguagesFact ChoosePatchLanguages(std::string_view installPath, const PatchFileMap& patchFiles);

// Lists the locale's backup archive and records its files as on-disk files that are in the backup
// (and so in TestFileMap where it names them); sets hasBackupFiles when the list holds a file.
Result FindHDFilesInBackupRUZ(std::string_view archivePath, const LocaleCode& locale, bool useLocale,
                              bool& hasBackupFiles, HDFileMap& hdFiles, TestFileMap& testFiles);
// Appends the archive's files with their sizes to the locale's entry of the backup file lists.
Result ListArchiveFiles(std::string_view archivePath, const LocaleCode& locale);
