// DeleteFile.cpp - the registration of planned removals.
#include "operations/DeleteFile.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

namespace {

// Turns a delete element into a planned removal that the conflict manager holds; no disk file is
// touched here. Create fills the object from its attributes, Validate and Estimate look at that
// object alone, and ConflictCheck joins root and path and registers the removal for the pass that
// InstallerState holds at that moment. File deletes go straight to the manager, while folder
// deletes first pass the volume root test and, unless recursive, an emptiness test before
// DeleteFolder registers them.
int CurrentPass()
{
    return static_cast<int>(InstallerState::Get().pass);
}

// A folder path that is nothing but a drive's or a share's root ("C:\", "\\server\share\", also
// spelled "C:\..\"): removing it would empty a whole volume.
bool IsVolumeRoot(const std::string& path)
{
    // The added backslash makes the string comparable with its root, which includes the separator:
    // "C:\" has length 3 and root length 3, so it is refused, while "C:\Games\" has length 9
    // against 3.
    const std::string folder = NormalizePlannedPath(path, true) + "\\";
    return Tarnvale::File::GetRootLength(folder.c_str()) >= static_cast<int64_t>(folder.size());
}

} // namespace

Result& DeleteFile::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<DeleteFile> table{
        {"type", &DeleteFile::SetType},
        {"path", &DeleteFile::SetPath},
        {"warning", &DeleteFile::SetWarning},
        {"optional", &DeleteFile::SetOptional},
        {"__use_source_path__", &DeleteFile::SetUseSourcePath},
    };
    return CreateAndParse<DeleteFile>(result, operation, attributes, table);
}

Result DeleteFile::SetType(const char* value)
{
    static const KeywordTable types = KeywordTable::Build(
        {{"file", kTypeFile}, {"folder", kTypeFolder}, {"recursive_folder", kTypeRecursiveFolder}});
    return SetKeywordAttribute(type_, value, types, "Unrecognized delete type \"%s\". (DeleteFile::SetType)",
                               MessageForm::Plain);
}

Result DeleteFile::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result DeleteFile::SetWarning(const char* value)
{
    return SetFailureLevelAttribute(warning_, ResultLevel::WARNING, value);
}

Result DeleteFile::SetOptional(const char* value)
{
    return SetFlagAttribute(optional_, value);
}

Result DeleteFile::SetUseSourcePath(const char* value)
{
    return SetFlagAttribute(useSourcePath_, value);
}

Result& DeleteFile::Validate(Result& result)
{
    // An empty path passes for both folder types and then means the bare root, which ConflictCheck
    // still tests with IsVolumeRoot.
    if (path_.empty() && type_ == kTypeFile)
        return result = Result::Error(Localize("Path not specified. {ContactTechSupport} (DeleteFile::Validate)"));
    return result = Result::Ok();
}

Result& DeleteFile::Estimate(Result& result)
{
    progressWeight = 1024.0f;
    bytesNeeded = 0;
    return result = Result::Ok();
}

Result& DeleteFile::ConflictCheck(Result& result)
{
    result = warning_;
    const InstallerState& state = InstallerState::Get();
    // Joined without a separator, so the root has to bring its own trailing one.
    const std::string path =
        state.roots[useSourcePath_ ? InstallerState::kRootSource : InstallerState::kRootTarget] + path_;
    ConflictManager& manager = ConflictManager::Get();
    if (type_ == kTypeFile) {
        // A folder at this path also counts as no file, so an optional file delete leaves it
        // alone.
        if (optional_ && manager.GetKindAfter(CurrentPass(), path) != kKindFile)
            return result = Result::Ok();
        result.KeepWorst(manager.DeleteFile(CurrentPass(), path));
        return result;
    }
    // The conflict manager refuses only a path without a root; a root alone names a whole volume.
    if (IsVolumeRoot(path))
        return result = Result::Error(Localize("{ErrorDeletingFolder%s} {ContactTechSupport} (DeleteFile::ConflictCheck/root)",
                                               ToNativePath(path).c_str()));
    if (type_ == kTypeRecursiveFolder)
        return DeleteFolder(result, path);
    // Starts as true so that a check that fails without setting it can be told from a folder that
    // has contents.
    bool empty = true;
    result.KeepWorst(manager.IsFolderEmpty(CurrentPass(), path, empty));
    if (!result.IsError() && empty)
        return DeleteFolder(result, path);
    if (optional_)
        return result = Result::Ok();
    // An empty folder without an error has already returned above, so true here means the result
    // is an error.
    if (empty)
        return result; // the check itself failed
    return result = Result::Error(Localize("{ErrorDeletingFolder%s} {ContactTechSupport} (DeleteFile::ConflictCheck/not empty)",
                                           ToNativePath(path).c_str()));
}

Result& DeleteFile::DeleteFolder(Result& result, const std::string& path)
{
    ConflictManager& manager = ConflictManager::Get();
    // Both folder types get here, the plain one only after its emptiness test.
    if (optional_ && manager.GetKindAfter(CurrentPass(), path) != kKindFolder)
        return result = Result::Ok();
    result.KeepWorst(manager.DeleteFolder(CurrentPass(), path));
    return result;
}
