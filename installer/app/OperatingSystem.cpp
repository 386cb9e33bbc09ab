// OperatingSystem.cpp - the portable rules of the program's questions to the operating system. Nothing
// here may depend on the operating system: its facts come through the functions of OperatingSystem.h.
#include "app/OperatingSystem.h"

#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/string/String.h"

#include <cstdio>

// Answers questions about versions, languages, folders and discs by applying fixed rules to facts
// fetched elsewhere. The version tests compare GetOSVersion with a fixed number or with a minimum
// from the product data. The language functions meet in one 16-bit id: GetLanguageIdOfLocale packs
// a locale into it, and GetLanguageName unpacks it into a folder name. The folder check and the
// disc search touch the disk itself, one with a probe folder, the other by opening a file on each
// candidate drive. No state is kept here between calls.
bool IsWindowsVistaOrLater() { return GetOSVersion().major > 5; }

bool IsSupportedOS()
{
    return IsSupportedOS(GetOSVersion());
}

bool IsSupportedOS(const OSVersion& version)
{
    const char* key = nullptr;
    switch (version.platform) {
    case 0: return false;
    case 1: key = "{Win9x_SupportedOS}"; break;
    case 2: key = "{WinNT_SupportedOS}"; break;
    // A platform number other than 0, 1 or 2 has no minimum to look up and is accepted.
    default: return true;
    }
    const std::string minimum = InstallerProductData::Get().Substitute(key);
    // Both start as -1, so that a missing or unreadable minimum can never be met.
    unsigned int major = 0xFFFFFFFFu;
    unsigned int minor = 0xFFFFFFFFu;
    std::sscanf(minimum.c_str(), "%u,%u", &major, &minor);
    // The minor number counts only when the majors are equal. With a minimum of "5,1", 5.0 fails,
    // 5.1 passes, and 6.0 passes although its minor is below 1.
    return version.major > major || (version.major == major && version.minor >= minor);
}

std::string GetLanguageName(uint16_t languageId)
{
    // The low 10 bits are the primary language, the rest the sublanguage: 0x0809 splits into 9 and
    // 2 and gives "UK", 0x0409 into 9 and 1 and gives "English".
    const uint16_t primary = languageId & 0x3FF;
    const uint16_t sublanguage = languageId >> 10;
    switch (primary) {
    // Chinese has names only for sublanguages 1 and 2; 0x0C04, with sublanguage 3, falls back to
    // "English".
    case 4: return sublanguage == 1 ? "TraditionalChinese" : sublanguage == 2 ? "SimplifiedChinese" : "English";
    case 7: return "German";
    case 9: return sublanguage == 2 ? "UK" : "English";
    case 10: return "Spanish";
    case 12: return "French";
    case 16: return "Italian";
    case 17: return "Japanese";
    case 18: return "Korean";
    default: return "English";
    }
}

std::string GetDefaultLanguageName()
{
    return GetLanguageName(GetUserDefaultLanguageId());
}

uint16_t GetLanguageIdOfLocale(std::string_view locale)
{
    // Primary languages by ISO 639 code, and the sublanguages that differ from the default 1 by
    // ISO 3166 country.
    struct Language {
        const char* code;
        uint16_t primary;
    };
    static const Language kLanguages[] = {
        {"zh", 4}, {"de", 7}, {"en", 9}, {"es", 10}, {"fr", 12}, {"it", 16},
        {"ja", 17}, {"ko", 18}, {"pt", 22}, {"ru", 25},
    };
    struct Sublanguage {
        const char* code;
        const char* country;
        uint16_t sublanguage;
    };
    static const Sublanguage kSublanguages[] = {
        {"zh", "TW", 1}, {"zh", "CN", 2}, {"zh", "HK", 3}, {"zh", "SG", 4}, {"zh", "MO", 5},
        {"en", "GB", 2}, {"en", "AU", 3}, {"en", "CA", 4}, {"en", "NZ", 5}, {"en", "IE", 6},
        {"es", "MX", 2}, {"fr", "BE", 2}, {"fr", "CA", 3}, {"de", "CH", 2}, {"de", "AT", 3},
        {"pt", "BR", 1}, {"pt", "PT", 2},
    };
    constexpr uint16_t kEnglishUnitedStates = 0x0409;
    // Language and country are brought to the case of the tables, since the comparisons below are
    // exact. For "en_GB.UTF-8" they become "en" and "GB".
    const std::string language = ToLower(locale.substr(0, locale.find_first_of("_.@")));
    const size_t underscore = locale.find('_');
    // Without a "." or "@" after the country the length comes out huge, and substr cuts it at the
    // end of the text.
    const std::string country =
        underscore == std::string_view::npos
            ? std::string()
            : ToUpper(locale.substr(underscore + 1, locale.find_first_of(".@", underscore) - underscore - 1));
    for (const Language& entry : kLanguages) {
        if (language != entry.code)
            continue;
        // An unlisted or missing country keeps 1, so plain "pt" gets the same id as "pt_BR".
        uint16_t sublanguage = 1;
        for (const Sublanguage& each : kSublanguages)
            if (language == each.code && country == each.country)
                sublanguage = each.sublanguage;
        // For "en_GB" this is 2 << 10 | 9, which is 0x0809.
        return static_cast<uint16_t>(sublanguage << 10 | entry.primary);
    }
    return kEnglishUnitedStates;
}

