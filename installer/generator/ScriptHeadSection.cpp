// ScriptHeadSection.cpp - the script's head, the Setup section and the removal of hard-disk files:
// delete.lst, left-over temporary files of the target folder and the game's QDB cache.
#include "generator/PatchScript.h"

#include "generator/PatchLists.h"

#include "engine/base/MessageFormatting.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/string/String.h"

#include <cstring>

namespace {

// Writes the opening of the patch script and then its delete instructions. WriteScriptHead has to
// run first, because it opens the install element that the later sections sit in.
// WriteRemovalSection reads the delete list, stops there if the run has failed, and otherwise
// writes the listed paths, the temporary files found on disk and the cache cleanup. The disk walk
// is a recursion between StartFolderScan and ScanFolder, which share one FolderWalkRequest per
// folder level. All output and errors pass through the PatchScriptRun.
constexpr const char* kSeparator = "  <!-- ======================================================================== -->";
// Takes three arguments in the order ScanFolder passes them: full path, relative path, size. The
// precision of zero consumes the relative path without printing it, so only the size shows in the
// trailing remark.
constexpr const char* kLeftoverLine = "   <delete path=\"%s\" /><!-- %.0s %u -->";
// The target folder is listed with 15, and each level entered gets one less. A folder met at 0 is
// not entered, so files up to 15 levels below the target are found.
constexpr int32_t kLeftoverDepth = 15;
// Joined paths of the walk hold at most this many characters; a longer one would be cut.
constexpr size_t kMaxWalkPath = 259;

bool IsLeftoverPath(std::string_view path)
{
    return IsLeftoverTempFile(path);
}

// base + "\" + name; false when that is longer than a walk path may be.
bool JoinWalkPath(std::string& joined, const std::string& base, const char* name)
{
    // Much larger than the limit, so that a join of, say, 300 characters fits and is seen to be
    // too long.
    char buffer[4 * kMaxWalkPath];
    Tarnvale::String::JoinPath(buffer, sizeof buffer, base.c_str(), name);
    if (std::strlen(buffer) > kMaxWalkPath)
        return false;
    joined = buffer;
    return true;
}

// Handles one entry of the folder being listed. It answers true on every path, so a skipped entry
// looks the same to the enumeration as a written one.
bool ScanFolder(const Tarnvale::DirectoryEntry& entry)
{
    const FolderWalkRequest& request = *static_cast<const FolderWalkRequest*>(entry.user);
    std::string full;
    // At the first level the prefix is empty and the bare name is the relative path. Deeper down
    // the join replaces it: prefix "Data" and name "x.tmp" give "Data\x.tmp".
    std::string relative = entry.name;
    if (!JoinWalkPath(full, request.root, entry.name) || relative.size() > kMaxWalkPath ||
        (!request.relativePrefix.empty() && !JoinWalkPath(relative, request.relativePrefix, entry.name)))
        return true;
    // The file stack reports a link as a plain entry, never as a folder, so no link is entered.
    if (entry.isDirectory) {
        if (request.depth > 0) {
            // A copy, because the caller's request is still in use for the remaining entries of
            // its own folder. Filter, writer and line format carry over unchanged.
            FolderWalkRequest inner = request;
            inner.root = full;
            inner.relativePrefix = relative;
            inner.depth = request.depth - 1;
            StartFolderScan(inner);
        }
        return true;
    }
    Tarnvale::FileInfo info;
    // The filter sees the full path and runs before the file is queried. A file whose information
    // can't be read gets no line.
    if (request.lineFormat == nullptr || (request.filter != nullptr && !request.filter(full)) ||
        !Tarnvale::File::GetInfo(full.c_str(), &info))
        return true;
    // The format is not a literal here, so the compiler can't check it: any lineFormat must take
    // two strings and one unsigned number.
    request.writer->Line(request.lineFormat, HtmlEscape(ToNativePath(full)).c_str(),
                         HtmlEscape(ToNativePath(relative)).c_str(), static_cast<uint32_t>(info.size));
    return true;
}

void WriteDeleteList(PatchScriptRun& run)
{
    const std::string prefix = HtmlEscape(run.commands.prefix);
    run.Line("  <!-- handle delete list -->");
    run.Line("  <target location=\"user\">");
    for (const std::string& path : run.deleteList) {
        // The target folder already ends in the prefix, so the disk is asked with the list's path
        // alone behind it, while the script line has to spell out prefix and path.
        const std::string full = run.targetFolder + path;
        const std::string escaped = HtmlEscape(path);
        switch (Tarnvale::File::GetKind(full.c_str())) {
        case 1: run.Line("   <delete type=\"file\" path=\"%s%s\" />", prefix.c_str(), escaped.c_str()); break;
        case 2:
            // A macOS application is a folder named like "Launcher.app" and has to go with its
            // contents. Other folders get the plain folder type and are marked optional.
            if (Tarnvale::String::EqualsI(Tarnvale::String::FindExtension(path.c_str()), "app"))
                run.Line("   <delete type=\"recursive_folder\" path=\"%s%s\" />", prefix.c_str(), escaped.c_str());
            else
                run.Line("   <delete type=\"folder\" path=\"%s%s\" optional=\"1\" />", prefix.c_str(), escaped.c_str());
            break;
        // A path that is neither a file nor a folder on this disk gets no line.
        default: break;
        }
    }
    run.Line("  </target>");
}

void WriteQdbCleanup(PatchScriptRun& run)
{
    run.Line("  <!-- cleaning up QDBs -->");
    run.Line("  <target location=\"user\">");
    run.Line("    <create_folder path=\"Cache\" conflict=\"overlay_folders\" uninstall=\"recursive\" />");
    // Comes before the loop, so that the language folders created below Cache\QDB are not removed
    // again by this step.
    run.Line("    <delete type=\"recursive_folder\" path=\"Cache\\QDB\" optional=\"1\" />");
    for (int slot = 0; slot < run.languages.Count(); ++slot) {
        const char* code = run.languages[slot].c_str();
        // For the languages "base" and "enUS" only enUS gets its two lines.
        if (run.languages[slot] == LocaleCode("base"))
            continue;
        run.Line("    <create_folder path=\"Cache\\QDB\\%s\" uninstall=\"recursive\" />", code);
        run.Line("    <delete type=\"recursive_folder\" path=\"Data\\%s\\QDB\" optional=\"1\" />", code);
    }
    run.Line("  </target>");
}

} // namespace

