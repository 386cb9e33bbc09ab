// OperatingSystem.h - what the program asks of the operating system: version and
// privilege tests, the user's language, install-folder checks, disc search, deletion of files and
// folders, and the facts the operating-system side supplies for them.
//
// The portable rules live in OperatingSystem.cpp; the facts (version, user, locale, drive labels, the
// Windows folder) in the platform's OperatingSystem_<platform>.cpp.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

// The platform identifier and version the way the Windows version query reports them.
struct OSVersion {
    uint32_t platform = 0; // 0 Win32s, 1 Windows 9x, 2 NT
    uint32_t major = 0;
    uint32_t minor = 0;
};

// --- operating-system facts (OperatingSystem_<platform>.cpp) ---
// POSIX reports NT 5.1: an NT system that is not Vista or later.
OSVersion GetOSVersion();
bool IsUserAdministrator(); // POSIX: the effective user is root
// The user's default language as a Windows language id (primary language in the low 10 bits, the
// sublanguage above); POSIX reads it from the user's locale.
uint16_t GetUserDefaultLanguageId();
// The volume label of a drive's root; false when the drive does not exist. POSIX: the name of the
// drive's host folder.
bool GetVolumeLabel(char driveLetter, std::string& label);
// The Windows folder without its trailing separator; never empty.
std::string GetWindowsDirectory();

// --- portable rules (OperatingSystem.cpp) ---
bool IsWindowsVistaOrLater();
// Whether the version meets the product data's minimum "major,minor" for the platform
// (Win9x_SupportedOS or WinNT_SupportedOS); a missing or unreadable minimum is never met.
bool IsSupportedOS();
bool IsSupportedOS(const OSVersion& version);
// The name of the user's default language for language subfolders ("English" when it has none).
std::string GetDefaultLanguageName();
std::string GetLanguageName(uint16_t languageId);
// The Windows language id of a POSIX locale name such as "en_GB.UTF-8"; English (United States)
// for "C", "POSIX" and languages without an id of their own here.
uint16_t GetLanguageIdOfLocale(std::string_view locale);
// The Windows folder with a trailing "\".
std::string GetWindowsFolder();

// Checks a folder typed or chosen as install folder: ERROR "{Win32_InvalidDirectory}" for a malformed
// path or one where no folder can be made, ERROR "{Win32_NotEnoughSpace}" for too little free space,
// with mustExist ERROR "{Win32_DirectoryDoesNotExist}" for a missing folder; otherwise a MESSAGE
// saying whether the folder exists.
Result ValidateInstallDirectory(std::string_view path, uint64_t bytesNeeded, bool mustExist);
// Deletes a file, or an empty folder; ERROR "{ErrorDeletingFile%s}" when that fails or nothing is there.
Result DeleteFileOrFolder(std::string_view path);
// The first drive from C to Z whose volume label equals the title (ignoring case; any drive for an
// empty title) and which holds the check file; its root ("D:\") in root. False, root empty, for none.
bool SearchDrivesForDisc(std::string_view title, std::string_view checkFile, std::string& root);
