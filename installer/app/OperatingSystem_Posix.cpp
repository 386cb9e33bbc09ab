// OperatingSystem_Posix.cpp - the operating-system facts on POSIX.
#include "app/OperatingSystem.h"

#include "system/file/DriveMap.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

OSVersion GetOSVersion()
{
    // Reported as NT 5.1: the program's Windows-only features that need Vista or later stay off.
    return OSVersion{2, 5, 1};
}

bool IsUserAdministrator()
{
    return geteuid() == 0;
}

uint16_t GetUserDefaultLanguageId()
{
    // The locale the user chose for messages, by the usual precedence of the variables; read by name,
    // so that a locale the system has not installed still says which language the user speaks.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* name = std::getenv(variable);
        if (name != nullptr && name[0] != '\0')
            return GetLanguageIdOfLocale(name);
    }
    return GetLanguageIdOfLocale("C");
}

bool GetVolumeLabel(char driveLetter, std::string& label)
{
    char host[4096];
    if (!Tarnvale::DriveMap::GetRoot(driveLetter, host, sizeof host))
        return false;
    const char* slash = std::strrchr(host, '/');
    label = slash != nullptr ? slash + 1 : host;
    return true;
}

std::string GetWindowsDirectory()
{
    return "C:\\Windows";
}
