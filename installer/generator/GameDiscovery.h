// GameDiscovery.h - finds the installed game and answers what its data looks like: the layout level of
// its archives, its expansions, its locale and whether an expansion's locale data is damaged.
//
// The probes only look for files (a file under "Data\" also counts under "..\Data\", the data folder
// of the parent folder, unless said otherwise); they open an archive only to read the region code of a
// classic installation. Layout level, expansion level and the accepted locale are worked out at the
// first call, for the folder of that call, and returned unchanged afterwards.
#pragma once

#include "generator/GeneratorState.h"

#include <string>
#include <string_view>

// Finds the game folder (beside the installer, else in the registry, else in the per-user copy of the
// machine's registry key), fills installPath (ending in "\") and the uninstall folder, and makes the
// folder the install's destination.
Result FindInstallPath(std::string& installPath);
// An error naming the folder when it holds neither archive that tells a game's data layout
// (Data\common.RUZ, Data\interface.RUZ); streamed data is not looked for.
Result CheckGameData(std::string_view installPath);
// Whether the folder holds one of those archives; with `writtenByTrustedUser`, only an archive that
// a user this one trusts wrote and no other user may change counts (File::IsWrittenByTrustedUser).
bool HoldsGameData(std::string_view folder, bool writtenByTrustedUser = false);

// 1: classic layout (no common.RUZ); 2: locale folders; 3: locale folders, second generation.
int32_t GetDataLayoutLevel(std::string_view installPath);
int32_t DetectDataLayoutLevel(std::string_view installPath);
bool UsesLocaleFolders(std::string_view installPath);
// 0: no expansion; 1: the first; 2: also the second.
int32_t GetExpansionLevel(std::string_view installPath);
int32_t DetectExpansionLevel(std::string_view installPath);

// True when the locale's folder exists and the first expansion is installed but the locale's
// expansion archive is missing (no "..\Data\" variants).
bool IsExpansionCorrupted(std::string_view folder, const LocaleCode& code);

// Locale folders: accepts and keeps the code when its locale archive exists. Classic layout: the code
// becomes the installed region code. Once a code is kept, every call answers it.
Result SetLanguage(std::string_view installPath, LocaleCode& code);
// The region code from "Ebh.ini" inside the archive at the path (Language and Country, two letters
// each).
Result ReadRegionCode(std::string_view archivePath, LocaleCode& code);

// Whether the file exists under the install path, or else under its parent's data folder; the second
// form is the same relative path with "..\" before it.
bool DataFileExists(std::string_view installPath, std::string_view relativePath, bool writtenByTrustedUser = false);
