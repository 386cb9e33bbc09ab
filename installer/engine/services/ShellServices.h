// ShellServices.h - what the install engine asks of the application shell: calls into the UI thread,
// the progress window and dialogs, folders, registry values, disk space and facts about the machine.
//
// The engine reaches the user, the desktop and the operating system only through this interface. The
// shell installs its implementation at start-up (SetShellServices); until then a ScriptedShellServices
// with its defaults serves. The worker thread never touches a window: it goes through PostToUIThread
// and the posting functions.
//
// Its implementations, each building on the one before:
// - ScriptedShellServices (engine/services): answers, free space and discs set by the caller, a
//   file-backed registry, link files; tests and runs without a window system.
// - SystemShellServices (engine/services, Windows): the system's registry, links, folders and Games
//   Explorer. PlatformShellServices names this platform's of the two.
// - ConsoleShellServices (app): the program on a console, over the console presenter.
// - DialogShellServices (app, Windows): the program with its dialogs. ProgramShellServices names the
//   one the program runs on.
#pragma once

#include "engine/base/Result.h"
#include "engine/services/Guid.h"
#include "engine/services/ShellLink.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using UICallback = void (*)(void* argument);
using WorkerProcedure = void (*)(void* argument);
// The agreement page's continuation: 1 when the user agrees, another value when not.
using AgreementContinuation = void (*)(int answer);
// The install-folder dialog's continuation: the chosen folder, or null when the user canceled.
using FolderContinuation = void (*)(const char* folder);

// Shell folders the engine asks for (the values of the Windows folder identifiers).
enum ShellFolder : int32_t {
    kShellFolderDesktop = 0,
    kShellFolderPrograms = 2, // the user's Start Menu programs
    kShellFolderPersonal = 5,
    kShellFolderCommonPrograms = 23,
    kShellFolderCommonDesktop = 25,
    kShellFolderProgramFiles = 38,
};

enum class RegistryHive { User, Machine };

// One registry value: text, a 32-bit number, or any other type (whose data is kept as bytes).
struct RegistryValue {
    enum class Type { String, Number, Other };
    Type type = Type::String;
    std::string data;    // String and Other
    uint32_t number = 0; // Number
};

