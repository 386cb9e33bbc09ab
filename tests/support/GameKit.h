// Writes an installed Emberholt as the patch-script generator finds it, on a drive of the file
// interface that the test has mapped to a temporary folder: the game's archives for data layout levels
// 1 to 3 with locale folders and expansions (also under the parent's "..\Data"), older patch archives
// with delete markers, backup and base archives, "Ebh.exe" with a version resource, "Ebh.ini", the
// registry values and product data that name the game, and the patch archive "ebh-patch.RUZ" with its
// command file and lists.
//
// Every archive is written by the project's own archive library with CRC-32 and MD5 attributes.
// Expected results come from what the kit wrote, never from the code under test.
#pragma once

#include "support/KitContent.h"
#include "support/PEFixture.h"

#include "engine/base/SymbolTable.h"
#include "engine/services/RegistryStore.h"

#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/KFile.h"
#include "system/file/File.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace TarnvaleTest {

// One entry of a kit archive: a file with its bytes, or a delete marker.
struct KitFile {
    KitFile(std::string name, std::string data, bool deleteMarker = false)
        : name(std::move(name)), data(std::move(data)), deleteMarker(deleteMarker)
    {
    }
    KitFile(std::string name, KitContent made) : name(std::move(name)), made(std::move(made)) {}

    std::string name;
    std::string data;
    bool deleteMarker = false;
    KitContent made; // when it can be opened, the file's bytes in place of data
};

// The file's bytes; the file must live as long as the content.
inline KitContent KitFileContent(const KitFile& file) { return file.made.open ? file.made : KitView(file.data); }

inline KitFile KitMarker(std::string name) { return {std::move(name), {}, true}; }

// Writes the archive at the path (Windows form, folders created) with the library: zlib-compressed
// files, CRC-32 and MD5 attributes. False when any step failed.
inline bool WriteKitArchive(const std::string& path, const std::vector<KitFile>& files)
{
    using namespace Tarnvale;
    const size_t separator = path.find_last_of('\\');
    if (separator != std::string::npos)
        File::CreateDirectory(path.substr(0, separator + 1).c_str(), true);
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, path.c_str(),
                                          kFileModeRead | kFileModeWrite | kFileModeShareRead | kFileModeCreateAlways);
    if (unit == nullptr)
        return false;
    KFileArchive archive = nullptr;
    const bool created = KFileCreateArchive(unit, path.c_str(), 0, 0, &archive, 4096);
    IOUnit::Release(unit);
    if (!created)
        return false;
    bool ok = KFileSetChecksumFlags(archive, Ruzak::kChecksumCrc32 | Ruzak::kChecksumMd5);
    for (const KitFile& file : files) {
        if (file.deleteMarker) {
            ok = KFileCreateDeleteMarker(archive, file.name.c_str()) && ok;
            continue;
        }
        const KitContent content = KitFileContent(file);
        IOUnit* entry = nullptr;
        if (content.size > UINT32_MAX ||
            !KFileCreateFile(archive, file.name.c_str(), uint32_t(content.size), kCreateFileCompress, &entry)) {
            ok = false;
            continue;
        }
        const bool written = KitForEachPiece(content, [entry](std::string_view piece) {
            return KFileWriteFile(entry, piece.data(), uint32_t(piece.size()));
        });
        ok = IOUnit::Release(entry) && written && ok;
    }
    return KFileCloseArchive(archive) && ok;
}

// Writes a plain file at the path (Windows form, folders created).
inline bool WriteKitFile(const std::string& path, const KitContent& content)
{
    using namespace Tarnvale;
    const size_t separator = path.find_last_of('\\');
    if (separator != std::string::npos)
        File::CreateDirectory(path.substr(0, separator + 1).c_str(), true);
    File* file = nullptr;
    if (!File::Open(path.c_str(), kFileModeRead | kFileModeWrite | kFileModeCreateAlways, &file))
        return false;
    const bool written = KitForEachPiece(content, [file](std::string_view piece) {
        return File::Write(file, piece.data(), uint32_t(piece.size()));
    });
    return File::Close(file) && written;
}

inline bool WriteKitFile(const std::string& path, const std::string& data) { return WriteKitFile(path, KitView(data)); }

// The game's configuration file with its region code.
inline std::string KitIni(const std::string& language, const std::string& country)
{
    return "[Settings]\r\nLanguage=" + language + "\r\nCountry=" + country + "\r\nWindowed=0\r\n";
}

// What the kit installs.
struct GameSpec {
    int level = 2;                              // data layout level 1, 2 or 3
    std::vector<std::string> locales = {"enUS"}; // locale folders (levels 2 and 3)
    int expansions = 0;                         // 0, 1 or 2
    bool parentData = false;                    // the archives under "..\Data" of the game folder
    std::string language = "en";                // Ebh.ini of a classic game (in interface.RUZ)
    std::string country = "US";
    PEFixtureOptions exe;                       // the version resource of Ebh.exe
    // Further files of a standard archive, by its path under the game folder as the table of game
    // archives names it (locale filled in, without "..\"), for example "Data\common.RUZ".
    std::map<std::string, std::vector<KitFile>> files;
};

// The patch archive's install data.
struct PatchSpec {
    std::string commands;                       // patch.cmd
    std::map<std::string, std::string> lists;   // by file name, for example "patch.lst"
    std::vector<KitFile> files;                 // patch files and new content
};

// The lists that the generator requires, empty.
inline std::map<std::string, std::string> KitRequiredLists()
{
    return {{"patch.lst", ""}, {"revert.lst", ""}, {"hdfiles.lst", ""}, {"delete.lst", ""}};
}

class GameKit {
public:
    // folder: the game folder in Windows form with its trailing "\", for example "C:\Games\Emberholt\".
    explicit GameKit(std::string folder) : folder_(std::move(folder)) {}

