// GameArchives.cpp - opening the game's archives per locale, resolving records, carrying over older
// patch archives, and FixFonts.
#include "generator/GameArchives.h"

#include "generator/GameDiscovery.h"

#include "engine/base/MessageFormatting.h"
#include "engine/OptionStore.h"
#include "engine/base/RUZArchive.h"
#include "engine/text/StringUtilities.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/File.h"
#include "system/string/String.h"

#include <algorithm>

#include <memory>

namespace {

// Finds out which installed archive holds each file to be patched, for one locale per call. Game
// archives are opened first and the reverted records looked up in them; then the patch archives
// are added and the other records looked up in both. After that, files known only to the selected
// older patch archives become new records. The lookup identifies an archive by the name attached
// when it was opened, so opening and resolving depend on each other. Zeroing the fonts works on
// the archive file itself and comes before that archive is opened.
constexpr int32_t kGamePriority = 10000;
constexpr int32_t kPatchPriority = 20000;
// Size of the zero buffer; longer spans are written in several pieces of this size.
constexpr uint32_t kZeroPiece = 32768;

const LocaleCode kBase("base");

// The locale rule of a row: "" takes every row, "base" the rows that are not per locale, any other
// code the per-locale rows.
bool LocaleTakesRow(const LocaleCode& locale, bool perLocale)
{
    if (locale.empty())
        return true;
    // "base" with a shared row gives true != false, so the row is taken; "deDE" with the same row
    // gives false != false and is refused, but "deDE" with a per-locale row is taken.
    return (locale == kBase) != perLocale;
}

// Both ends are included: a row for levels 2 to 3 is taken at 2 and at 3 but not at 1.
bool LevelTakesRow(int32_t level, int32_t first, int32_t last) { return first <= level && level <= last; }

// Opens the archive at install path + relative path and names it by the relative path. An archive that
// is there but held by another program is not passed over as missing: `held` then gets the open's
// error and the caller stops.
std::unique_ptr<RUZArchive> OpenNamed(std::string_view installPath, const std::string& relative, int32_t priority,
                                      Result& held)
{
    auto archive = std::make_unique<RUZArchive>();
    Result opened;
    if (archive->Open(opened, std::string(installPath) + relative, priority).IsError()) {
        // The last error has to be read straight after the failed open, before another archive
        // call can replace it. For other errors held stays unset and the null result means the
        // archive is passed over.
        if (Tarnvale::KFileGetLastError() == Tarnvale::KFILE_ERROR_SHARING_VIOLATION)
            held = opened;
        return nullptr;
    }
    // ResolveFileSources and CarryOverPatchArchive read this pointer back as the archive's name
    // and store it in records, so it must be the pooled string and not the local one.
    Tarnvale::KFileSetArchiveUserData(archive->GetHandle(), const_cast<char*>(InternArchiveName(relative)));
    return archive;
}

struct OpenedPatchArchive {
    // Owns the open archive; it has to stay alive through the second resolve pass and the
    // carry-over.
    std::unique_ptr<RUZArchive> archive;
    // True when the patch index asks for this archive's content to be carried over.
    bool selected = false;
};

// Adds records for what a selected older patch archive holds and the map lacks: its files as stored,
// its delete markers as deletions.
Result CarryOverPatchArchive(const RUZArchive& archive, const LocaleCode& locale, bool useLocale,
                             PatchFileMap& patchFiles)
{
    Result result;
    RUZEnumerator enumerator;
    const uint32_t flags = Tarnvale::kEnumerateRecursive | Tarnvale::kEnumerateFiles | Tarnvale::kEnumerateDeleteMarkers;
    if (enumerator.Open(result, archive.GetHandle(), "", flags).IsError())
        return result;
    // The same pooled name pointer that OpenNamed attached; it stays usable in the records after
    // the archive is closed.
    const char* name = static_cast<const char*>(Tarnvale::KFileGetArchiveUserData(archive.GetHandle()));
    for (;;) {
        std::string file;
        bool deleted = false;
        if (enumerator.Enumerate(result, file, deleted).IsError())
            return result;
        // An empty name marks the end of the listing and is the normal way out, with a result that
        // is not an error.
        if (file.empty())
            return result;
        // A record already in the map wins. As the caller goes from the newest archive to the
        // oldest, the newest version of a file is the one that is kept.
        if (FindPatchFileRecord(patchFiles, file, locale, useLocale) != patchFiles.end())
            continue;
        PatchFileRecord record;
        record.locale = locale;
        record.resolved = true;
        // A delete marker yields a record without archive or size, which also keeps an older
        // archive from bringing the file back.
        if (deleted) {
            record.deleted = true;
        } else {
            RUZFile opened;
            if (opened.OpenFromArchive(result, file, archive.GetHandle()).IsError())
                return result;
            // A separate result, so that a size that cannot be read becomes 0 and does not end the
            // carry-over. A file that cannot be opened does end it.
            Result sized;
            if (opened.GetFileSize(sized, record.size).IsError())
                record.size = 0;
            record.archive = name;
            record.takenAsStored = true;
        }
        patchFiles.emplace(file, std::move(record));
    }
}

} // namespace

