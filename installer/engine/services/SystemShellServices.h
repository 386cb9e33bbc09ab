// SystemShellServices.h - the shell services that Windows itself serves: registry values through the
// registry functions, shortcuts through the shell's link object, the shell's special and known
// folders, the Games Explorer, the install folder's access entry and the administrator test.
//
// Windows only (SystemShellServices_Win32.cpp); on POSIX the scripted services stand in for the
// system. Calls into the UI thread, the dialogs and the settings stay the scripted services'. A
// failed registry call leaves the system's error code as the thread's last error (ErrorState).
#pragma once

#include "engine/services/ScriptedShellServices.h"

#include <cstdint>
#include <string>
#include <string_view>

class SystemShellServices : public ScriptedShellServices {
public:
    // The scripted services' shape; the registry folder is not used: the system keeps the registry.
    explicit SystemShellServices(std::string registryFolder = {}, UIQueue* queue = nullptr);

    // PassesAdministratorAccessCheck.
    bool IsUserAdministrator() override;
    // The shell's folder (SHGetSpecialFolderPathW, looked up at run time) with a trailing "\".
    bool GetSpecialFolderPath(ShellFolder folder, bool create, std::string& path) override;
    // Grants the built-in Users group modify rights, inherited by everything inside (kInstallFolderAccess).
    void GrantEveryoneFullAccess(std::string_view path) override;

    // The key is the path below the hive's root, at most kMaxRegistryKeyPath UTF-16 characters;
    // texts are REG_SZ, numbers REG_DWORD, other values REG_BINARY.
    bool ReadRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                           RegistryValue& value) override;
    bool WriteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                            const RegistryValue& value) override;
    bool DeleteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name) override;
    bool DeleteRegistryKey(RegistryHive hive, std::string_view key) override;

    // Through IShellLinkW, else IShellLinkA with texts in the ANSI code page.
    bool WriteShellLink(std::string_view linkPath, const ShellLink& link) override;

    // IGameExplorer for all users; the system's HRESULT.
    int32_t GamesExplorerAddGame(std::string_view installFolder, std::string_view gdfBinaryPath,
                                 Guid& instance) override;
    int32_t GamesExplorerUpdateGame(const Guid& instance) override;
    // SHGetKnownFolderPath (looked up at run time) of the public or the user's game tasks.
    bool GetGameTasksFolder(bool allUsers, std::string& folder) override;
};

// Whether the thread's token (else the process's) passes an access check against a descriptor that
// grants only the built-in Administrators group; true on systems outside the NT family.
bool PassesAdministratorAccessCheck();

// The longest key path the registry calls take; a longer one fails (error 206) instead of naming
// another key.
inline constexpr size_t kMaxRegistryKeyPath = 259;
// Read, write, execute and delete of files and folders (the "modify" right), never the right to
// change the access list or the owner.
inline constexpr uint32_t kInstallFolderAccess = 0x001301BF;

// The entry that GrantEveryoneFullAccess adds to the install folder's access list, in the system's own
// values: a grant to a group of the built-in domain (S-1-5-32), named by its relative identifier since
// the group's name differs between the system's languages, inherited by every folder and file inside.
struct FolderAccessEntry {
    uint32_t builtInGroup; // relative identifier below S-1-5-32
    uint32_t mask;
    uint32_t mode;         // an ACCESS_MODE
    uint32_t inheritance;  // ACE inheritance flags
};
inline constexpr FolderAccessEntry kInstallFolderAccessEntry = {
    545,                  // the built-in Users group
    kInstallFolderAccess,
    1,                    // GRANT_ACCESS
    0x3,                  // SUB_CONTAINERS_AND_OBJECTS_INHERIT
};