    const std::string& Folder() const { return folder_; }

    // The standard archives of the game's level, locales and expansions, each holding a file
    // "Kit\<archive file name>.txt", plus the game's extra files; Ebh.exe and Uninstall.exe.
    void WriteGame(const GameSpec& spec)
    {
        const std::string data = spec.parentData ? "..\\" : "";
        for (const std::string& archive : StandardArchives(spec)) {
            std::vector<KitFile> files = {{"Kit\\" + archive.substr(archive.find_last_of('\\') + 1) + ".txt", archive}};
            if (archive == "Data\\interface.RUZ")
                files.push_back({"Ebh.ini", KitIni(spec.language, spec.country)});
            const auto extra = spec.files.find(archive);
            if (extra != spec.files.end())
                files.insert(files.end(), extra->second.begin(), extra->second.end());
            WriteArchive(data + archive, files);
        }
        WriteExe(spec.exe);
        WriteFile("Uninstall.exe", "uninstaller");
    }

    // The archive paths, relative to the game's data parent, that such a game has.
    static std::vector<std::string> StandardArchives(const GameSpec& spec)
    {
        std::vector<std::string> archives;
        if (spec.level == 1) {
            for (const char* name : {"world", "texture", "terrain", "sound", "model", "misc", "fonts", "interface",
                                     "speech", "tables"})
                archives.push_back(std::string("Data\\") + name + ".RUZ");
            if (spec.expansions > 0)
                archives.push_back("Data\\expansionloc.RUZ");
            return archives;
        }
        archives.push_back("Data\\common.RUZ");
        if (spec.level == 3)
            archives.push_back("Data\\common-2.RUZ");
        if (spec.expansions > 0)
            archives.push_back("Data\\expansion.RUZ");
        if (spec.expansions > 1)
            archives.push_back("Data\\duskmoor.RUZ");
        for (const std::string& code : spec.locales) {
            const std::string folder = "Data\\" + code + "\\";
            archives.push_back(folder + "locale-" + code + ".RUZ");
            archives.push_back(folder + "speech-" + code + ".RUZ");
            if (spec.expansions > 0) {
                archives.push_back(folder + "expansion-locale-" + code + ".RUZ");
                archives.push_back(folder + "expansion-speech-" + code + ".RUZ");
            }
            if (spec.expansions > 1) {
                archives.push_back(folder + "duskmoor-locale-" + code + ".RUZ");
                archives.push_back(folder + "duskmoor-speech-" + code + ".RUZ");
            }
        }
        return archives;
    }

    // The paths under the game folder of a locale's backup and base archives and of the game's older
    // patch archives (number 1 for the first, "patch.RUZ"); a classic game has one of each, without
    // locale.
    static std::string BackupArchive(const std::string& locale)
    {
        return locale.empty() ? "Data\\backup.RUZ" : "Data\\" + locale + "\\backup-" + locale + ".RUZ";
    }
    static std::string BaseArchive(const std::string& locale)
    {
        return locale.empty() ? "Data\\base.RUZ" : "Data\\" + locale + "\\base-" + locale + ".RUZ";
    }
    static std::string OlderPatchArchive(const std::string& locale, int number)
    {
        const std::string suffix = number == 1 ? ".RUZ" : "-" + std::to_string(number) + ".RUZ";
        return locale.empty() ? "Data\\patch" + suffix : "Data\\" + locale + "\\patch-" + locale + suffix;
    }

    // An archive under the game folder (older patch, backup and base archives go through here too).
    void WriteArchive(const std::string& relative, const std::vector<KitFile>& files)
    {
        ASSERT_TRUE(WriteKitArchive(folder_ + relative, files)) << relative;
    }
    void WriteFile(const std::string& relative, const std::string& data)
    {
        ASSERT_TRUE(WriteKitFile(folder_ + relative, data)) << relative;
    }
    void WriteExe(const PEFixtureOptions& options, const std::string& relative = "Ebh.exe")
    {
        const std::vector<uint8_t> image = BuildPEFixture(options);
        WriteFile(relative, std::string(image.begin(), image.end()));
    }

    // The installer's patch archive with patch.cmd, the lists and the files, at a Windows path.
    static void WritePatchArchive(const std::string& path, const PatchSpec& spec)
    {
        std::vector<KitFile> files = {{"patch.cmd", spec.commands}};
        for (const auto& [name, text] : spec.lists)
            files.push_back({name, text});
        files.insert(files.end(), spec.files.begin(), spec.files.end());
        ASSERT_TRUE(WriteKitArchive(path, files)) << path;
    }

    // The registry values that name the game (in the hive) and its uninstaller (in the machine's hive).
    void Register(RegistryStore& store, RegistryHive hive, const std::string& installPath) const
    {
        RegistryValue value;
        value.data = installPath;
        ASSERT_TRUE(store.Write(hive, kGameKey, "InstallPath", value));
        value.data = folder_ + "Uninstall.exe";
        ASSERT_TRUE(store.Write(RegistryHive::Machine, kGameKey, "Uninstaller", value));
    }

    // The product data of the game as the patch archive's ProductData.xml gives it.
    static void SetProductData()
    {
        InstallerProductData& data = InstallerProductData::Get();
        data.SetDefaultSymbol("ProductName", "Emberholt");
        data.SetDefaultSymbol("BaseInstallRegistryKey", "Emberholt/InstallPath");
        data.SetDefaultSymbol("BaseUninstallRegistryKey", "Emberholt/Uninstaller");
        data.SetDefaultSymbol("StartMenuShortcutName", "Emberholt");
    }

    static constexpr const char* kGameKey = "Software\\Tarnvale Entertainment\\Emberholt";

private:
    std::string folder_;
};

} // namespace TarnvaleTest
