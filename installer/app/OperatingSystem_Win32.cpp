// OperatingSystem_Win32.cpp - the operating-system facts on Windows.
#include "app/OperatingSystem.h"

#include "engine/services/SystemShellServices.h"

#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

OSVersion GetOSVersion()
{
    // The program's manifest names the systems it supports, so the real version is reported.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
        return {};
    return OSVersion{version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion};
}

bool IsUserAdministrator()
{
    return PassesAdministratorAccessCheck();
}

uint16_t GetUserDefaultLanguageId()
{
    return GetUserDefaultLangID();
}

bool GetVolumeLabel(char driveLetter, std::string& label)
{
    const wchar_t root[] = {static_cast<wchar_t>(driveLetter), L':', L'\\', L'\0'};
    wchar_t name[MAX_PATH + 1] = {};
    // No error boxes for an empty drive: the search goes on to the next one.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    const BOOL read = GetVolumeInformationW(root, name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    SetErrorMode(previous);
    if (!read)
        return false;
    char text[4 * (MAX_PATH + 1)];
    if (!Tarnvale::WideText::ToUtf8(name, text, sizeof text))
        return false;
    label = text;
    return true;
}

std::string GetWindowsDirectory()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return "C:\\Windows";
    char text[4 * MAX_PATH];
    if (!Tarnvale::WideText::ToUtf8(folder, text, sizeof text))
        return "C:\\Windows";
    std::string path = text;
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}
