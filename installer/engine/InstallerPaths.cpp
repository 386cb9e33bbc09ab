// InstallerPaths.cpp - folder and path tests, the disk-space check and the registry readers.
#include "engine/InstallerPaths.h"

#include "engine/ShellServices.h"
#include "engine/StringUtilities.h"

#include "system/string/String.h"

// Treats paths purely as text. The Windows and documents folders come from the shell services, and
// the Windows test is the general prefix test with that folder filled in.
std::string GetFolderOfPath(std::string_view path)
{
    const size_t last = path.find_last_of("/\\");
    return last == std::string_view::npos ? std::string() : ToNativePath(path.substr(0, last + 1));
}

bool IsPathInFolder(std::string_view path, std::string_view folder, bool strict)
{
    if (folder.empty())
        return false;
    // The closing separator keeps sibling names apart: for "C:\Game" the prefix is "C:\Game\",
    // which the first 8 characters of "C:\Games\x" do not match.
    const std::string prefix = WithTrailingSeparator(folder, '\\');
    if (path.size() < prefix.size() || (strict && path.size() == prefix.size()))
        return false;
    const std::string head(path.substr(0, prefix.size()));
    return Tarnvale::String::EqualsI(head.c_str(), prefix.c_str());
}

bool IsInWindowsFolder(std::string_view path)
{
    return IsPathInFolder(path, Shell().GetWindowsFolder(), false);
}

std::string GetDocumentsFolder()
{
    std::string folder;
    Shell().GetSpecialFolderPath(kShellFolderPersonal, false, folder);
    return WithTrailingSeparator(folder, '\\');
}
