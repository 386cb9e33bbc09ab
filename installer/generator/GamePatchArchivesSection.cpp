// GamePatchArchivesSection.cpp - the game's new patch archives, one per patch language (delete
// markers, files migrated as stored from older patch archives, new and patched content), the
// post-patch action and the closing lines.
//
// Every record that produces a line leaves the map, so no record is written twice.
#include "generator/PatchScript.h"

#include "engine/text/StringUtilities.h"

#include "system/string/String.h"

namespace {

constexpr const char* kSeparator = "   <!-- ======================================================================== -->";
constexpr const char* kLongSeparator = "    <!-- ======================================================================== -->";
constexpr const char* kShortSeparator = "    <!-- ====================================== -->";

// The first record of the language at or after the entry.
PatchFileMap::iterator NextOf(PatchScriptRun& run, PatchFileMap::iterator entry, const LocaleCode& code)
{
    // The entry passed in is tested too, so callers hand over the iterator after a skipped record,
    // or the one that erase returned, and miss no neighbour. At the end of the map the answer is
    // end(), which stops their loops.
    while (entry != run.patchFiles.end() && !run.IsOf(entry->second.locale, code))
        ++entry;
    return entry;
}

void WriteDeleteMarkers(PatchScriptRun& run, const LocaleCode& code)
{
    run.Line("     <!-- write delete markers -->");
    // The loop header has no step because erase ends the life of the current iterator: each branch
    // moves on by itself, either past a kept record or from the iterator that erase returns.
    for (auto entry = NextOf(run, run.patchFiles.begin(), code); entry != run.patchFiles.end();) {
        if (!entry->second.deleted) {
            entry = NextOf(run, std::next(entry), code);
            continue;
        }
        run.Line("     <repack type=\"deletemarker\" to=\"%s\" size=\"0\" />", HtmlEscape(entry->first).c_str());
        entry = NextOf(run, run.patchFiles.erase(entry), code);
    }
}

// False when the run stopped at its test point.
bool WriteMigration(PatchScriptRun& run, const LocaleCode& code)
{
    run.Line("     <!-- migrate previous files -->");
    bool migrated = false;
    // Each round writes one archive element. The first stored record found picks the archive, and
    // later records join only if they come from the same one. With a and c held by patch-2.RUZ and
    // b by patch.RUZ, round one writes a and c, round two writes b, and round three finds nothing
    // and ends the loop.
    for (;;) {
        const char* current = nullptr;
        for (auto entry = NextOf(run, run.patchFiles.begin(), code); entry != run.patchFiles.end();) {
            const PatchFileRecord& record = entry->second;
            // Archive names are compared as pointers, which works only because equal names share
            // one pooled pointer (InternArchiveName). A stored record needs a holder, since null
            // in current means that no archive is chosen yet.
            if (!record.takenAsStored || (current != nullptr && record.archive != current)) {
                entry = NextOf(run, std::next(entry), code);
                continue;
            }
            if (current == nullptr) {
                current = record.archive;
                run.Line("     <archive origin=\"target\" channel=\"0\" path=\"%s\">", HtmlEscape(current).c_str());
            }
            run.Line("      <repack type=\"ruzcopy\" input0=\"%s\" size=\"%u?\" />", HtmlEscape(entry->first).c_str(),
                     record.size);
            migrated = true;
            entry = NextOf(run, run.patchFiles.erase(entry), code);
        }
        if (current == nullptr)
            break;
        run.Line("     </archive>");
    }
    // The test point counts only when something was migrated; a language without stored records
    // goes straight on to its patches.
    return !migrated || run.Test();
}

// One pass over the records of the language without a holder, or held by one archive; the count of
// records written, -1 when the run stopped at its test point.
int WritePatchPass(PatchScriptRun& run, const LocaleCode& code, const char* archiveName)
{
    auto first = NextOf(run, run.patchFiles.begin(), code);
    if (first == run.patchFiles.end())
        return 0;
    // An empty start value would equal an empty extension and suppress the message for files
    // without one. The value is local, so a new pass announces its first extension again.
    std::string lastExtension = "<none>";
    std::string message;
    // The first record left decides the form of the whole pass: null means new content copied in
    // by copypatch, a name means patches applied to that archive's data. Records with another
    // holder stay in the map for a later pass.
    const char* holder = first->second.archive;
    bool header = false;
    int total = 0;
    for (auto entry = first; entry != run.patchFiles.end();) {
        const PatchFileRecord& record = entry->second;
        if (record.archive != holder) {
            entry = NextOf(run, std::next(entry), code);
            continue;
        }
        // Path and record both refer to the map's node, so all output for the file must be written
        // before the erase below.
        const std::string path = HtmlEscape(entry->first);
        const char* extension = Tarnvale::String::FindExtension(entry->first.c_str());
        if (holder == nullptr) {
            // The map is ordered by extension first, so files of one kind follow each other and a
            // message appears only where the kind changes.
            if (ProgressMessageForFile(lastExtension, extension, archiveName, message))
                run.Line("     <progress message=\"%s\" />", message.c_str());
            run.Line("     <repack type=\"copypatch\" input0_channel1=\"%s\" to=\"%s\" size=\"%u?\" />",
                     HtmlEscape(record.source).c_str(), path.c_str(), record.size);
        } else {
            if (!header) {
                const std::string escaped = HtmlEscape(holder);
                run.Line("     <!-- apply patches to data from %s -->", escaped.c_str());
                run.Line("     <archive origin=\"target\" channel=\"0\" path=\"%s\">", escaped.c_str());
                header = true;
            }
            if (ProgressMessageForFile(lastExtension, extension, archiveName, message))
                run.Line("      <progress message=\"%s\" />", message.c_str());
            run.Line("      <repack type=\"patch\" input0=\"%s\" input1=\"%s\" size=\"%u?\" />", path.c_str(),
                     HtmlEscape(record.source).c_str(), record.size);
        }
        ++total;
        entry = NextOf(run, run.patchFiles.erase(entry), code);
    }
    // The test point lies before the closing tag, so a run that stops here leaves its elements
    // open, and -1 makes the callers return without writing more.
    if (total > 0 && !run.Test())
        return -1;
    if (header)
        run.Line("     </archive>");
    return total;
}

// False when the run stopped at a test point.
bool WriteLanguageArchive(PatchScriptRun& run, int slot, const LocaleCode& code)
{
    // Slot 0 takes the classic name and later slots the locale form: with patchIndex 2, slot 0
    // gives Data\patch-3.RUZ and slot 1 with enUS gives Data\enUS\patch-enUS-3.RUZ.
    const char* name = PatchArchiveName(slot == 0, run.commands.patchIndex, code);
    const std::string escaped = HtmlEscape(name);
    run.Write("");
    run.Write(kShortSeparator);
    run.Line("    <!-- Write patches to %s -->", escaped.c_str());
    run.Write(kShortSeparator);
    run.Line("    <repack_into type=\"ruz\" options=\"type_and_creator/E!rzEbh!\" conflict=\"replace\" container=\"%s%s\">",
             HtmlEscape(run.commands.prefix).c_str(), escaped.c_str());
    // Delete markers and migrated files must go first, because they leave the map as they are
    // written. WritePatchPass looks at neither flag and would write such records as patches.
    WriteDeleteMarkers(run, code);
    if (!WriteMigration(run, code))
        return false;
    run.Line("     <!-- ========== apply patches ========== -->");
    // A pass that finds a record of this language erases at least one, so the loop ends: either
    // the map runs empty or a pass answers 0 because only other languages remain.
    while (!run.patchFiles.empty()) {
        const int total = WritePatchPass(run, code, name);
        if (total < 0)
            return false;
        if (total == 0)
            break;
    }
    run.Line("    </repack_into>");
    return true;
}

} // namespace

