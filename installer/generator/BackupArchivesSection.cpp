// BackupArchivesSection.cpp - opens the part of the script that patches files inside archives and
// rebuilds each locale's backup archive from the lines the on-disk section collected.
#include "generator/PatchScript.h"

#include "engine/text/StringUtilities.h"

#include <algorithm>

namespace {

// Writes the script steps that rebuild a backup archive for each locale slot except "base", unless
// backup archives are ignored. A rebuild gathers its content from lists held by the run: copies
// and patches read from the old backup archive, patches read from the base archive, and patches
// read from the hard drive. The on-disk section fills those lists, so it has to run first. The
// target element opened here is not closed here.
constexpr const char* kSeparator = "   <!-- ======================================================================== -->";
constexpr const char* kLongSeparator = "    <!-- ======================================================================== -->";

bool AnyOf(const PatchScriptRun& run, const BackupLines& lines, const LocaleCode& code)
{
    for (const BackupLine& line : lines)
        if (run.BelongsTo(line.locale, code))
            return true;
    return false;
}

void WriteLinesOf(PatchScriptRun& run, const BackupLines& lines, const LocaleCode& code)
{
    for (const BackupLine& line : lines)
        if (run.BelongsTo(line.locale, code))
            run.Write(line.line);
}

// The slot must be the index of code in run.languages, because the copy maps, base paths and
// backup flags are all kept by that index.
void RebuildBackupArchive(PatchScriptRun& run, int slot, const LocaleCode& code)
{
    run.Line("    <!-- updating backup.RUZ -->");
    run.Line("    <repack_into type=\"ruz\" options=\"type_and_creator/E!rzEbh!\" conflict=\"replace\" container=\"%s%s\">",
             HtmlEscape(run.commands.prefix).c_str(), HtmlEscape(BackupArchivePath(code, run.useLocale)).c_str());
    const BackupCopyMap& copies = run.backupCopyMaps[slot];
    const bool anyCopy = std::any_of(copies.begin(), copies.end(),
                                     [&](const auto& entry) { return run.BelongsTo(entry.second.locale, code); });
    // The old backup archive is opened only when this slot has one and at least one line will read
    // from it, so no empty element is written for it.
    if ((anyCopy || AnyOf(run, run.fromBackup, code)) && run.hasBackupFiles[slot]) {
        run.Line("     <archive origin=\"root\" channel=\"0\" path=\"%s\">",
                 HtmlEscape(run.installPath + BackupArchivePath(code, run.useLocale)).c_str());
        // The on-disk section erases a path from this map when it adds a patch line for it, so
        // what is left here is carried over unchanged.
        for (const auto& [path, line] : copies)
            if (run.BelongsTo(line.locale, code))
                run.Write(line.line);
        WriteLinesOf(run, run.fromBackup, code);
        run.Line("     </archive>");
    }
    if (!run.fromBase.empty()) {
        // The base archive where the on-disk section found it (a classic game's may lie in "..\Data").
        const std::string base = !run.basePaths[slot].empty() ? run.basePaths[slot] : BaseArchivePath(code, run.useLocale);
        run.Line("     <archive origin=\"root\" channel=\"0\" path=\"%s\">", HtmlEscape(run.installPath + base).c_str());
        WriteLinesOf(run, run.fromBase, code);
        run.Line("     </archive>");
    }
    // These lines name their input with its folder, not by a path inside an archive, so they stand
    // outside the archive elements.
    WriteLinesOf(run, run.fromDisk, code);
    run.Line("    </repack_into>");
}

} // namespace

bool WriteBackupArchivesSection(PatchScriptRun& run)
{
    run.Write("");
    run.Write(kSeparator);
    run.Line("   <!-- Patching to files in archives -->");
    run.Write(kSeparator);
    run.Line("   <target location=\"user\">");
    run.Write("");
    run.Write(kLongSeparator);
    run.Line("    <!-- Update (rebuild) backup.RUZ archives -->");
    run.Write(kLongSeparator);
    // Copy lines alone do not cause a rebuild: without a patch line from one of the three lists
    // the backup content would not change.
    if (!Generator().patchFlags.ignoreBackupRuz && !(run.fromBackup.empty() && run.fromDisk.empty() && run.fromBase.empty()))
        for (int slot = 0; slot < run.languages.Count(); ++slot)
            if (!(run.languages[slot] == LocaleCode("base")))
                RebuildBackupArchive(run, slot, run.languages[slot]);
    return run.Test();
}
