// GameDiscovery.cpp - the game folder, its data layout, expansions and locale.
#include "generator/GameDiscovery.h"

#include "engine/conflict/CommitJournal.h"

#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/RUZArchive.h"
#include "engine/base/KeywordTable.h"
#include "engine/base/SymbolTable.h"
#include "engine/base/TextLineReader.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr const char kVirtualStoreKey[] =
    "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Tarnvale Entertainment\\Emberholt";
// The registry reader's buffer for the VirtualStore value, in bytes of UTF-16 with its NUL.
constexpr size_t kVirtualStoreValueBytes = 4096;

bool IsFile(const std::string& path) { return Tarnvale::File::Exists(path.c_str()); }

// The per-user copy that Windows keeps of the machine's key for programs without administrator rights.
std::string ReadVirtualStorePath()
{
    RegistryValue value;
    if (!Shell().ReadRegistryValue(RegistryHive::User, kVirtualStoreKey, "InstallPath", value) ||
        value.type != RegistryValue::Type::String)
        return {};
    // A value that does not fit the reader's buffer cannot be read.
    if ((Utf8ToWide(value.data).size() + 1) * 2 > kVirtualStoreValueBytes)
        return {};
    return value.data;
}

std::string LookUpInstallPathElsewhere()
{
    if (Shell().IsStreamingActive())
        return ReadRegistryFolder("Emberholt Trial", "InstallPath", kRegistryUserOnly);
    const InstallerProductData& data = InstallerProductData::Get();
    const std::string flagsText = data.Substitute("{BaseInstallRegistryFlags}");
    const uint32_t flags = flagsText.empty() ? kRegistryMachineOnly : static_cast<uint32_t>(std::atoi(flagsText.c_str()));
    std::string path = ReadRegistryPath(data.Substitute("{BaseInstallRegistryKey}"), flags);
    if (path.empty() && Shell().IsWindowsVistaOrLater())
        path = ReadVirtualStorePath();
    return path;
}

// 0 without the first data file, 1 with it, 2 with the second as well.
int32_t CountInstalled(std::string_view installPath, std::string_view first, std::string_view second)
{
    if (!DataFileExists(installPath, first))
        return 0;
    return DataFileExists(installPath, second) ? 2 : 1;
}

// A folder as messages name it: native, without its trailing separator.
std::string NativeFolder(std::string_view folder)
{
    return StripTrailingChar(ToNativePath(folder), '\\');
}

} // namespace

bool DataFileExists(std::string_view installPath, std::string_view relativePath, bool writtenByTrustedUser)
{
    const std::string game(installPath);
    const auto is = [&](const std::string& path) {
        return IsFile(path) && (!writtenByTrustedUser || Tarnvale::File::IsWrittenByTrustedUser(path.c_str(), game.c_str()));
    };
    return is(std::string(installPath) + std::string(relativePath)) ||
           is(std::string(installPath) + "..\\" + std::string(relativePath));
}

bool HoldsGameData(std::string_view folder, bool writtenByTrustedUser)
{
    return DataFileExists(folder, "Data\\common.RUZ", writtenByTrustedUser) ||
           DataFileExists(folder, "Data\\interface.RUZ", writtenByTrustedUser);
}

Result FindInstallPath(std::string& installPath)
{
    const std::string beside = Shell().GetBootstrapPath();
    installPath = beside;
    // A commit cut off beside the installer may have moved Ebh.exe aside: the folder is still the game
    // when it holds the game's data and a journal of it moves Ebh.exe to or from a file that is there.
    // A journal alone makes no folder (a downloads folder) a game: recovery acts on what it names. Each
    // of those files counts only when a user this one trusts wrote it and no other user may change it:
    // another user may plant all three beside an installer in a folder they may write.
    if (Tarnvale::File::GetKind((installPath + "Ebh.exe").c_str()) == Tarnvale::kFileKindNone &&
        !(HoldsGameData(installPath, true) && HoldsJournalMoving(installPath, "Ebh.exe")))
        installPath = LookUpInstallPathElsewhere();
    if (installPath.empty()) {
        // A maker's texts that translate only the missing file's sentence keep it, the folder after it.
        if (HasOnlyOlderKey("NoGameIn%s", "File%sNotFound"))
            return Result::Error(Localize("{File%sNotFound} {ContactTechSupport}", "Ebh.exe") + " (" +
                                 NativeFolder(beside) + ")");
        return Result::Error(Localize(KeyOrDefault("NoGameIn%s", "No game was found in the folder %s: it has no Ebh.exe, "
                                                                 "and the registry names no other game folder.")
                                          .c_str(),
                                      NativeFolder(beside).c_str()));
    }

    installPath = WithTrailingSeparator(ToNativePath(installPath), '\\');
    Shell().SetDestinationPath(installPath);

    const std::string uninstaller =
        ReadRegistryPath(InstallerProductData::Get().Substitute("{BaseUninstallRegistryKey}"), kRegistryMachineOnly);
    Generator().uninstallFolder = uninstaller.empty() ? std::string() : GetFolderOfPath(uninstaller);
    return Result::Ok();
}