// Languages are handled in list order until the map is empty, so trailing languages without work
// get no container, while one in the middle without records still gets an empty one. After a false
// answer the script is incomplete, since the closing tags at the end are not written.
bool WriteGamePatchArchivesSection(PatchScriptRun& run)
{
    run.Write("");
    run.Write(kLongSeparator);
    run.Line("    <!-- Update patch.RUZ archives -->");
    run.Write(kLongSeparator);
    for (int slot = 0; slot < run.languages.Count() && !run.patchFiles.empty(); ++slot)
        if (!WriteLanguageArchive(run, slot, run.languages[slot]))
            return false;
    if (!run.Test())
        return false;

    run.Write("");
    run.Write(kSeparator);
    run.Line("   <!-- Post-patch actions -->");
    run.Write(kSeparator);
    if (!run.commands.launcher.empty())
        run.Line("    <launch_on_shutdown path=\"%s\" />", HtmlEscape(run.commands.prefix + run.commands.launcher).c_str());
    run.Line("   </target>");
    // The bounds include partCount, so one more element is closed than there are parts: a
    // partCount of 2 gives three closing tags.
    for (int32_t part = 0; part <= run.partCount; ++part)
        run.Line("  </archive>");
    run.Write("");
    run.Line("</install>");
    return true;
}