// What the install-folder dialog is given.
struct InstallFolderRequest {
    std::string defaultBaseFolder;
    std::string productName;
    std::string appendToLocation;
    uint64_t bytesNeeded = 0;
    bool canCreateDesktopShortcut = false;
    bool mustInstallInExistingFolder = false;
};

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Runs callback(argument) on the UI thread: sent and waited for when wait is set, else posted.
    virtual void PostToUIThread(UICallback callback, void* argument, bool wait) = 0;
    // Starts a thread running procedure(argument); the shell keeps no handle to it. False when the
    // system cannot start the thread (procedure then never runs).
    virtual bool StartWorkerThread(WorkerProcedure procedure, void* argument) = 0;

    // The progress window; opening and closing wait, the others are posted.
    virtual void OpenProgressWindow(std::string_view patchNotesPath) = 0;
    virtual void ShowStatusText(std::string_view text) = 0;
    virtual void ShowProgress(double fraction) = 0;
    virtual void DisableCancelButton() = 0;
    virtual void WaitForFinishConfirmation() = 0;
    virtual void CloseProgressWindow() = 0;
    virtual void ToggleProgressDialog() = 0;
    virtual void NotifyTrayBalloon(std::string_view title, std::string_view text) = 0;

    // Dialogs. The continuations run later on the UI thread.
    virtual void ShowAgreementDialog(std::string_view pagePath, std::string_view title, std::string_view agreeLabel,
                                     std::string_view disagreeLabel, AgreementContinuation continuation) = 0;
    virtual void ShowInstallDirectoryDialog(const InstallFolderRequest& request, FolderContinuation continuation) = 0;
    // The message dialog (waits); button2 is null when there is none. Answers 1 or 2.
    virtual int ShowErrorDialog(const std::vector<Result>& results, std::string_view title, std::string_view button1,
                                const char* button2) = 0;
    virtual void AskForRestart(std::string_view message) = 0;
    // Tells the desktop that file associations may have changed.
    virtual void NotifyAssociationsChanged() = 0;
    virtual void CloseMainWindow() = 0;
    // The root of a drive whose volume label matches (ignoring case) and which holds the relative
    // path; empty when none.
    virtual std::string FindDisc(std::string_view volumeLabel, std::string_view relativePath) = 0;
    // Asks the user to insert the disc; the chosen drive's root, empty when the user gives up.
    virtual std::string PromptForDisc(std::string_view volumeLabel, std::string_view relativePath,
                                      std::string_view discName) = 0;

    // Facts about the machine and the user.
    virtual bool IsUserAdministrator() = 0;
    virtual bool IsSupportedOS() = 0;
    virtual bool IsWindowsVistaOrLater() = 0;
    virtual uint64_t GetTotalPhysicalMemory() = 0; // bytes
    virtual uint64_t GetCpuFrequency() = 0;        // Hz

    // Folders, in the Windows path form with a trailing "\" unless said otherwise.
    virtual bool GetSpecialFolderPath(ShellFolder folder, bool create, std::string& path) = 0;
    virtual void GrantEveryoneFullAccess(std::string_view path) = 0;
    virtual std::string GetWindowsFolder() = 0;
    virtual std::string GetDestinationPath() = 0; // empty when none is known
    virtual void SetDestinationPath(std::string_view path) = 0;
    // True when streaming was switched on at start-up.
    virtual bool IsStreamingActive() = 0;
    // Keeps the program that shutdown starts (one; a later call replaces it), with '/' made '\\'.
    virtual void SetLaunchOnShutdown(std::string_view path) = 0;
    virtual std::string GetOwnFolder() = 0;
    virtual std::string GetBootstrapPath() = 0;
    virtual std::string GetDefaultLanguageName() = 0;
    // Free bytes of the volume that holds the folder; 0 when unknown.
    virtual uint64_t GetFreeSpace(std::string_view folder) = 0;

    // One value of one hive, the key given from the hive's root.
    virtual bool ReadRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                                   RegistryValue& value) = 0;
    virtual bool WriteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                                    const RegistryValue& value) = 0;
    // Deletes the value, then each key of its path, from its own upward, that is left without values
    // and sub-keys. False when the value could not be deleted (also when it was not there).
    virtual bool DeleteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name) = 0;
    // Deletes a key with its values and everything below it; false when nothing was deleted.
    virtual bool DeleteRegistryKey(RegistryHive hive, std::string_view key) = 0;

    // Saves the shortcut as the link file at linkPath, whose folder must exist.
    virtual bool WriteShellLink(std::string_view linkPath, const ShellLink& link) = 0;

    // The Games Explorer: registers the game for all users by its GDF binary and install folder (the
    // system may fill in the instance); the registration's result, negative on failure.
    virtual int32_t GamesExplorerAddGame(std::string_view installFolder, std::string_view gdfBinaryPath,
                                         Guid& instance) = 0;
    // Brings a registered game up to date; negative on failure.
    virtual int32_t GamesExplorerUpdateGame(const Guid& instance) = 0;
    // The Games Explorer task folder of all users or of the current user, without a trailing "";
    // false when the system has none (before Vista).
    virtual bool GetGameTasksFolder(bool allUsers, std::string& folder) = 0;

    // The DirectX setup, run on the UI thread and waited for: checks the installed runtime against
    // the minimum version and revision and installs it when older; restart is set only when the
    // setup asks for a restart.
    virtual Result RunDirectXSetup(uint32_t minimumVersion, uint32_t minimumRevision, std::string_view versionText,
                                   bool& restart) = 0;
};

// The services in use. SetShellServices(nullptr) returns to the scripted defaults; the object set
// must outlive its use.
ShellServices& Shell();
void SetShellServices(ShellServices* services);

