// ShellServices_Win32.cpp - the operating-system facts behind the shell services on Windows.
#include "app/ShellServices.h"

#include "system/string/WideText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The system's macro would rename the function below.
#undef GetWindowsDirectory

// Answers questions about the running system by calling Windows directly, with no state kept
// between calls. Wide text from the system is converted to UTF-8 before it is handed back. Where a
// query can fail, the caller gets a fixed fallback or false instead of an error code.
OSVersion GetOSVersion()
{
    // The version query of the system's own library: the one of kernel32 reports the version named
    // by the program's manifest, not the running system's.
    OSVERSIONINFOW info{};
    // The structure's size must be set before the call, which uses it to recognise the structure's
    // layout.
    info.dwOSVersionInfoSize = sizeof info;
    using Query = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll != nullptr ? reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                                        : nullptr;
    if (query == nullptr || query(&info) != 0)
        return OSVersion{2, 5, 1};
    return OSVersion{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
}

// A null token means the caller's own, and only an enabled group counts: an administrator running
// without elevation gets false, as does a failed check.
bool IsUserAdministrator()
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

uint16_t GetUserDefaultLanguageId()
{
    return GetUserDefaultLangID();
}

// Drive 'D' becomes "D:\", since the call needs the trailing backslash. A volume without a label
// succeeds with empty text; on failure label keeps its old value.
bool GetVolumeLabel(char driveLetter, std::string& label)
{
    const wchar_t root[] = {static_cast<wchar_t>(driveLetter), L':', L'\\', 0};
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root, name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return false;
    char text[4 * (MAX_PATH + 1)];
    if (!Tarnvale::WideText::ToUtf8(name, text, sizeof text))
        return false;
    label = text;
    return true;
}

std::string GetWindowsDirectory()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
    char text[4 * (MAX_PATH + 1)];
    if (length == 0 || length > MAX_PATH || !Tarnvale::WideText::ToUtf8(folder, text, sizeof text))
        return "C:\\Windows";
    // Trailing backslashes go, but three characters always stay, so a root such as "C:\" keeps its
    // own.
    std::string result(text);
    while (result.size() > 3 && result.back() == '\\')
        result.pop_back();
    return result;
}