const std::vector<GameArchiveRow>& GameArchiveTable()
{
    // The position of a row sets its priority: alternate.RUZ is row 0 and gets 10000, common-2.RUZ
    // is row 15 and gets 10015. Inserting or moving a row shifts those after it. alternate.RUZ is
    // marked per locale although its path has no locale part, so a "base" call leaves it out.
    static const std::vector<GameArchiveRow> rows = {
        {"Data\\alternate.RUZ", false, 3, 3, true, false},
        {"Data\\world.RUZ", true, 1, 1, false, false},
        {"Data\\texture.RUZ", true, 1, 1, false, false},
        {"Data\\terrain.RUZ", true, 1, 1, false, false},
        {"Data\\sound.RUZ", true, 1, 1, false, false},
        {"Data\\model.RUZ", true, 1, 1, false, false},
        {"Data\\misc.RUZ", true, 1, 1, false, false},
        {"Data\\fonts.RUZ", true, 1, 1, false, true},
        {"Data\\interface.RUZ", true, 1, 1, false, false},
        {"Data\\speech.RUZ", true, 1, 1, false, false},
        {"Data\\tables.RUZ", true, 1, 1, false, false},
        {"Data\\expansionloc.RUZ", false, 1, 1, false, false},
        {"Data\\expansion.RUZ", false, 2, 3, false, false},
        {"Data\\duskmoor.RUZ", false, 3, 3, false, false},
        {"Data\\common.RUZ", true, 2, 3, false, false},
        {"Data\\common-2.RUZ", true, 3, 3, false, false},
        {"Data\\****\\locale-****.RUZ", true, 2, 3, true, true},
        {"Data\\****\\speech-****.RUZ", true, 2, 3, true, false},
        {"Data\\****\\expansion-locale-****.RUZ", false, 2, 3, true, false},
        {"Data\\****\\duskmoor-locale-****.RUZ", false, 3, 3, true, false},
        {"Data\\****\\expansion-speech-****.RUZ", false, 2, 3, true, false},
        {"Data\\****\\duskmoor-speech-****.RUZ", false, 3, 3, true, false},
    };
    return rows;
}

const std::vector<PatchArchiveRow>& PatchArchiveTable()
{
    // The rows under the parent folder come first and so get the lower priorities, 20000 and
    // 20001, against 20002 and 20003 for the game's own Data folder.
    static const std::vector<PatchArchiveRow> rows = {
        {"..\\Data\\patch.RUZ", "..\\Data\\patch-%d.RUZ", 1, 3, false, true},
        {"..\\Data\\****\\patch-****.RUZ", "..\\Data\\****\\patch-****-%d.RUZ", 2, 3, true, true},
        {"Data\\patch.RUZ", "Data\\patch-%d.RUZ", 1, 3, false, false},
        {"Data\\****\\patch-****.RUZ", "Data\\****\\patch-****-%d.RUZ", 2, 3, true, false},
    };
    return rows;
}

const std::vector<const char*>& FixFontsFiles()
{
    static const std::vector<const char*> fonts = {"Fonts\\FZBWJW.TTF", "Fonts\\FZJZJW.TTF", "Fonts\\FZLBJW.TTF",
                                                   "Fonts\\FZXHJW.TTF", "Fonts\\FZXHLJW.ttf"};
    return fonts;
}

