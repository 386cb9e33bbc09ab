// SourceSearch.cpp - the source search across locales, the installed and patch languages, and the
// backup archives.
#include "generator/SourceSearch.h"

#include "generator/GameArchives.h"
#include "generator/GameDiscovery.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/RUZArchive.h"
#include "engine/services/ShellServices.h"

#include "packages/ruzak/KFile.h"
#include "system/file/File.h"

#include <set>

namespace {

// Works out which locales the game has and which of them the patch covers, searches the archives
// for each, and records what the backup archives hold. FindSourceFiles asks for the patch
// languages, which in the locale layout are the installed languages checked against the patch
// records. Both lists live in the generator state, as do the backup listings that ListArchiveFiles
// fills and FindHDFilesInBackupRUZ reads back. Because the first answer is kept, the patch records
// must be complete before the patch languages are first asked for.
const LocaleCode kBase("base");

// Marks the file as found in the backup archive with its size there.
void MarkInBackup(HDFileMap::iterator found, HDFileMap& map, const BackupFile& file, const LocaleCode& locale)
{
    // Without a record, one is created under the backup's locale. An existing record keeps its own
    // locale and only has its mark and size replaced.
    if (found == map.end())
        found = map.emplace(file.name, HDFileRecord{0, locale, 0});
    found->second.inBackup = 1;
    found->second.size = file.size;
}

// A classic game has one language: its region code.
LanguagesFact RegionCodeLanguage(std::string_view installPath)
{
    LanguagesFact fact;
    LocaleCode code;
    // The code is appended even when SetLanguage fails, so the result has to be tested before the
    // list is used.
    fact.result = SetLanguage(installPath, code);
    fact.list.Append(code);
    return fact;
}

} // namespace

const std::vector<LocaleCode>& LocaleTable()
{
    // The order here is the order in which installed languages get their slots. The table is built
    // at the first call and the returned reference stays valid.
    static const std::vector<LocaleCode> codes = {"base", "enUS", "koKR", "enGB", "frFR", "deDE", "esES",
                                                  "zhCN", "zhTW", "enCN", "enTW", "ruRU", "esMX"};
    return codes;
}

Result FindSourceFiles(PatchFileMap& patchFiles, int32_t patchIndex, bool universal, std::string_view installPath,
                       bool& dataFolderFlag)
{
    const bool useLocale = UsesLocaleFolders(installPath);
    dataFolderFlag = !(useLocale && Generator().patchFlags.ebhTest);
    // A classic game with streaming active does not leave here; it goes through the loop below
    // with its region code as the one language.
    if (!Shell().IsStreamingActive() && !useLocale)
        return OpenGameArchives(LocaleCode(), installPath, patchFiles, patchIndex, universal, dataFolderFlag);

    LocaleList languages;
    Result result = GetPatchLanguages(installPath, patchFiles, languages);
    if (result.IsError())
        return result;
    for (int slot = 0; slot < languages.Count(); ++slot) {
        // Each round works on the same patchFiles. KeepWorst carries a lesser problem of an
        // earlier locale through to the end, while an error ends the search at once.
        result.KeepWorst(OpenGameArchives(languages[slot], installPath, patchFiles, patchIndex, universal, dataFolderFlag));
        if (result.IsError())
            return result;
    }
    return result;
}

LanguagesFact FindInstalledLanguages(std::string_view installPath)
{
    if (!UsesLocaleFolders(installPath))
        return RegionCodeLanguage(installPath);
    LanguagesFact fact;
    const std::string install(installPath);
    // Listed without looking at the disk, so slot 0 is "base" whenever the game has locale
    // folders.
    fact.list.Append(kBase);
    for (const LocaleCode& code : LocaleTable()) {
        // "base" may also have a locale folder of its own; it is listed once.
        if (fact.list.Contains(code))
            continue;
        // Looks in the install folder, then in a Data folder beside it. The install path must end
        // in a backslash: "C:\Game\" and enUS give "C:\Game\Data\enUS\locale-enUS.RUZ".
        if (Tarnvale::File::Exists(FormatString("%sData\\%s\\locale-%s.RUZ", install.c_str(), code.c_str(), code.c_str()).c_str()) ||
            Tarnvale::File::Exists(FormatString("%s..\\Data\\%s\\locale-%s.RUZ", install.c_str(), code.c_str(), code.c_str()).c_str()))
            fact.list.Append(code);
    }
    return fact;
}

