// CreateUninstallData.cpp - the uninstall description file written whole.
#include "operations/CreateUninstallData.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/MessageFormatting.h"
#include "engine/StringUtilities.h"
#include "engine/SymbolTable.h"

#include "system/string/String.h"

#include <algorithm>
#include <iterator>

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
    static const AttributeParser<CreateUninstallData> table{
        {"path", &CreateUninstallData::SetPath},
    };
    return CreateAndParse<CreateUninstallData>(result, operation, attributes, table);
}

Result CreateUninstallData::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result& CreateUninstallData::Validate(Result& result)
{
    if (path_.empty())
        return result = Result::Error(Localize("Path not specified. {ContactTechSupport} (CreateUninstallData::Validate)"));
    return result = Result::Ok();
}

Result& CreateUninstallData::Estimate(Result& result)
{
    progressWeight = 262144.0f;
    bytesNeeded = 65536;
    return result = Result::Ok();
}

Result& CreateUninstallData::ConflictCheck(Result& result)
{
    const InstallerState& state = InstallerState::Get();
    return result = ConflictManager::Get().AddFileOptional(static_cast<int>(state.pass),
                                                           state.roots[InstallerState::kRootTarget] + path_,
                                                           &uninstall_, &ReplaceResolution, false);
}

Result& CreateUninstallData::Execute(Result& result)
{
    const InstallerState& state = InstallerState::Get();
    const std::string path = state.roots[InstallerState::kRootTarget] + path_;
    LineWriter writer;
    if (writer.OpenForAppend(result, ConflictManager::Get().GetWorkingPath(static_cast<int>(state.pass), path)).IsError())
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

    for (const std::string& line : state.uninstallLines)
        result.KeepWorst(writer.WriteLine(step, line));
    result.KeepWorst(writer.WriteLine(step, "</uninstall>"));
    result.KeepWorst(writer.Close(step));
    return result;
}