std::string GetWindowsFolder()
{
    return WithTrailingSeparator(GetWindowsDirectory(), '\\');
}

Result ValidateInstallDirectory(std::string_view path, uint64_t bytesNeeded, bool mustExist)
{
    const Result invalid = Result::Error(Localize("{Win32_InvalidDirectory}"));
    const std::string text(path);
    // Three characters or fewer leave no folder name after a root such as "C:\".
    if (text.size() <= 3 || text.size() >= 260)
        return invalid;
    // The first two characters, the drive letter and its colon, stay out of the character test.
    const std::string afterDrive = text.substr(2);
    if (Tarnvale::String::HasInvalidFileNameChars(afterDrive.c_str()) || afterDrive.find(';') != std::string::npos)
        return invalid;
    if (Tarnvale::File::GetRootLength(text.c_str()) == 0)
        return invalid;
    const std::string native = ToNativePath(text);
    // The search for a doubled separator starts at index 1, so a pair at the very start of the
    // path is not refused by it.
    if (native.find(" \\") != std::string::npos || native.find("\\ ") != std::string::npos ||
        native.find("\\\\", 1) != std::string::npos)
        return invalid;

    // A folder must be possible here: one is made below the nearest existing folder and removed again.
    const std::string existing = FindExistingFolder(native);
    const std::string probe = WithTrailingSeparator(existing, '\\') + "InstallerTemp\\";
    if (!Tarnvale::File::CreateDirectory(probe.c_str(), false))
        return invalid;
    Tarnvale::File::RemoveDirectory(probe.c_str());

    // Space is asked of the nearest existing folder, as the chosen one may not exist yet; exactly
    // bytesNeeded is enough.
    if (Shell().GetFreeSpace(existing) < bytesNeeded)
        return Result::Error(Localize("{Win32_NotEnoughSpace}"));
    const bool exists = Tarnvale::File::IsDirectory(native.c_str());
    if (mustExist)
        return exists ? Result::Message(Localize("{Win32_PleaseChooseDirectory}"))
                      : Result::Error(Localize("{Win32_DirectoryDoesNotExist}"));
    return Result::Message(Localize(exists ? "{Win32_DirectoryExists}" : "{Win32_PleaseChooseDirectory}"));
}

Result DeleteFileOrFolder(std::string_view path)
{
    const std::string text(path);
    bool deleted = false;
    // The kind decides which call deletes. A path that is neither file nor folder leaves deleted
    // false and so ends in the error.
    switch (Tarnvale::File::GetKind(text.c_str())) {
    case Tarnvale::kFileKindFile: deleted = Tarnvale::File::Delete(text.c_str()); break;
    case Tarnvale::kFileKindDirectory: deleted = Tarnvale::File::RemoveDirectory(text.c_str()); break;
    default: break;
    }
    if (deleted)
        return Result::Ok();
    return Result::Error(Localize("{ErrorDeletingFile%s}", ToNativePath(text).c_str()));
}

bool SearchDrivesForDisc(std::string_view title, std::string_view checkFile, std::string& root)
{
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        std::string label;
        if (!GetVolumeLabel(letter, label))
            continue;
        // The label is compared before any file is opened, so drives with another title are passed
        // over without touching the check file.
        if (!title.empty() && ToLower(label) != ToLower(title))
            continue;
        const std::string path = std::string(1, letter) + ":\\" + std::string(checkFile);
        Result result;
        InstallerFile file;
        // A mere warning already rules the drive out, and the search moves on to the next letter.
        if (file.Open(result, path).level >= ResultLevel::WARNING)
            continue;
        file.Close(result);
        // Only the root part of the path is handed back, so "D:\setup\disc.id" yields "D:\".
        root = path.substr(0, static_cast<size_t>(Tarnvale::File::GetRootLength(path.c_str())));
        return true;
    }
    root.clear();
    return false;
}