Result GetInstalledLanguages(std::string_view installPath, LocaleList& languages)
{
    std::optional<LanguagesFact>& fact = Generator().installedLanguages;
    // A failure is kept like a success, so later calls repeat it instead of trying again.
    if (!fact)
        fact = FindInstalledLanguages(installPath);
    // The caller gets its own copy, which is why ChoosePatchLanguages can remove slots without
    // changing the kept list.
    languages = fact->list;
    return fact->result;
}

LanguagesFact ChoosePatchLanguages(std::string_view installPath, const PatchFileMap& patchFiles)
{
    if (!UsesLocaleFolders(installPath))
        return RegionCodeLanguage(installPath);
    LanguagesFact fact;
    LocaleList installed;
    fact.result.KeepWorst(GetInstalledLanguages(installPath, installed));
    if (fact.result.IsError())
        return fact;

    // Reduces the records to their distinct locale codes, however many files each has.
    std::set<std::string, std::less<>> patched;
    for (const auto& [path, record] : patchFiles)
        patched.emplace(record.locale.View());
    // Data that is all locale-independent suits every installed language. A patch without records
    // does not count as such and goes on to the loop.
    if (patched.size() == 1 && *patched.begin() == kBase.View()) {
        fact.list = installed;
        return fact;
    }
    // The slot advances only past a language that stays, since removal moves the next one into its
    // place. With base, enUS and deDE installed and data for base and enUS, deDE is dropped for a
    // tools patch and otherwise fails the patch. "base" is checked like the others.
    for (int slot = 0; slot < installed.Count();) {
        if (patched.count(installed[slot].View()) != 0) {
            ++slot;
        } else if (Generator().patchFlags.toolsPatch) {
            installed.RemoveAt(slot);
        } else {
            // The list stays empty on this path; only the result is meaningful.
            fact.result = Result::Error(
                Localize("{PatchMissingData%s} (SetLanguage)", installed[slot].c_str()));
            return fact;
        }
    }
    fact.list = installed;
    return fact;
}

Result GetPatchLanguages(std::string_view installPath, const PatchFileMap& patchFiles, LocaleList& languages)
{
    std::optional<LanguagesFact>& fact = Generator().patchLanguages;
    if (!fact)
        fact = ChoosePatchLanguages(installPath, patchFiles);
    languages = fact->list;
    return fact->result;
}

Result ListArchiveFiles(std::string_view archivePath, const LocaleCode& locale)
{
    Result result;
    RUZArchive archive;
    if (archive.Open(result, archivePath, 10000).IsError())
        return result;
    RUZEnumerator enumerator;
    if (enumerator.Open(result, archive.GetHandle(), "", Tarnvale::kEnumerateRecursive | Tarnvale::kEnumerateFiles)
            .IsError())
        return result;
    // The entry is created only once archive and enumeration are open. An empty archive therefore
    // leaves an empty entry, while one that can't be opened adds none.
    std::vector<BackupFile>& files = Generator().backupFileLists[std::string(locale.View())];
    for (;;) {
        std::string name;
        if (enumerator.Next(result, name).IsError())
            return result;
        // An empty name marks the end of the enumeration.
        if (name.empty())
            return Result::Ok();
        // Kept apart from the overall result, so a file that can't be opened or measured is left
        // out without failing the listing.
        Result step;
        RUZFile file;
        uint32_t size = 0;
        if (!file.OpenFromArchive(step, name, archive.GetHandle()).IsError() && !file.GetFileSize(step, size).IsError())
            files.push_back({name, size});
    }
}

Result FindHDFilesInBackupRUZ(std::string_view archivePath, const LocaleCode& locale, bool useLocale,
                              bool& hasBackupFiles, HDFileMap& hdFiles, TestFileMap& testFiles)
{
    // Not tested yet: if the listing broke off midway, the files collected so far are still
    // recorded below and the error is returned at the end.
    const Result listed = ListArchiveFiles(archivePath, locale);
    const auto& lists = Generator().backupFileLists;
    const auto entry = lists.find(std::string(locale.View()));
    if (entry == lists.end())
        return listed;
    for (const BackupFile& file : entry->second) {
        hasBackupFiles = true;
        auto found = FindHDFileRecord(hdFiles, file.name, locale, useLocale);
        // A file without a record for this locale may still be known as shared data, so "base" is
        // tried before a new record is made.
        if (found == hdFiles.end())
            found = FindHDFileRecord(hdFiles, file.name, kBase, useLocale);
        MarkInBackup(found, hdFiles, file, locale);
        // Only names the test map already holds are marked, and there is no second lookup under
        // "base".
        if (testFiles.count(file.name) != 0)
            MarkInBackup(FindHDFileRecord(testFiles, file.name, locale, useLocale), testFiles, file, locale);
    }
    return listed;
}
