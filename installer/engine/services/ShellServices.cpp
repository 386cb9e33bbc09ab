// ShellServices.cpp - the engine's helpers built on the services in use.
#include "engine/services/ShellServices.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "system/error/ErrorState.h"
#include "system/file/File.h"

namespace {

// Helpers that turn the installer's requests into registry values, shortcuts and folder paths,
// nearly all carried out by the service object that Shell() returns. Registry helpers build the
// full key and choose the hives from the caller's flags, then hand over single values. Shortcut
// helpers fill a ShellLink and leave the writing to the service. Folder helpers join a service's
// answer with product texts or task details. The one state kept here is the uninstall folder
// source, which has to be set before GetUninstallFolder can give more than an empty string.
UninstallFolderSource& UninstallSource()
{
    // Null until SetUninstallFolderSource runs; the function returns a reference, so the setter
    // assigns through it.
    static UninstallFolderSource source = nullptr;
    return source;
}

} // namespace

// A later call replaces the source, and null brings back the empty answer.
void SetUninstallFolderSource(UninstallFolderSource source)
{
    UninstallSource() = source;
}

std::string GetUninstallFolder()
{
    const UninstallFolderSource source = UninstallSource();
    return source != nullptr ? source() : std::string();
}

namespace {

// The key of the installer's own values: the maker's root, or the online service's with flag 2.
std::string RegistryKeyPath(std::string_view key, uint32_t flags)
{
    // Both prefixes end in a backslash, so the key must come without a leading one.
    std::string path = (flags & kRegistryOtherMaker) != 0 ? "Software\\Vantrel\\" : "Software\\Tarnvale Entertainment\\";
    path += key;
    return path;
}

// A save goes to one hive only: the user's, unless the machine-only flag is set. With flags 0
// LoadRegString and DeleteRegValue cover both hives, while a save touches just the user's.
RegistryHive SaveHive(uint32_t flags)
{
    return (flags & kRegistryMachineOnly) != 0 ? RegistryHive::Machine : RegistryHive::User;
}

} // namespace