Result CheckGameData(std::string_view installPath)
{
    // Streamed data need not be on the disk yet.
    if (Shell().IsStreamingActive() || HoldsGameData(installPath))
        return Result::Ok();
    return Result::Error(Localize(KeyOrDefault("NoGameDataIn%s", "No game was found in the folder %s: it has no "
                                                                 "Data\\common.RUZ and no Data\\interface.RUZ.")
                                      .c_str(),
                                  NativeFolder(installPath).c_str()));
}

int32_t DetectDataLayoutLevel(std::string_view installPath)
{
    return 1 + CountInstalled(installPath, "Data\\common.RUZ", "Data\\common-2.RUZ");
}

int32_t GetDataLayoutLevel(std::string_view installPath)
{
    std::optional<int32_t>& level = Generator().layoutLevel;
    if (!level)
        level = DetectDataLayoutLevel(installPath);
    return *level;
}

bool UsesLocaleFolders(std::string_view installPath)
{
    return GetDataLayoutLevel(installPath) > 1;
}

int32_t DetectExpansionLevel(std::string_view installPath)
{
    return CountInstalled(installPath, "Data\\expansion.RUZ", "Data\\duskmoor.RUZ");
}

int32_t GetExpansionLevel(std::string_view installPath)
{
    std::optional<int32_t>& level = Generator().expansionLevel;
    if (!level)
        level = DetectExpansionLevel(installPath);
    return *level;
}

bool IsExpansionCorrupted(std::string_view folder, const LocaleCode& code)
{
    const std::string folderText(folder);
    const std::string localeFolder = FormatString("%sData\\%s", folderText.c_str(), code.c_str());
    return Tarnvale::File::IsDirectory(localeFolder.c_str()) &&
           IsFile(FormatString("%sData\\expansion.RUZ", folderText.c_str())) &&
           !IsFile(FormatString("%s\\expansion-locale-%s.RUZ", localeFolder.c_str(), code.c_str()));
}

Result SetLanguage(std::string_view installPath, LocaleCode& code)
{
    GeneratorValues& values = Generator();
    if (values.locale) {
        code = *values.locale;
        return Result::Ok();
    }
    const std::string install(installPath);
    if (UsesLocaleFolders(installPath)) {
        if (IsFile(FormatString("%sData\\%s\\locale-%s.RUZ", install.c_str(), code.c_str(), code.c_str())) ||
            IsFile(FormatString("%s..\\Data\\%s\\locale-%s.RUZ", install.c_str(), code.c_str(), code.c_str()))) {
            values.locale = code;
            return Result::Ok();
        }
        return Result::Error(Localize("Locale not installed: \"%s\". (SetLanguage)", code.c_str()));
    }

    const char* archive = nullptr;
    if (Shell().IsStreamingActive())
        archive = IsFile(install + "Data\\Start.RUZ")         ? "Data\\Start.RUZ"
                  : IsFile(install + "Data\\StartLocale.RUZ") ? "Data\\StartLocale.RUZ"
                                                             : "Data\\interface.RUZ";
    else
        archive = IsFile(install + "Data\\interface.RUZ") ? "Data\\interface.RUZ" : "..\\Data\\interface.RUZ";
    return ReadRegionCode(install + archive, code);
}

Result ReadRegionCode(std::string_view archivePath, LocaleCode& code)
{
    enum { kLanguage, kCountry };
    static const KeywordTable keys = KeywordTable::Build({{"Language", kLanguage}, {"Country", kCountry}});

    Result result;
    RUZArchive archive;
    if (archive.Open(result, archivePath, 1000).IsError())
        return Result::Error(
            Localize("{CouldntOpenFile%s} {ContactTechSupport}", ToNativePath(archivePath).c_str()));
    std::vector<uint8_t> bytes;
    if (ReadRUZFileFromArchive(result, "Ebh.ini", archive.GetHandle(), bytes).IsError())
        return result;

    char text[5] = {};
    TextLineReader reader;
    reader.Init(result, bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::string line;
    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        const std::string value = GetField(line, '=', 1);
        int32_t key = 0;
        if (value.size() != 2 || !keys.Find(GetField(line, '=', 0), key))
            continue;
        char* slot = key == kLanguage ? text : text + 2;
        slot[0] = value[0];
        slot[1] = value[1];
    }
    // A NUL inside a value leaves the code short, as a missing line does.
    if (std::string_view(text).size() != 4)
        return Result::Error(Localize("Could not parse region code of installed version. {ContactTechSupport}"));
    code = LocaleCode(text);
    return Result::Ok();
}