void StartFolderScan(FolderWalkRequest& request)
{
    // The request travels as the user pointer that ScanFolder casts back, so it must be a
    // FolderWalkRequest and stay alive during the enumeration.
    Tarnvale::File::EnumerateDirectory(request.root.c_str(), &request, ScanFolder, 0);
}

void WriteScriptHead(PatchScriptRun& run)
{
    const std::string key = PublicKeyText();
    // A missing key does not stop the head from being written. The error stays in the run status
    // until the test in WriteRemovalSection ends the run.
    if (key.empty())
        run.status.KeepWorst(Result::Error(
            Localize("No archive-signing key is configured for patch archives. {ContactTechSupport} (GeneratePatchScript)")));
    run.Line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    run.Line("<install>");
    run.Write("");
    run.Write(kSeparator);
    run.Line("  <!-- Setup -->");
    run.Write(kSeparator);
    run.Line("  <pad_install_size megabytes=\"50\" />");
    run.Line("  <log message=\"%s\" />", HtmlEscape(run.commands.patchVersion).c_str());
    run.Line("  <replace symbol=\"PublicKey\" with=\"%s\" />", key.c_str());
    run.Write("");
}

bool WriteRemovalSection(PatchScriptRun& run)
{
    run.Write(kSeparator);
    run.Line("  <!-- Remove hard disk files -->");
    run.Write(kSeparator);
    run.status.KeepWorst(ReadDeleteList(run.deleteList));
    // Also catches whatever went wrong while the head was written, not just a failed read of the
    // list.
    if (!run.Test())
        return false;
    WriteDeleteList(run);

    if (Tarnvale::File::IsDirectory(run.targetFolder.c_str())) {
        run.Line("  <!-- deleting left-over temporary files -->");
        // The walk yields full paths, unlike the delete list, whose lines are relative to the
        // "user" location.
        run.Line("  <target location=\"root\">");
        FolderWalkRequest request;
        request.filter = IsLeftoverPath;
        request.writer = &run;
        request.root = run.targetFolder;
        request.lineFormat = kLeftoverLine;
        request.depth = kLeftoverDepth;
        StartFolderScan(request);
        run.Line("  </target>");
    }
    if (run.useLocale)
        WriteQdbCleanup(run);
    run.Write("");
    // No test after the last lines: a line refused since the delete list was read shows at the
    // next test point.
    return true;
}
