// PatchArchivesSection.cpp - the patch archives opened on channel 1 for the rest of the script, and
// the copy of the game's files into the folder of a test install.
#include "generator/PatchScript.h"

#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

namespace {

// Writes the part of a patch script that opens the patch archives on channel 1: first the numbered
// archives found beside the patch, then the internal one. When the command file has set a prefix,
// it also writes the block that fills a test install's folder with the files the patch leaves
// alone. Everything goes out through the one run object, which supplies the file lists and counts
// the numbered archives.
constexpr const char* kSeparator = "   <!-- ======================================================================== -->";

void WriteTestInstallCopy(PatchScriptRun& run)
{
    Generator().uninstallFolder.clear(); // a test install records no uninstall location
    run.Write("");
    run.Write(kSeparator);
    run.Line("   <!-- EbhTest -->");
    run.Write(kSeparator);
    run.Line("   <repack_into type=\"file\">");
    run.Line("    <target location=\"root\">");
    run.Line("     <create_folder path=\"%s\" conflict=\"replace\" />", HtmlEscape(run.targetFolder).c_str());
    // Patched files are left out of both loops below, so the copy holds only what the patch does
    // not change.
    const auto patched = [&run](const std::string& path) { return run.patchFiles.find(path) != run.patchFiles.end(); };
    for (int slot = 0; slot < run.languages.Count(); ++slot) {
        const LocaleCode& code = run.languages[slot];
        if (code == LocaleCode("base") || !run.hasBackupFiles[slot])
            continue;
        run.Line("     <archive origin=\"root\" channel=\"0\" path=\"%s\">",
                 HtmlEscape(run.installPath + BackupArchivePath(code, run.useLocale)).c_str());
        // Archived files are named by their path inside the backup archive opened just above, with
        // the recorded size.
        for (const auto& [path, record] : run.testFiles) {
            if (!run.BelongsTo(record.locale, code) || patched(path) || !record.inBackup)
                continue;
            run.Line("      <repack input0=\"%s\" to=\"%s\" size=\"%u\" />", HtmlEscape(path).c_str(),
                     HtmlEscape(run.targetFolder + path).c_str(), record.size);
        }
        run.Line("     </archive>");
    }
    // The rest are loose files, named by their full path on disk. One that is missing is skipped,
    // and the size is read from the disk.
    for (const auto& [path, record] : run.testFiles) {
        Tarnvale::FileInfo info;
        const std::string onDisk = run.installPath + path;
        if (patched(path) || record.inBackup || !Tarnvale::File::GetInfo(onDisk.c_str(), &info))
            continue;
        run.Line("     <repack input0=\"%s\" to=\"%s\" size=\"%u\" />", HtmlEscape(onDisk).c_str(),
                 HtmlEscape(run.targetFolder + path).c_str(), static_cast<uint32_t>(info.size));
    }
    run.Line("    </target>");
    run.Line("   </repack_into>");
}

} // namespace

void WritePatchArchivesSection(PatchScriptRun& run, std::string_view patchArchiveName)
{
    // Skipping one character drops one leading blank, which indents the line by two, not three.
    const std::string separator(kSeparator + 1);
    run.Write(separator);
    run.Line("  <!-- Patching -->");
    run.Write(separator);
    run.Line("  <!-- Open patch archives -->");
    const std::string folder = GetFolderOfPath(patchArchiveName);
    // Counting stops at the first gap: with parts 1, 2 and 4 present, only 1 and 2 are opened. The
    // folder is joined without a separator, so it must end in one or be empty.
    for (int part = 1;; ++part) {
        const std::string path = FormatString("%sebh-partial-%d.RUZ", folder.c_str(), part);
        if (!Tarnvale::File::Exists(path.c_str()))
            break;
        run.Line("  <archive origin=\"root\" channel=\"1\" path=\"%s\" signature=\"{PublicKey}\">",
                 HtmlEscape(path).c_str());
        ++run.partCount;
    }
    run.Line("  <archive origin=\"root\" channel=\"1\" path=\"{InternalArchive}\" signature=\"{PublicKey}\">");
    if (!run.commands.prefix.empty())
        WriteTestInstallCopy(run);
    run.Write("");
}