// Answers true at the first hive that holds the value and turns a number into decimal text, so 42
// is read as "42". When no hive has it, text keeps what the caller put there, which lets a caller
// preset a default.
bool LoadRegString(std::string_view key, std::string_view name, uint32_t flags, std::string& text)
{
    // The code left when no hive is read at all: the key could not be opened.
    constexpr int32_t kErrorKeyNotOpened = 1011;
    // Set before the reads, so that it stands when the flags exclude both hives and the loop never
    // runs.
    Tarnvale::ErrorState::Get()->SetLastError(kErrorKeyNotOpened);
    const std::string fullKey = RegistryKeyPath(key, flags);
    RegistryHive hives[2];
    int count = 0;
    // The user hive is placed first, so a user's value hides the machine's value of the same name.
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

bool SaveRegDword(std::string_view key, std::string_view name, uint32_t flags, uint32_t value)
{
    RegistryValue number;
    number.type = RegistryValue::Type::Number;
    number.number = value;
    return Shell().WriteRegistryValue(SaveHive(flags), RegistryKeyPath(key, flags), name, number);
}

bool SaveRegString(std::string_view key, std::string_view name, uint32_t flags, std::string_view text)
{
    RegistryValue string;
    // The type is left at RegistryValue's default; only the text is filled in.
    string.data = text;
    return Shell().WriteRegistryValue(SaveHive(flags), RegistryKeyPath(key, flags), name, string);
}

bool DeleteRegValue(std::string_view key, std::string_view name, uint32_t flags)
{
    const std::string path = RegistryKeyPath(key, flags);
    bool deleted = false;
    if ((flags & kRegistryMachineOnly) == 0)
        deleted = Shell().DeleteRegistryValue(RegistryHive::User, path, name);
    // The call stands to the left of ||, so the machine's value is deleted even when the user's
    // already was. The answer is true when at least one deletion succeeded.
    if ((flags & kRegistryUserOnly) == 0)
        deleted = Shell().DeleteRegistryValue(RegistryHive::Machine, path, name) || deleted;
    return deleted;
}

// Writes under the machine hive whatever the user's rights; the key serves both as the subkey's
// name and as the displayed name.
bool WriteUninstallRegistryEntry(std::string_view key, std::string_view iconPath, std::string_view uninstallCommand)
{
    const std::string entry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(key);
    const std::pair<const char*, std::string_view> values[] = {
        {"DisplayIcon", iconPath},
        {"DisplayName", key},
        {"UninstallString", uninstallCommand},
        {"Publisher", "Tarnvale Entertainment"},
    };
    bool written = true;
    for (const auto& [name, text] : values) {
        RegistryValue value;
        value.data = text;
        // The write comes before && so that a failed value does not stop the later ones; one
        // failure still makes the whole answer false.
        written = Shell().WriteRegistryValue(RegistryHive::Machine, entry, name, value) && written;
    }
    // Runs even after a failed write, since some of the values may have changed.
    PurgeARPCache(key);
    return written;
}

void PurgeARPCache(std::string_view key)
{
    const std::string cached =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + std::string(key);
    // The results are ignored: a missing cache entry is no error to the callers.
    Shell().DeleteRegistryKey(RegistryHive::Machine, cached);
    Shell().DeleteRegistryKey(RegistryHive::User, cached);
}

// A failed entry becomes a warning rather than an error.
Result AddToAddRemovePrograms(std::string_view key, std::string_view iconPath, std::string_view uninstallCommand)
{
    if (WriteUninstallRegistryEntry(key, iconPath, uninstallCommand))
        return Result::Ok();
    return Result::Warning(Localize("{Win32_CouldNotCreateAddRemoveProgramsEntry%s}", std::string(key).c_str()));
}

bool CreateShellLink(std::string_view target, std::string_view linkPath, std::string_view description)
{
    ShellLink link;
    link.target = ToNativePath(target);
    link.description = description;
    // Taken from the converted target, so the target must be set first.
    link.workingFolder = GetFolderOfPath(link.target);
    return Shell().WriteShellLink(linkPath, link);
}

Result MakeShortcut(std::string_view target, std::string_view linkPath, std::string_view description)
{
    if (CreateShellLink(target, linkPath, description))
        return Result::Message(Localize("{CreatedShortcut%s}", ToNativePath(linkPath).c_str()));
    const std::string native = ToNativePath(target);
    // The message names just the file: "C:\Games\App.exe" gives "App.exe". Without a backslash
    // find_last_of answers npos, npos + 1 wraps to 0, and the whole text is used.
    return Result::Warning(Localize("{CouldntCreateShortcut%s}", native.substr(native.find_last_of('\\') + 1).c_str()));
}

std::string MakeShortcutFileName(std::string_view name)
{
    return std::string(name) + ".lnk";
}

// Only builds the path and creates nothing. The braces are added here, so guidText must come
// without them. On false, folder is left unchanged.
bool GetGameFolder(bool allUsers, std::string_view guidText, std::string& folder)
{
    std::string root;
    if (!Shell().GetGameTasksFolder(allUsers, root) || root.empty())
        return false;
    folder = WithTrailingSeparator(ToNativePath(root), '\\') + "{" + std::string(guidText) + "}";
    return true;
}

namespace {

// Shared by both task kinds; fails before touching the disk when the system has no task tree.
bool CreateTaskShortcut(const GameTask& task, const char* kind, const ShellLink& link)
{
    std::string root;
    if (!Shell().GetGameTasksFolder(task.allUsers, root) || root.empty())
        return false;
    // The root's trailing slashes are stripped because the format adds its own. Index 0 of kind
    // PlayTasks ends in "\PlayTasks\0\", so each index has its own folder.
    const std::string folder = FormatString("%s\\%s\\%s\\%d\\", StripTrailingSlashes(ToNativePath(root)).c_str(),
                                            StringFromGuid(task.instance).c_str(), kind, task.index);
    // The folder has to exist before the link is written, as the link writer creates only the
    // file.
    if (!Tarnvale::File::CreateDirectory(folder.c_str(), true))
        return false;
    return Shell().WriteShellLink(folder + task.name + ".lnk", link);
}

} // namespace

bool CreatePlayTaskShortcut(const GameTask& task)
{
    ShellLink link;
    // The target is passed on as given, without the conversion CreateShellLink makes;
    // LinkTargetForm keeps a URL as written when the link is encoded.
    link.target = task.target;
    link.arguments = task.arguments;
    link.workingFolder = task.workingFolder;
    return CreateTaskShortcut(task, "PlayTasks", link);
}

// Takes only the target from the task; its arguments and working folder are not used.
bool CreateSupportTaskShortcut(const GameTask& task)
{
    ShellLink link;
    link.target = task.target;
    return CreateTaskShortcut(task, "SupportTasks", link);
}

std::string GetBaseInstallLocation()
{
    const InstallerProductData& data = InstallerProductData::Get();
    // A non-empty product setting wins; the program files folder is asked for only when it gives
    // nothing.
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
    // The product's name stands in when no menu folder name is defined. With "C:\Menu\" and the
    // name "Demo" the result is "C:\Menu\Demo\".
    const std::string name = data.Substitute(data.HasSymbol("StartMenuFolderName") ? "{StartMenuFolderName}" : "{ProductName}");
    return FormatString("%s%s\\", WithTrailingSeparator(folder, '\\').c_str(), name.c_str());
}

} // namespace

// The folders of the NT family: this system runs on no other.
std::string GetDesktopFolder()
{
    std::string folder;
    // The desktop shared by all users is preferred; the current user's is asked for only when the
    // shell cannot give the shared one.
    if (!Shell().GetSpecialFolderPath(kShellFolderCommonDesktop, false, folder))
        Shell().GetSpecialFolderPath(kShellFolderDesktop, false, folder);
    return WithTrailingSeparator(folder, '\\');
}

// The menu shared by all users; GetUserStartMenuFolder gives the same subfolder under the current
// user's programs.
std::string GetStartMenuFolder()
{
    return StartMenuFolderIn(kShellFolderCommonPrograms);
}

std::string GetUserStartMenuFolder()
{
    return StartMenuFolderIn(kShellFolderPrograms);
}

