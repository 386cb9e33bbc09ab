// InstallDirectory.cpp - the default install folder and the check of a typed or chosen one.
#include "app/InstallDirectory.h"

#include "app/OperatingSystem.h"

#include "engine/files/InstallerPaths.h"
#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

std::string GetDefaultInstallPath(const InstallFolderRequest& request)
{
    return request.defaultBaseFolder + request.appendToLocation;
}

DirectoryInfo UpdateDirectoryInfo(std::string_view path, const InstallFolderRequest& request)
{
    DirectoryInfo info;
    const std::string folder = WithTrailingSeparator(path, '\\');
    info.validation = ValidateInstallDirectory(folder, request.bytesNeeded, request.mustInstallInExistingFolder);
    info.okEnabled = !info.validation.IsError();
    // The free space still shows when there is too little of it.
    if (info.okEnabled || info.validation.message == Localize("{Win32_NotEnoughSpace}"))
        info.available = Shell().GetFreeSpace(FindExistingFolder(ToNativePath(folder)));
    if (info.okEnabled)
        info.chosen = StripTrailingSlashes(folder);
    return info;
}

std::string ConfirmInstallFolder(const DirectoryInfo& info)
{
    InstallerState::Get().flags |= InstallerState::kFlagDesktopShortcut;
    return info.chosen + "\\";
}
