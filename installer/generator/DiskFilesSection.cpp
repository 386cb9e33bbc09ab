// DiskFilesSection.cpp - patching plain files of the game folder: the patch notes, the on-disk files
// from their copy in the backup archive or from the hard drive, and reverted files from the base
// archive. It collects the lines that the backup archive rebuild needs and removes every record it
// has fully handled.
#include "generator/PatchScript.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/RUZArchive.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

#include <algorithm>

namespace {

// Writes the steps that patch plain files in three passes over the shared map of patch records:
// input from the backup archive, then from the hard drive, then from the base archive for reverted
// files. Each pass erases the records it has finished, and the next one relies on that to see just
// the remainder, so their order matters. Along the way they fill fromBackup, fromDisk and fromBase
// and trim the copy maps, from which the backup archive is rebuilt later. The job list is a
// scratch buffer that each user empties again.
constexpr const char* kSeparator = "   <!-- ======================================================================== -->";
// Open, skip, input0, input1, to, size, close.
constexpr const char* kDiskStep = "%s<repack_into type=\"file\" conflict=\"replace\"%s><repack type=\"patch\" "
                                  "input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" /></repack_into>%s";
// Open, input0, input1, to, size, close.
constexpr const char* kArchiveStep = "%s<repack type=\"patch\" input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" />%s";

const LocaleCode kBase("base");

// The texts a record's steps are wrapped in and carry.
struct StepTexts {
    // Each text is a literal or an empty string, so the pointers stay valid and can go straight
    // into the format strings.
    const char* open;
    const char* close;
    const char* skip;
};

// For example, (true, false) gives the opening and closing nonfatal tags and an empty skip text,
// so the same format string serves records with and without these options.
StepTexts TextsOf(bool nonfatal, bool uninstallSkip)
{
    return {nonfatal ? "<nonfatal>" : "", nonfatal ? "</nonfatal>" : "", uninstallSkip ? " uninstall=\"skip\"" : ""};
}

// Such a record has neither a base nor a destination folder, since both come from uninstallFolder.
// Callers use this test to keep it from getting a step with a bare relative path.
bool NoUninstallFolderFor(const PatchFileRecord& record)
{
    return record.uninstallSkip && Generator().uninstallFolder.empty();
}

// Base folder S and destination folder T of an on-disk record.
const std::string& BaseFolder(const PatchScriptRun& run, const PatchFileRecord& record)
{
    // Returns a reference to the generator's or the run's own string, so no copy is made and the
    // result must not outlive them.
    return record.uninstallSkip ? Generator().uninstallFolder : run.installPath;
}
const std::string& DestinationFolder(const PatchScriptRun& run, const PatchFileRecord& record)
{
    // Differs from BaseFolder only for ordinary records: they are read from installPath but
    // written to targetFolder. Records with uninstallSkip use the uninstall folder for both.
    return record.uninstallSkip ? Generator().uninstallFolder : run.targetFolder;
}

bool InBackupList(const LocaleCode& code, std::string_view name)
{
    // A locale without a list counts as having no backup files. Names are compared without regard
    // to case, so a path spelled differently in the two sources still matches.
    const auto& lists = Generator().backupFileLists;
    const auto found = lists.find(std::string(code.View()));
    return found != lists.end() && std::any_of(found->second.begin(), found->second.end(), [name](const BackupFile& file) {
               return CompareIgnoringCase(file.name, name) == 0;
           });
}

// The on-disk record of the path for the locale; with locale folders one of "base" stands for every
// locale, as the backup archive search records it.
HDFileMap::iterator FindOnDisk(PatchScriptRun& run, const std::string& path, const LocaleCode& code)
{
    auto found = FindHDFileRecord(run.hdFiles, path, code, run.useLocale);
    // The record of the locale itself wins; the "base" one is tried only after that lookup has
    // failed.
    if (found == run.hdFiles.end() && run.useLocale)
        found = FindHDFileRecord(run.hdFiles, path, kBase, run.useLocale);
    return found;
}

void WritePatchNotes(PatchScriptRun& run)
{
    for (const char* name : {"Patch.html", "Patch.txt"}) {
        Result step;
        RUZFile note;
        uint32_t size = 0;
        // A note that cannot be opened or measured is left out without stopping the run. The
        // repack_into element below is written even if both are absent.
        if (note.Open(step, name).IsError() || note.GetFileSize(step, size).IsError())
            continue;
        run.jobs.push_back({name, "", run.targetFolder + name, size, false, false});
    }
    run.Line("    <!-- patch notes -->");
    run.Line("    <repack_into type=\"file\" conflict=\"replace\">");
    for (const PatchJob& job : run.jobs)
        run.Line("     <nonfatal><repack input0_channel1=\"%s\" to=\"%s\" size=\"%u\" /></nonfatal>",
                 HtmlEscape(job.input0).c_str(), HtmlEscape(job.to).c_str(), job.size);
    run.Line("    </repack_into>");
    // The job list is shared with WriteFilesWithBackup, which would otherwise write the notes
    // again as patch steps inside a backup archive element.
    run.jobs.clear();
}

// The copy lines of the locale's backup archive: its files that are patched on disk.
void CollectBackupCopies(PatchScriptRun& run, int slot, const LocaleCode& code)
{
    for (const auto& [path, record] : run.hdFiles) {
        // A copy line needs all three: the record belongs to this locale, it is marked as being in
        // the backup, and the locale's own backup list names it.
        if (!run.BelongsTo(record.locale, code) || !record.inBackup || !InBackupList(code, path))
            continue;
        // try_emplace keeps the first line for a path, so a second record with the same path does
        // not replace it.
        run.backupCopyMaps[slot].try_emplace(
            path, BackupLine{code, run.Format("      <repack type=\"ruzcopy\" input0=\"%s\" size=\"%u\" />",
                                              HtmlEscape(path).c_str(), record.size)});
    }
}

void WriteFilesWithBackup(PatchScriptRun& run)
{
    // Set after the first slot that is processed. From then on a "base" record adds a line for the
    // backup archive of the slot but no further disk step.
    bool baseDone = false;
    for (int slot = 0; slot < run.languages.Count(); ++slot) {
        const LocaleCode& code = run.languages[slot];
        if (code == kBase || !run.hasBackupFiles[slot])
            continue;
        const bool last = slot == run.LastSlot();
        // The copies have to be collected before the record loop, which erases from them each path
        // that gets a patch line instead.
        CollectBackupCopies(run, slot, code);
        for (auto entry = run.patchFiles.begin(); entry != run.patchFiles.end();) {
            const std::string& path = entry->first;
            const PatchFileRecord& record = entry->second;
            // Reverted files take their input from the base archive, so they are left for
            // WriteRevertedFiles. Records without the needed uninstall folder are left for
            // WriteFilesFromDisk, which drops them.
            const bool usable = record.onDisk && !record.revert && !NoUninstallFolderFor(record);
            const auto onDisk = usable && run.BelongsTo(record.locale, code) ? FindOnDisk(run, path, code)
                                                                             : run.hdFiles.end();
            // A file with no copy in the backup stays in the map, and WriteFilesFromDisk picks it
            // up from the hard drive.
            if (onDisk == run.hdFiles.end() || !onDisk->second.inBackup) {
                ++entry;
                continue;
            }
            // Takes the larger of the installed and the recorded size: 500 on disk and 800 in the
            // record give 800.
            const uint32_t size = std::max(onDisk->second.size, record.size);
            const bool isBase = run.Effective(record.locale) == kBase;
            // The last two values become the job's nonfatal and uninstallSkip flags. The skip
            // attribute therefore follows runOnce, while record.uninstallSkip decides the folder.
            if (!(isBase && baseDone))
                run.jobs.push_back({path, record.source, DestinationFolder(run, record) + path, size, record.optional,
                                    record.runOnce});
            // The archive step has no place for the skip attribute, so false is passed and only
            // the nonfatal tags are used.
            const StepTexts texts = TextsOf(record.optional, false);
            const std::string escaped = HtmlEscape(path);
            run.fromBackup.push_back({code, run.Format(("      " + std::string(kArchiveStep)).c_str(), texts.open,
                                                       escaped.c_str(), HtmlEscape(record.source).c_str(),
                                                       escaped.c_str(), size, texts.close)});
            run.backupCopyMaps[slot].erase(path);
            // path and record refer into this entry, so the erase comes after their last use. A
            // "base" record stays until the last slot because the backup archive of each later
            // locale needs its line as well.
            entry = isBase && !last ? std::next(entry) : run.patchFiles.erase(entry);
        }
        // Jobs are gathered first and written afterwards, so that the archive element appears only
        // when there is something to put in it.
        if (!run.jobs.empty()) {
            run.Line("    <!-- patching HD files with backup-%s.RUZ -->", code.c_str());
            run.Line("    <archive origin=\"root\" channel=\"0\" path=\"%s\">",
                     HtmlEscape(run.installPath + BackupArchivePath(code, run.useLocale)).c_str());
            for (const PatchJob& job : run.jobs) {
                const StepTexts texts = TextsOf(job.nonfatal, job.uninstallSkip);
                run.Line(("     " + std::string(kDiskStep)).c_str(), texts.open, texts.skip,
                         HtmlEscape(job.input0).c_str(), HtmlEscape(job.input1).c_str(), HtmlEscape(job.to).c_str(),
                         job.size, texts.close);
            }
            run.Line("    </archive>");
            run.jobs.clear();
        }
        baseDone = true;
    }
}

void WriteFilesFromDisk(PatchScriptRun& run)
{
    const bool ignoreBackup = Generator().patchFlags.ignoreBackupRuz;
    // Unlike the other two passes this one does not skip the "base" slot, and a record is erased
    // in the first slot it belongs to, so it gets one disk step.
    for (int slot = 0; slot < run.languages.Count(); ++slot) {
        const LocaleCode& code = run.languages[slot];
        run.Line("    <!-- patching HD files for %s from the hard drive -->", code.c_str());
        for (auto entry = run.patchFiles.begin(); entry != run.patchFiles.end();) {
            const std::string& path = entry->first;
            const PatchFileRecord& record = entry->second;
            if (!run.BelongsTo(record.locale, code) || !record.onDisk || record.revert) {
                ++entry;
                continue;
            }
            // Without the uninstall folder there is nowhere to read from or write to, so the
            // record is dropped without a step.
            if (NoUninstallFolderFor(record)) {
                entry = run.patchFiles.erase(entry);
                continue;
            }
            const StepTexts texts = TextsOf(record.optional, record.runOnce);
            const std::string from = HtmlEscape(BaseFolder(run, record) + path);
            const std::string source = HtmlEscape(record.source);
            run.Line(("    " + std::string(kDiskStep)).c_str(), texts.open, texts.skip, from.c_str(), source.c_str(),
                     HtmlEscape(DestinationFolder(run, record) + path).c_str(), record.size, texts.close);
            if (!ignoreBackup) {
                run.fromDisk.push_back({code, run.Format(("     " + std::string(kArchiveStep)).c_str(), texts.open,
                                                         from.c_str(), source.c_str(), HtmlEscape(path).c_str(),
                                                         record.size, texts.close)});
                // A file patched under "base" may have been collected as a copy for several
                // locales, so its copy line is removed from the map of every slot.
                if (code == kBase)
                    for (BackupCopyMap& map : run.backupCopyMaps)
                        map.erase(path);
                else
                    run.backupCopyMaps[slot].erase(path);
            }
            entry = run.patchFiles.erase(entry);
        }
    }
}

// False when a base archive is missing: the run then stops with that ERROR alone.
bool WriteRevertedFiles(PatchScriptRun& run)
{
    // Checked first so that a run without reverted files neither needs a base archive nor fails
    // when there is none.
    const bool anyReverted = std::any_of(run.patchFiles.begin(), run.patchFiles.end(), [](const auto& entry) {
        return entry.second.onDisk && entry.second.revert;
    });
    if (!anyReverted)
        return true;
    const bool ignoreBackup = Generator().patchFlags.ignoreBackupRuz;
    bool baseDone = false;
    for (int slot = 0; slot < run.languages.Count(); ++slot) {
        const LocaleCode& code = run.languages[slot];
        if (code == kBase)
            continue;
        const bool last = slot == run.LastSlot();
        std::string relative = BaseArchivePath(code, run.useLocale);
        // Only the classic layout has this second place. The path stays relative to installPath,
        // which is put before it for the existence test and in the script.
        if (!run.useLocale && !Tarnvale::File::Exists((run.installPath + relative).c_str()))
            relative = "..\\Data\\base.RUZ";
        const std::string full = run.installPath + relative;
        if (!Tarnvale::File::Exists(full.c_str())) {
            // The status is set here, and the caller returns at once without closing the target
            // element.
            run.status = Result::Error(Localize("{File%sNotFound} {ContactTechSupport}", relative.c_str()));
            return false;
        }
        // RebuildBackupArchive reads this path again, so both sections name the same base archive
        // even when it was found under the parent folder.
        run.basePaths[slot] = relative;
        run.Line("    <!-- patching HD files from base.RUZ -->");
        run.Line("    <archive origin=\"root\" channel=\"0\" path=\"%s\">", HtmlEscape(full).c_str());
        for (auto entry = run.patchFiles.begin(); entry != run.patchFiles.end();) {
            const std::string& path = entry->first;
            const PatchFileRecord& record = entry->second;
            // The revert flag need not be tested again: WriteFilesFromDisk has already erased the
            // on-disk records without it that belong to a slot.
            if (!run.BelongsTo(record.locale, code) || !record.onDisk) {
                ++entry;
                continue;
            }
            const bool isBase = run.Effective(record.locale) == kBase;
            if (!NoUninstallFolderFor(record)) {
                const StepTexts texts = TextsOf(record.optional, record.runOnce);
                const std::string escaped = HtmlEscape(path);
                const std::string source = HtmlEscape(record.source);
                // With locale slots 0 and 1 and slot 1 the last, a "base" record gets its disk
                // step and a backup line in slot 0, then just a backup line in slot 1, after which
                // it is erased.
                if (!(isBase && baseDone))
                    run.Line(("     " + std::string(kDiskStep)).c_str(), texts.open, texts.skip, escaped.c_str(),
                             source.c_str(), HtmlEscape(DestinationFolder(run, record) + path).c_str(), record.size,
                             texts.close);
                if (!ignoreBackup) {
                    run.fromBase.push_back({code, run.Format(("     " + std::string(kArchiveStep)).c_str(), texts.open,
                                                             escaped.c_str(), source.c_str(), escaped.c_str(),
                                                             record.size, texts.close)});
                    run.backupCopyMaps[slot].erase(path);
                }
            }
            entry = isBase && !last ? std::next(entry) : run.patchFiles.erase(entry);
        }
        run.Line("    </archive>");
        baseDone = true;
    }
    return true;
}

} // namespace

// Returns false as soon as the run has failed, leaving the script unfinished. On success the
// target element is closed and the lists for the backup rebuild are complete.
bool WriteDiskFilesSection(PatchScriptRun& run)
{
    run.Write(kSeparator);
    run.Line("   <!-- Patching to files on disk -->");
    run.Write(kSeparator);
    run.Line("   <target location=\"root\">");
    WritePatchNotes(run);
    // With backup archives ignored, files that have a backup copy stay in the map and are patched
    // from the hard drive, and no copy lines are collected.
    if (!Generator().patchFlags.ignoreBackupRuz)
        WriteFilesWithBackup(run);
    if (!run.Test())
        return false;
    WriteFilesFromDisk(run);
    if (!run.Test())
        return false;
    if (!WriteRevertedFiles(run))
        return false;
    run.Line("   </target>");
    return true;
}