// The uninstall folder that the patch-script generator found; empty when there is none. The generator
// registers its function at start-up; without one the folder is empty.
using UninstallFolderSource = std::string (*)();
void SetUninstallFolderSource(UninstallFolderSource source);
std::string GetUninstallFolder();

// Registry flags of the engine's readers.
enum RegistryFlags : uint32_t {
    kRegistryUserOnly = 1,
    kRegistryOtherMaker = 2, // under "Software\Vantrel\" instead of the maker's own key
    kRegistryMachineOnly = 4,
};

// Reads a text value (a number as "%u") under the maker's registry root, the user's hive first, then
// the machine's: flag 4 skips the user's, flag 1 the machine's. False when no hive read holds
// the value (the thread's last error is then the failing read's, or 1011 when both hives were
// skipped); a value of another type answers true and leaves text unchanged.
bool LoadRegString(std::string_view key, std::string_view name, uint32_t flags, std::string& text);
// Write a value under the maker's root (flag 2: "Software\Vantrel\") in the user's hive, or with
// flag 4 in the machine's; false when it could not be written.
bool SaveRegDword(std::string_view key, std::string_view name, uint32_t flags, uint32_t value);
bool SaveRegString(std::string_view key, std::string_view name, uint32_t flags, std::string_view text);
// Deletes the value under the maker's root and prunes the keys it leaves empty, in the user's hive
// (unless flag 4), then in the machine's (unless flag 1); true when either deletion worked.
bool DeleteRegValue(std::string_view key, std::string_view name, uint32_t flags);

// The Add/Remove Programs entry: the machine's Uninstall key named key, with the values DisplayIcon,
// DisplayName (the key), UninstallString and Publisher; then PurgeARPCache. False when a value could
// not be written.
bool WriteUninstallRegistryEntry(std::string_view key, std::string_view iconPath, std::string_view uninstallCommand);
// Drops the key's cached Add/Remove Programs record from both hives; failures are ignored.
void PurgeARPCache(std::string_view key);
// WriteUninstallRegistryEntry as a result: SUCCESS, or the WARNING
// "{Win32_CouldNotCreateAddRemoveProgramsEntry%s}" with the key.
Result AddToAddRemovePrograms(std::string_view key, std::string_view iconPath, std::string_view uninstallCommand);

// A shortcut to target whose working folder is the target's folder.
bool CreateShellLink(std::string_view target, std::string_view linkPath, std::string_view description);
// CreateShellLink as a result: MESSAGE "{CreatedShortcut%s}" with the native link path, or WARNING
// "{CouldntCreateShortcut%s}" with the target's file name.
Result MakeShortcut(std::string_view target, std::string_view linkPath, std::string_view description);
// The name followed by ".lnk".
std::string MakeShortcutFileName(std::string_view name);

// One Games Explorer task: a shortcut in the task folder of its kind and index. A support task has
// neither arguments nor a working folder.
struct GameTask {
    Guid instance;
    int32_t index = 0;
    std::string name; // the shortcut's file name without ".lnk"
    std::string target;
    std::string arguments;
    std::string workingFolder;
    bool allUsers = true;
};
// The game's folder in one task tree: the tree's root joined with the GUID text in braces; false
// when the system has no such tree.
bool GetGameFolder(bool allUsers, std::string_view guidText, std::string& folder);
// Write the task's shortcut "<tasks folder>\{GUID}\<PlayTasks or SupportTasks>\<index>\<name>.lnk",
// creating its folders; false when the tree is unknown or a folder or the link could not be made.
bool CreatePlayTaskShortcut(const GameTask& task);
bool CreateSupportTaskShortcut(const GameTask& task);

// The product data's Win32_BaseInstallLocation, else the Program Files folder.
std::string GetBaseInstallLocation();
// The all-users desktop, else the user's, with a trailing "\".
std::string GetDesktopFolder();
// The all-users Start Menu programs folder and the user's, each followed by the product's folder name
// (StartMenuFolderName when the product data has it, else ProductName) and "\".
std::string GetStartMenuFolder();
std::string GetUserStartMenuFolder();
