// GameArchives.h - which of the installed game's archives holds each patched file today.
//
// For one locale at a time OpenGameArchives opens every game archive of the installed data layout and
// then the game's patch archives (patch archives rank above game archives, both above the installer's
// own patch archive), resolves the records of PatchFileMap against them and turns the content of the
// selected older patch archives into records of their own. Every archive it opens carries its pooled
// name, relative to the game folder, as user data; archives without one never resolve a record. All
// of them are closed again when it returns.
#pragma once

#include "generator/GeneratorState.h"

#include <string_view>
#include <vector>

// One archive of the installed game: its path under the game folder ("****" for the locale code) and
// the data layout levels that have it. The second path of every row is the same with "..\" before it.
struct GameArchiveRow {
    const char* path;
    bool required;
    int32_t firstLevel;
    int32_t lastLevel;
    bool perLocale;
    bool mayHoldFonts;
};

// The game's patch archives of one kind: the base name and the numbered name (2 to 9 formatted in).
struct PatchArchiveRow {
    const char* baseName;
    const char* numberedName;
    int32_t firstLevel;
    int32_t lastLevel;
    bool perLocale;
    bool underParentData;
};

// The rows in the order they are searched; row i opens with priority 10000 + i (game) or 20000 + i
// (patch).
const std::vector<GameArchiveRow>& GameArchiveTable();
const std::vector<PatchArchiveRow>& PatchArchiveTable();
// The font files that FixFonts zeroes, in order.
const std::vector<const char*>& FixFontsFiles();

// locale: "" for the classic layout, else "base" or a code. dataFolderFlag, owned by the caller, is
// cleared when a game archive is found only under "..\Data"; while it stays set the patch rows under
// "..\Data" are not searched.
Result OpenGameArchives(const LocaleCode& locale, std::string_view installPath, PatchFileMap& patchFiles,
                        int32_t patchIndex, bool universal, bool& dataFolderFlag);
// Resolves the unresolved records that are not on disk, have the revert flag (pass 0) or not (pass 1)
// and belong to the locale (any locale for ""), against the archives open now.
Result ResolveFileSources(const LocaleCode& locale, PatchFileMap& patchFiles, int32_t pass);
// Zeroes the font files in the archive file in order; stops at the first that fails. True when all
// were zeroed.
bool ApplyFixFonts(std::string_view archivePath);
// Overwrites the stored bytes of the archived file with zeros, in place; true when every byte was
// written. A stored span that does not lie within the archive file is left alone (false).
bool ZeroArchivedFile(std::string_view archivePath, std::string_view name);
