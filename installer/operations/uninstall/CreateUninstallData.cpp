// CreateUninstallData.cpp - the uninstall description file written whole.
#include "operations/uninstall/CreateUninstallData.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "system/string/String.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

// The lines are joined, not formatted into a fixed buffer: a cut line would lose its "/>" and make
// the file unreadable, and paths and messages have no length limit here.
void WriteEntries(LineWriter& writer, const ChangeList& entries, std::string_view element, Result& result)
{
    for (const PlannedChange& entry : entries) {
        if (!entry.uninstall->IsUninstalled())
            continue;
        std::string line = "<";
        line.append(element).append(" path=\"").append(HtmlEscape(ToNativePath(entry.path))).append("\" ");
        line.append(entry.uninstall->GetAttributeText()).append(" />");
        Result written;
        result.KeepWorst(writer.WriteLine(written, line));
    }
}

// Two lists in ascending order of path without regard to case, as one.
ChangeList MergeByPath(const ChangeList& first, const ChangeList& second)
{
    ChangeList merged;
    merged.reserve(first.size() + second.size());
    std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(merged),
               [](const PlannedChange& a, const PlannedChange& b) { return Tarnvale::String::LessI()(a.path, b.path); });
    return merged;
}

} // namespace

Result WriteUninstallObjectLines(LineWriter& writer, const ChangeList& files, const ChangeList& folders)
{
    Result result;
    WriteEntries(writer, files, "uninstall_file", result);
    WriteEntries(writer, folders, "uninstall_folder", result);
    return result;
}

Result& CreateUninstallData::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateAndParse<CreateUninstallData>(result, operation, attributes, Attributes());
}

Result& CreateUninstallData::Validate(Result& result)
{
    return ValidatePath(result, "Path not specified. {ContactTechSupport} (CreateUninstallData::Validate)");
}

Result& CreateUninstallData::Execute(Result& result)
{
    LineWriter writer;
    if (writer.OpenForAppend(result, ConflictManager::Get().GetWorkingPath(CurrentPass(), FullPath())).IsError())
        return result;

    Result step;
    // The product name is a value like any other of the file: a '&', '<' or '"' in it must not break
    // the element, or every later update of the file would fail to read it.
    const std::string product = HtmlEscape(InstallerProductData::Get().Substitute("{ProductName}"));
    result.KeepWorst(writer.WriteLine(step, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    result.KeepWorst(writer.WriteLine(step, "<uninstall product=\"" + product + "\">"));
    result.KeepWorst(writer.WriteLine(step, "<localization>"));
    result.KeepWorst(InstallerLocalization::Get().DumpTable(writer));
    result.KeepWorst(writer.WriteLine(step, "</localization>"));

    // The manager lists each kind of change in key order, ascending by path without regard to case.
    ChangeList addedFiles, replacedFiles, addedFolders, replacedFolders;
    PathList removedFiles, removedFolders;
    ConflictManager::Get().CollectChanges(1, addedFiles, replacedFiles, removedFiles, addedFolders, replacedFolders,
                                          removedFolders);
    result.KeepWorst(WriteUninstallObjectLines(writer, MergeByPath(addedFiles, replacedFiles),
                                               MergeByPath(addedFolders, replacedFolders)));

    for (const std::string& line : InstallerState::Get().uninstallLines)
        result.KeepWorst(writer.WriteLine(step, line));
    result.KeepWorst(writer.WriteLine(step, "</uninstall>"));
    result.KeepWorst(writer.Close(step));
    return result;
}
