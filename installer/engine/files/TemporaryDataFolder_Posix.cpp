// TemporaryDataFolder_Posix.cpp - private folders on POSIX: mkdtemp makes a new folder of mode 0700.
#include "engine/files/TemporaryDataFolderPlatform.h"

#include "system/file/DriveMap.h"

#include <stdlib.h>
#include <unistd.h>

bool CreatePrivateFolder(const std::string& parent, std::string& folder)
{
    char host[4096];
    // The 32 bytes held back cover the '/' and the 24-character name, keeping the full path below
    // 4096 bytes.
    if (!Tarnvale::DriveMap::ToHost(parent.c_str(), host, sizeof host - 32))
        return false;
    std::string pattern = host;
    if (pattern.empty() || pattern.back() != '/')
        pattern += '/';
    pattern += "TarnvaleInstaller-XXXXXX";
    // Replaces the six X in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    char mapped[1024];
    if (!Tarnvale::DriveMap::FromHost(pattern.c_str(), mapped, sizeof mapped)) {
        // Without a Windows form the caller could never name this folder to remove it.
        rmdir(pattern.c_str());
        return false;
    }
    folder = mapped;
    return true;
}
