// ShellServices.cpp - the services in use, and the engine's helpers built on them.
#include "engine/ShellServices.h"

#include "engine/InstallerPaths.h"
#include "engine/MessageFormatting.h"
#include "engine/ScriptedShellServices.h"
#include "engine/StringUtilities.h"
#include "engine/SymbolTable.h"

namespace {

// Holds the shell services and the uninstall folder source as replaceable pointers, and builds the
// registry and folder helpers on them. The helpers reach the system through Shell(), so installing
// other services redirects them all at once. Both pointers start null and are neither locked nor
// owned here: what is installed must outlive its use.
ShellServices*& Installed()
{
    static ShellServices* services = nullptr;
    return services;
}

UninstallFolderSource& UninstallSource()
{
    static UninstallFolderSource source = nullptr;
    return source;
}

} // namespace

void SetUninstallFolderSource(UninstallFolderSource source)
{
    UninstallSource() = source;
}

std::string GetUninstallFolder()
{
    const UninstallFolderSource source = UninstallSource();
    // Without a registered source the answer is the empty text, so callers must not take it for a
    // usable folder.
    return source != nullptr ? source() : std::string();
}

ShellServices& Shell()
{
    if (ShellServices* services = Installed())
        return *services;
    // Built only when first needed and then kept, so after SetShellServices(nullptr) callers get
    // this same object again, with whatever state it has gathered.
    static ScriptedShellServices defaults;
    return defaults;
}

void SetShellServices(ShellServices* services)
{
    Installed() = services;
}

// Searches the user hive before the machine hive, so a user's value hides the machine's. With both
// "only" flags set no hive is left and the answer is false; text is written only when a value is
// found.
bool LoadRegString(std::string_view key, std::string_view name, uint32_t flags, std::string& text)
{
    std::string fullKey = (flags & kRegistryOtherMaker) != 0 ? "Software\\Vantrel\\" : "Software\\Tarnvale Entertainment\\";
    fullKey += key;
    RegistryHive hives[2];
    int count = 0;
    if ((flags & kRegistryMachineOnly) == 0)
        hives[count++] = RegistryHive::User;
    if ((flags & kRegistryUserOnly) == 0)
        hives[count++] = RegistryHive::Machine;
    for (int i = 0; i < count; ++i) {
        RegistryValue value;
        if (!Shell().ReadRegistryValue(hives[i], fullKey, name, value))
            continue;
        if (value.type == RegistryValue::Type::String)
            text = value.data;
        else if (value.type == RegistryValue::Type::Number)
            text = std::to_string(value.number);
        return true;
    }
    return false;
}

std::string GetBaseInstallLocation()
{
    const InstallerProductData& data = InstallerProductData::Get();
    // The product data takes precedence; the Program Files folder serves only when the symbol
    // expands to nothing.
    std::string folder = data.Substitute("{Win32_BaseInstallLocation}");
    if (!folder.empty())
        return folder;
    Shell().GetSpecialFolderPath(kShellFolderProgramFiles, false, folder);
    return folder;
}

namespace {

std::string StartMenuFolderIn(ShellFolder programs)
{
    std::string folder;
    Shell().GetSpecialFolderPath(programs, false, folder);
    const InstallerProductData& data = InstallerProductData::Get();
    // A product may name its menu folder apart from its own name; HasSymbol decides, so a symbol
    // defined as empty does not fall back to the product name.
    const std::string name = data.Substitute(data.HasSymbol("StartMenuFolderName") ? "{StartMenuFolderName}" : "{ProductName}");
    return FormatString("%s%s\\", WithTrailingSeparator(folder, '\\').c_str(), name.c_str());
}

} // namespace

// The folders of the NT family: this system runs on no other.
std::string GetDesktopFolder()
{
    std::string folder;
    // The desktop of all users is preferred; the current user's is asked for only when that lookup
    // fails.
    if (!Shell().GetSpecialFolderPath(kShellFolderCommonDesktop, false, folder))
        Shell().GetSpecialFolderPath(kShellFolderDesktop, false, folder);
    return WithTrailingSeparator(folder, '\\');
}

std::string GetStartMenuFolder()
{
    return StartMenuFolderIn(kShellFolderCommonPrograms);
}

std::string GetUserStartMenuFolder()
{
    return StartMenuFolderIn(kShellFolderPrograms);
}

Result& CheckNotSystemDirectory(Result& result, std::string_view path)
{
    // The message is localized only when the path is refused; otherwise any earlier content of
    // result is replaced by Ok.
    result = IsInWindowsFolder(path) ? Result::Error(Localize("{CannotInstallInSystemDirectory}")) : Result::Ok();
    return result;
}