Result OpenGameArchives(const LocaleCode& locale, std::string_view installPath, PatchFileMap& patchFiles,
                        int32_t patchIndex, bool universal, bool& dataFolderFlag)
{
    const int32_t level = GetDataLayoutLevel(installPath);
    // Zeroing fonts changes installed archives outside any rollback: a non-destructive run leaves them.
    const bool fixFonts = Generator().patchFlags.fixFonts && GetOption("nondestructive").empty();

    // Keeps the game archives open until the function returns, because the second resolve pass
    // searches them too.
    std::vector<std::unique_ptr<RUZArchive>> gameArchives;
    const std::vector<GameArchiveRow>& gameRows = GameArchiveTable();
    for (size_t i = 0; i < gameRows.size(); ++i) {
        const GameArchiveRow& row = gameRows[i];
        if (!LevelTakesRow(level, row.firstLevel, row.lastLevel) || !LocaleTakesRow(locale, row.perLocale))
            continue;
        const std::string path = SubstituteLocale(row.path, locale);
        // Done before the archive is opened below, as the zeroing opens the same file for writing.
        // The result is not checked, so an archive without these fonts does not stop the run.
        if (fixFonts && row.mayHoldFonts)
            ApplyFixFonts(std::string(installPath) + path);
        const int32_t priority = kGamePriority + static_cast<int32_t>(i);
        Result held;
        std::unique_ptr<RUZArchive> archive = OpenNamed(installPath, path, priority, held);
        // The parent folder is tried only when the archive is missing, not when another program
        // holds it; a held archive ends the call with its error.
        if (!archive && !held.IsError()) {
            archive = OpenNamed(installPath, "..\\" + path, priority, held);
            if (archive)
                dataFolderFlag = false;
        }
        if (held.IsError())
            return held;
        if (archive)
            gameArchives.push_back(std::move(archive));
        else if (row.required)
            return Result::Error(Localize("{CouldntOpenFile%s} {ContactTechSupport}",
                                          std::string(Tarnvale::String::FindFilename(path.c_str())).c_str()));
    }

    // Pass 0 has to run while just the game archives are open, so that a reverted record resolves
    // to the unpatched file and not to a patch archive's version. A universal run ends here and
    // opens no patch archives.
    Result result = ResolveFileSources(locale, patchFiles, 0);
    if (result.IsError() || universal)
        return result;

    std::vector<OpenedPatchArchive> patchArchives;
    const std::vector<PatchArchiveRow>& patchRows = PatchArchiveTable();
    for (size_t r = 0; r < patchRows.size(); ++r) {
        const PatchArchiveRow& row = patchRows[r];
        if ((dataFolderFlag && row.underParentData) || !LevelTakesRow(level, row.firstLevel, row.lastLevel) ||
            !LocaleTakesRow(locale, row.perLocale))
            continue;
        const int32_t priority = kPatchPriority + static_cast<int32_t>(r);
        Result held;
        // The unnumbered archive is selected only for patch index 0. It and the numbered archives
        // of its row share one priority.
        if (auto archive = OpenNamed(installPath, SubstituteLocale(row.baseName, locale), priority, held))
            patchArchives.push_back({std::move(archive), patchIndex == 0});
        // A gap in the numbers does not end the search: patch-4 is still found when patch-3 is
        // missing. A held archive does end it.
        for (int32_t j = 2; j <= 9 && !held.IsError(); ++j) {
            const std::string name = SubstituteLocale(FormatString(row.numberedName, j), locale);
            // Index 0 selects number 2 only, since 3 and above fail the first test. Index 1 also
            // selects 2, index 2 selects none, and index 3 selects 4 to 9.
            if (auto archive = OpenNamed(installPath, name, priority, held))
                patchArchives.push_back({std::move(archive), (j > 2) == (patchIndex > 2) && j >= patchIndex + 1});
        }
        if (held.IsError())
            return held;
    }

    // Pass 1 takes the records without the revert flag, now that patch archives are open beside
    // the game archives.
    result = ResolveFileSources(locale, patchFiles, 1);
    if (result.IsError())
        return result;

    // From the newest archive back to the first one that is not selected.
    const bool useLocale = UsesLocaleFolders(installPath);
    // With index 3 and patch-3, patch-4 and patch-5 of one row open, this carries over patch-5,
    // then patch-4, and stops at patch-3. An unselected archive at the end of the list means
    // nothing is carried over.
    for (auto opened = patchArchives.rbegin(); opened != patchArchives.rend() && opened->selected; ++opened) {
        Result carried = CarryOverPatchArchive(*opened->archive, locale, useLocale, patchFiles);
        if (carried.IsError())
            return carried;
    }
    return result;
}

