// InstallDirectory.h - the install-folder choice apart from how it is shown: the default folder and
// the check that runs whenever the path changes.
#pragma once

#include "engine/base/Result.h"
#include "engine/services/ShellServices.h"

#include <cstdint>
#include <string>
#include <string_view>

// The base location followed by the folder to append.
std::string GetDefaultInstallPath(const InstallFolderRequest& request);

// What the dialog shows for one path.
struct DirectoryInfo {
    Result validation;       // its message is the dialog's status line
    bool okEnabled = false;  // only a valid folder can be confirmed
    uint64_t available = 0;  // free bytes at the nearest existing folder; 0 when not shown
    std::string chosen;      // the valid path without trailing separators; empty when invalid
};
DirectoryInfo UpdateDirectoryInfo(std::string_view path, const InstallFolderRequest& request);
// Confirms the valid path of the info: the folder with a trailing '\'; the desktop-shortcut box,
// which no console or controller shows, stays ticked.
std::string ConfirmInstallFolder(const DirectoryInfo& info);
