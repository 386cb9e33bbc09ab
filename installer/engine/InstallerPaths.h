// InstallerPaths.h - folder and path tests used when the install folder is checked, the disk-space
// check, and the registry readers that find earlier installs. Paths are UTF-8; '/' and '\' both
// separate.
#pragma once

#include "engine/Result.h"

#include <string>
#include <string_view>

// The part of the path up to and including its last separator, '/' turned into '\'; empty for a
// bare name.
std::string GetFolderOfPath(std::string_view path);
// Whether the path begins (ignoring case) with the folder followed by a '\'; with strict the path
// must also be longer. False for an empty folder.
bool IsPathInFolder(std::string_view path, std::string_view folder, bool strict);
// Whether the path is the Windows folder (written with its trailing '\') or lies below it.
bool IsInWindowsFolder(std::string_view path);
// The user's documents folder with a trailing '\'.
std::string GetDocumentsFolder();
