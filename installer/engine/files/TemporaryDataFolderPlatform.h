// TemporaryDataFolderPlatform.h - the operating-system side of the temporary data folder.
#pragma once

#include <string>

// Creates a new folder inside `parent` (Windows form) that only the current user can enter, with a
// name nobody could have taken before; answers its Windows form without a trailing separator.
bool CreatePrivateFolder(const std::string& parent, std::string& folder);