Result ResolveFileSources(const LocaleCode& locale, PatchFileMap& patchFiles, int32_t pass)
{
    for (auto& [path, record] : patchFiles) {
        // In pass 0 the comparison skips records whose revert flag is false, in pass 1 those where
        // it is true. Records resolved earlier and records for files on disk are left alone in
        // both.
        if (record.resolved || record.onDisk || record.revert != (pass == 0))
            continue;
        if (!locale.empty() && !(record.locale == locale))
            continue;
        Tarnvale::IOUnit* unit = nullptr;
        // A file that is in no open archive is not an error; its record just stays unresolved.
        if (Tarnvale::KFileOpenFileEx(nullptr, ToNativePath(path).c_str(), 0, &unit) == Tarnvale::kOpenFileFailed)
            continue;
        Tarnvale::KFileArchive holder = nullptr;
        // The name is null when the file has no archive or the archive carries no name. Such a hit
        // must not count, and the record is left unchanged below.
        const char* name = Tarnvale::KFileGetFileArchive(unit, &holder)
                               ? static_cast<const char*>(Tarnvale::KFileGetArchiveUserData(holder))
                               : nullptr;
        const uint32_t size = Tarnvale::KFileGetFileSize(unit);
        // Archive and size have been read by now, so the unit can be released before the name is
        // tested, which covers both ways on.
        Tarnvale::IOUnit::Release(unit);
        if (name == nullptr)
            continue;
        // Keeps the larger value, so a size already in the record is not reduced: 900 recorded and
        // 700 found leave 900.
        record.size = std::max(record.size, size);
        record.archive = name;
        record.resolved = true;
    }
    return Result::Ok();
}

bool ApplyFixFonts(std::string_view archivePath)
{
    // Fonts after the first failure are not tried, while those zeroed before it stay zeroed.
    for (const char* font : FixFontsFiles())
        if (!ZeroArchivedFile(archivePath, font))
            return false;
    return true;
}

bool ZeroArchivedFile(std::string_view archivePath, std::string_view name)
{
    const std::string path(archivePath);
    Tarnvale::KFileArchive archive = nullptr;
    if (!Tarnvale::KFileOpenArchive(path.c_str(), 0, 0, &archive))
        return false;
    Tarnvale::IOUnit* unit = nullptr;
    uint64_t offset = 0;
    uint32_t stored = 0;
    if (Tarnvale::KFileOpenFileEx(archive, std::string(name).c_str(), 0, &unit) != Tarnvale::kOpenFileFailed) {
        // Position and stored length come from the archive's own table; the length is the
        // compressed one because the bytes are overwritten as they lie in the file.
        offset = Tarnvale::KFileGetFileOffset(unit);
        stored = Tarnvale::KFileGetCompressedSize(unit);
        Tarnvale::IOUnit::Release(unit);
    }
    // The archive is closed before its file is opened for writing below.
    Tarnvale::KFileCloseArchive(archive);
    // After a failed open offset and stored are still 0, so a missing file ends here, as does an
    // empty one. Nothing has been written yet.
    if (unit == nullptr || stored < 1 || offset < 1)
        return false;

    Tarnvale::File* file = nullptr;
    if (!Tarnvale::File::Open(path.c_str(), Tarnvale::kFileModeRead | Tarnvale::kFileModeWrite |
                                                Tarnvale::kFileModeOpenExisting, &file))
        return false;
    // An unknown stored size (all bits set) or a damaged table must not grow the file with zeros.
    Tarnvale::FileInfo info;
    // The sum is made in 64 bits, so a large stored size does not wrap: offset 1000 and 4294967295
    // stored give 4294968295, which is then compared with the file size.
    bool written = Tarnvale::File::GetInfo(path.c_str(), &info) && offset + stored <= info.size;
    static const std::vector<uint8_t> zeros(kZeroPiece, 0);
    // A span of 70000 bytes is written as 32768, 32768 and 4464. A failed write ends the loop and
    // becomes the result, with the earlier pieces already zeroed.
    for (uint64_t done = 0; written && done < stored; done += kZeroPiece) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kZeroPiece, stored - done));
        written = Tarnvale::File::WriteAt(file, zeros.data(), piece, static_cast<int64_t>(offset + done));
    }
    Tarnvale::File::Close(file);
    return written;
}
