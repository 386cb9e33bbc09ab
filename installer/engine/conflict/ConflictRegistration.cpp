// ConflictRegistration.cpp - the requests of the ConflictCheck phase: each changes the state of its
// path's entry for the pass by a fixed transition table, refuses contradictory plans, applies the
// operation's conflict resolution and gives new objects their working names. Nothing is written.
#include "engine/conflict/ConflictManager.h"

#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

#include <algorithm>

using Tarnvale::File;
namespace String = Tarnvale::String;

namespace {

// The number of folder levels a walk may cover. The start folder takes 15 and each level below
// takes one less, so a folder fifteen levels below the start arrives at 0 and fails the whole
// request. FindObjectsRecursive also knows the start of a walk by this value, so a walk must begin
// with exactly kWalkDepth.
constexpr int kWalkDepth = 15;
// The first length that is refused: a working path of 259 bytes passes, one of 260 is answered
// with the path-too-long error.
constexpr size_t kMaxWorkingPath = 260;

// The start of every request: its pass must be one of the script's, its path absolute; path gets the
// normal form.
Result BeginRequest(int pass, std::string_view rawPath, bool stripTrailing, const char* request, std::string& path)
{
    // Pass 0 describes the disk and cannot be planned. The requests also use the pass as an index
    // into an object's entries, so a negative one must end here.
    if (pass <= 0)
        return Result::Error(FormatString("File operations must be wrapped inside a <pass> block. (ConflictManager::%s)", request));
    // A NUL would cut the path where the system reads it: the plan and the disk would differ.
    if (rawPath.find('\0') != std::string_view::npos) {
        std::string shown = ToNativePath(rawPath);
        // The text is formatted from a C string, which would end at the first NUL; with "?" in its
        // place the whole path shows in the message.
        std::replace(shown.begin(), shown.end(), '\0', '?');
        return Result::Error(Localize("The path \"%s\" holds a NUL character. {ContactTechSupport} (ConflictManager::%s)",
                                      shown.c_str(), request));
    }
    path = NormalizePlannedPath(rawPath, stripTrailing);
    return IsAbsolutePath(path);
}

std::string NameOf(const std::string& path)
{
    return String::FindFilename(path.c_str());
}

// A required object needs every folder that contains it, so the flag is cleared from the object up
// to its root. Nothing in these requests sets it again: one required request outweighs any number
// of optional ones on the same path.
void ClearOptional(PlannedObject& object)
{
    for (PlannedObject* each = &object; each != nullptr; each = each->parent)
        each->optional = false;
}

// Only the level changes; the text stays, so the user still reads why the optional file or folder
// was left out.
Result LowerWhenOptional(Result result, bool optional)
{
    if (optional && result.IsError())
        result.level = ResultLevel::WARNING;
    return result;
}

// The resolution's own text wins; the standard message with the path is used only when that text
// is empty.
Result FolderExistsWarning(const ConflictResolution& resolution, const std::string& path)
{
    return Result::Warning(resolution.GetText().empty() ? Localize("{Folder%sAlreadyExists}", path.c_str())
                                                        : resolution.GetText());
}

// Names as the directory lists them, without the folder's path; callers that need the full path
// join it with "\" themselves.
struct Listing {
    std::vector<std::string> files;   // also links, which are entries of their own
    std::vector<std::string> folders;
};

bool CollectEntry(const Tarnvale::DirectoryEntry& entry)
{
    auto* listing = static_cast<Listing*>(entry.user);
    (entry.isDirectory ? listing->folders : listing->files).emplace_back(entry.name);
    return true;
}

bool ListFolder(const std::string& path, Listing& listing)
{
    return File::EnumerateDirectory(path.c_str(), &listing, CollectEntry, 0);
}

// Whether the listing of the path's folder names it as something other than a folder: a link, which
// a folder removal must never enter.
bool IsListedAsLink(const std::string& path)
{
    // The question goes to the containing folder's listing because that names a link as an entry
    // of its own. Names are compared without regard to case, since the script may spell the path
    // differently from the disk.
    Listing listing;
    const std::string folder = GetFolderOfPath(path);
    if (folder.empty() || !ListFolder(folder, listing))
        return false;
    const std::string name = NameOf(path);
    for (const std::string& file : listing.files)
        if (String::EqualsI(file.c_str(), name.c_str()))
            return true;
    return false;
}

} // namespace

Result ConflictManager::AddFileOptional(int pass, std::string_view path, const UninstallInfo* uninstall,
                                        const ConflictResolution* resolution, bool optional)
{
    return LowerWhenOptional(AddFile(pass, path, uninstall, resolution, optional), optional);
}

Result ConflictManager::AddFolderOptional(int pass, std::string_view path, const UninstallInfo* uninstall,
                                          const ConflictResolution* resolution, bool optional)
{
    return LowerWhenOptional(AddFolder(pass, path, uninstall, resolution, optional), optional);
}

// The steps build on each other: plan the containing folders, find the file's entry, check the
// length, change the state, and only then make the working name. A path already planned for
// removal in this pass is taken over without consulting the resolution.
Result ConflictManager::AddFile(int pass, std::string_view rawPath, const UninstallInfo* uninstall,
                                const ConflictResolution* resolution, bool optional)
{
    std::string path;
    Result result = BeginRequest(pass, rawPath, false, "AddFile", path);
    if (result.IsError())
        return result;
    // From here on the pointer is never null, which CreateFoldersForPath relies on because it
    // calls GetType through it.
    if (uninstall == nullptr)
        uninstall = &DefaultUninstallInfo;
    // The folders come first so that a file or a contradictory plan in the way of one of them is
    // reported before the file's own entry is touched.
    result.KeepWorst(CreateFoldersForPath(pass, StripTrailingSlashes(GetFolderOfPath(path)), uninstall));
    if (result.IsError())
        return result;
    PlannedObject& object = FindObject(pass, path);
    if (!optional)
        ClearOptional(object);
    // Checked before the switch, so a path that is too long leaves the state of its entry
    // unchanged.
    if (GetObjectWorkingPath(object, pass).size() >= kMaxWorkingPath)
        return Result::Error(Localize("{PathTooLong}"));
    PassState& entry = object.passes[pass];
    switch (entry.state) {
    case ObjectState::nothingIsHere:
        entry.state = ObjectState::fileWillBeCreated;
        entry.uninstall = uninstall;
        break;
    // A deletion followed by an addition in one pass becomes a replacement. For example, an
    // existing file in a folder that AddFolder empties goes from fileIsHere to fileWillBeRemoved,
    // and a later AddFile of the same pass makes it fileWillBeReplacedByFile.
    case ObjectState::fileWillBeRemoved:
        entry.state = ObjectState::fileWillBeReplacedByFile;
        entry.uninstall = uninstall;
        break;
    // The only state in which the conflict resolution is asked, because here a file that no
    // request of this pass has touched would be lost. Without a resolution a default-constructed
    // one decides.
    case ObjectState::fileIsHere: {
        Result replaced = (resolution != nullptr ? *resolution : ConflictResolution()).ReplaceFile(path, object.readOnly);
        // An optional operation whose replacement is refused goes on without its file: nothing is
        // planned and the file that is there stays as it is.
        if (optional && replaced.IsError()) {
            // The refusal is still returned as an error; AddFileOptional is what lowers it to a
            // warning. Returning here also skips MakeTempName, so the entry gets no new working
            // name.
            result.KeepWorst(std::move(replaced));
            return result;
        }
        entry.state = ObjectState::fileWillBeReplacedByFile;
        entry.uninstall = uninstall;
        result.KeepWorst(std::move(replaced));
        break;
    }
    case ObjectState::folderWillBeRemoved:
        entry.state = ObjectState::folderWillBeReplacedByFile;
        entry.uninstall = uninstall;
        break;
    // In each of these states a folder stands at the path after the pass, and a file cannot take
    // its place unless the folder's removal was requested first.
    case ObjectState::fileWillBeReplacedByFolder:
    case ObjectState::folderWillBeCreated:
    case ObjectState::folderIsHere:
        return Result::Error(Localize("{CouldntCreateFile%s} ", path.c_str()) +
                             Localize("{Folder%sAlreadyExists} (ConflictManager::AddFile)", NameOf(path).c_str()));
    // Only the three states that already end in a new file arrive here. The uninstall setting of
    // the first writer stays on the entry.
    default:
        break; // a second writer in the pass: a new working name, the first one is abandoned
    }
    MakeTempName(pass, object);
    return result;
}

// Plans the folder and each folder above it as present after the pass. The chain is collected from
// the folder up to its root and then worked through from the root down, so an obstacle higher up
// ends the request before anything below it is changed.
Result ConflictManager::CreateFoldersForPath(int pass, const std::string& folder, const UninstallInfo* uninstall)
{
    std::vector<std::string> chain;
    for (std::string each = folder;;) {
        chain.push_back(each);
        // The root is the last link of the chain: a path no longer than its own root has no
        // containing folder to plan.
        if (static_cast<int64_t>(each.size()) <= File::GetRootLength(each.c_str()))
            break;
        std::string parent = StripTrailingSlashes(GetFolderOfPath(each));
        // Guards the loop: a parent that is not shorter than its child would never reach the root.
        if (parent.size() >= each.size())
            break;
        each = std::move(parent);
    }
    for (auto each = chain.rbegin(); each != chain.rend(); ++each) {
        PlannedObject& object = FindObject(pass, *each);
        PassState& entry = object.passes[pass];
        // The chain begins with the requested folder and is walked backwards, so this is true only
        // in the last round.
        const bool isFolderItself = &*each == &chain.front();
        switch (entry.state) {
        case ObjectState::nothingIsHere:
        case ObjectState::fileWillBeRemoved:
        case ObjectState::folderWillBeRemoved:
            // A recursive uninstall setting goes to the requested folder alone. If D:\Games and
            // D:\Games\Foo are both new and Foo is added as recursive, D:\Games keeps the setting
            // it had; otherwise uninstalling Foo's folder setting would also reach everything else
            // under D:\Games. This switch must run before the next one, which changes the states
            // it tests.
            if (uninstall->GetType() != UninstallType::recursive || isFolderItself)
                entry.uninstall = uninstall;
            break;
        default:
            break;
        }
        switch (entry.state) {
        case ObjectState::nothingIsHere:
            entry.state = ObjectState::folderWillBeCreated;
            MakeTempName(pass, object);
            break;
        case ObjectState::fileWillBeRemoved:
            entry.state = ObjectState::fileWillBeReplacedByFolder;
            MakeTempName(pass, object);
            break;
        // The removal is taken back and the folder stays where it is, so it needs no working name.
        // Its contents are not touched here: whatever was planned for removal below it still goes.
        case ObjectState::folderWillBeRemoved:
            entry.state = ObjectState::folderIsHere;
            break;
        case ObjectState::fileWillBeCreated:
        case ObjectState::fileWillBeReplacedByFile:
        case ObjectState::folderWillBeReplacedByFile:
            return Result::Error(Localize("{CouldntCreateFolder%s} {ContactTechSupport} (ConflictManager::CreateFoldersForPath/overlapping)",
                                          each->c_str()));
        // An existing file blocks the folder unless DeleteFile was requested for it earlier in the
        // pass; then the entry is fileWillBeRemoved and becomes a replacement above.
        case ObjectState::fileIsHere:
            return Result::Error(Localize("{CouldntCreateFolder%s} ", each->c_str()) +
                                 Localize("{File%sAlreadyExists} (ConflictManager::CreateFoldersForPath)", NameOf(*each).c_str()));
        // The remaining states already end in a folder, so a second request for the same folder
        // changes nothing.
        default:
            break;
        }
    }
    return Result::Ok();
}

Result ConflictManager::AddFolder(int pass, std::string_view rawPath, const UninstallInfo* uninstall,
                                  const ConflictResolution* resolution, bool optional)
{
    std::string path;
    Result result = BeginRequest(pass, rawPath, true, "AddFolder", path);
    if (result.IsError())
        return result;
    // Taken before the next call, after which the path would always count as a folder. It tells
    // what the earlier requests leave at the path, so a folder already marked for removal counts
    // as nothing and its resolution is not applied.
    const int32_t kindBefore = GetKindAfter(pass, path);
    result.KeepWorst(CreateFoldersForPath(pass, path, uninstall != nullptr ? uninstall : &DefaultUninstallInfo));
    if (result.IsError())
        return result;
    PlannedObject& object = FindObject(pass, path);
    if (!optional)
        ClearOptional(object);
    if (GetObjectWorkingPath(object, pass).size() >= kMaxWorkingPath)
        return Result::Error(Localize("{PathTooLong}"));
    // With the replace strategy this must come before additions below the folder in the same pass:
    // AddFile for Foo\a.dat followed by AddFolder for Foo with replace is refused as a
    // contradiction, while the reverse order works.
    if (kindBefore == kKindFolder)
        result.KeepWorst(ResolveConflictsAgainstFolderContents(
            pass, path, resolution != nullptr ? *resolution : ConflictResolution(), true));
    return result;
}

Result ConflictManager::DeleteFile(int pass, std::string_view rawPath)
{
    std::string path;
    Result result = BeginRequest(pass, rawPath, false, "DeleteFile", path);
    if (result.IsError())
        return result;
    PlannedObject& object = FindObject(pass, path);
    if (object.readOnly)
        return Result::Error(Localize("{File%sIsReadOnly} (ConflictManager::DeleteFile)", path.c_str()));
    PassState& entry = object.passes[pass];
    switch (entry.state) {
    // Nothing to delete is only a warning, and the entry stays as it is.
    case ObjectState::nothingIsHere:
    case ObjectState::folderWillBeRemoved:
        return Result::Warning(Localize("{RequiredFile%sMissing} (ConflictManager::DeleteFile/missing)", path.c_str()));
    // The order of requests matters: delete then add is a replacement, but add then delete in one
    // pass is refused. Deleting in a later pass is no contradiction.
    case ObjectState::fileWillBeCreated:
    case ObjectState::fileWillBeReplacedByFile:
    case ObjectState::folderWillBeReplacedByFile:
        return Result::Error(Localize("File \"%s\" is being created and deleted in the same pass. {ContactTechSupport} (ConflictManager::DeleteFile)",
                                      path.c_str()));
    case ObjectState::fileWillBeReplacedByFolder:
    case ObjectState::folderWillBeCreated:
    case ObjectState::folderIsHere:
        return Result::Error(Localize("{RequiredFile%sMissing} (ConflictManager::DeleteFile/folder)", path.c_str()));
    case ObjectState::fileIsHere:
        entry.state = ObjectState::fileWillBeRemoved;
        break;
    // Only fileWillBeRemoved is left, so deleting a file twice in one pass is harmless.
    default:
        break;
    }
    return result;
}

Result ConflictManager::DeleteFolder(int pass, std::string_view rawPath)
{
    std::string path;
    Result result = BeginRequest(pass, rawPath, true, "DeleteFolder", path);
    if (result.IsError())
        return result;
    PlannedObject& object = FindObject(pass, path);
    if (object.readOnly)
        return Result::Error(Localize("{File%sIsReadOnly} (ConflictManager::DeleteFolder)", path.c_str()));
    PassState& entry = object.passes[pass];
    switch (entry.state) {
    case ObjectState::nothingIsHere:
    case ObjectState::fileWillBeRemoved:
        return Result::Warning(Localize("{RequiredFolder%sMissing} {ContactTechSupport} (ConflictManager::DeleteFolder/missing)",
                                        path.c_str()));
    case ObjectState::fileWillBeCreated:
    case ObjectState::fileWillBeReplacedByFile:
    case ObjectState::fileIsHere:
    case ObjectState::folderWillBeReplacedByFile:
        return Result::Error(Localize("{ErrorDeletingFolder%s}", path.c_str()) +
                             Localize(" {File%sAlreadyExists} (ConflictManager::DeleteFolder/file)", NameOf(path).c_str()));
    case ObjectState::fileWillBeReplacedByFolder:
    case ObjectState::folderWillBeCreated:
        return Result::Error(Localize("Folder \"%s\" is being created and deleted in the same pass. {ContactTechSupport} (ConflictManager::DeleteFolder)",
                                      path.c_str()));
    case ObjectState::folderIsHere:
        // The folder is marked here and its contents by the call below. A repeated request enters
        // at the next case and walks the contents again, skipping what is already marked. No
        // "already exists" warning is wanted, hence the false.
        entry.state = ObjectState::folderWillBeRemoved;
        [[fallthrough]];
    case ObjectState::folderWillBeRemoved:
        return ResolveConflictsAgainstFolderContents(pass, path, ReplaceResolution, false);
    }
    return result;
}

template <typename Visit>
bool ConflictManager::ForEachBelow(const std::string& folder, Visit visit)
{
    // The trailing separator keeps D:\Foo from matching D:\FooBar and leaves out the folder
    // itself.
    const std::string prefix = folder + "\\";
    // The map is ordered without regard to case, so all keys with the prefix lie side by side and
    // the first one that differs ends the walk. A visitor that returns false stops it early, and
    // must not erase objects.
    for (auto each = objects_.lower_bound(prefix); each != objects_.end(); ++each) {
        if (!String::EqualsNI(each->first.c_str(), prefix.c_str(), static_cast<uint32_t>(prefix.size())))
            break;
        if (!visit(each->second))
            return false;
    }
    return true;
}

Result ConflictManager::ResolveConflictsAgainstFolderContents(int pass, const std::string& path,
                                                              const ConflictResolution& resolution, bool reportExisting)
{
    switch (resolution.GetStrategy()) {
    case ConflictStrategy::warn:
        // AddFolder also comes here for a folder that an earlier request of this same pass
        // created. Asking for the kind before the pass keeps that from being reported as a
        // conflict.
        return GetKindBefore(pass, path) == kKindFolder ? FolderExistsWarning(resolution, path) : Result::Ok();
    case ConflictStrategy::already_installed:
        return GetKindBefore(pass, path) == kKindFolder ? Result::Error(resolution.AlreadyInstalledText()) : Result::Ok();
    case ConflictStrategy::replace:
        break;
    default:
        return Result::Ok();
    }
    // The marking below sees only objects in the map, so the walk must first enter everything that
    // lies on disk under the folder.
    Result result = FindObjectsRecursive(pass, path, kWalkDepth);
    if (result.IsError())
        return result;
    int erased = 0;
    Result contradiction;
    ForEachBelow(path, [&](PlannedObject& object) {
        // An object planned only in earlier passes may have no entry for this one yet, and the
        // index on the next line would run past the end.
        ExtendPasses(pass, object);
        PassState& entry = object.passes[pass];
        switch (entry.state) {
        case ObjectState::fileWillBeCreated:
        case ObjectState::fileWillBeReplacedByFile:
        case ObjectState::folderWillBeReplacedByFile:
            contradiction = Result::Error(Localize("File \"%s\" is being created and deleted in the same pass. {ContactTechSupport} (ConflictManager::ResolveConflictsAgainstFolderContents)",
                                                   object.key->c_str()));
            return false;
        case ObjectState::fileWillBeReplacedByFolder:
        case ObjectState::folderWillBeCreated:
            contradiction = Result::Error(Localize("Folder \"%s\" is being created and deleted in the same pass. {ContactTechSupport} (ConflictManager::ResolveConflictsAgainstFolderContents)",
                                                   object.key->c_str()));
            return false;
        case ObjectState::fileIsHere:
            entry.state = ObjectState::fileWillBeRemoved;
            ++erased;
            break;
        // Subfolders are marked, but the folder at path is not visited: under AddFolder it stays
        // and only loses its contents, under DeleteFolder the caller has marked it.
        case ObjectState::folderIsHere:
            entry.state = ObjectState::folderWillBeRemoved;
            ++erased;
            break;
        // Nothing is there, or its removal is already planned; neither counts as newly erased.
        default:
            break;
        }
        return true;
    });
    if (contradiction.IsError())
        return contradiction;
    if (reportExisting) {
        Result existing = FolderExistsWarning(resolution, path);
        // The count covers only what this call marked. A folder with two files and a subfolder
        // holding one file gives 4 and the added sentence; an empty folder gives 0 and the plain
        // warning.
        if (erased > 0)
            existing.message += Localize(" {FolderContentsWillBeErased}");
        result.KeepWorst(existing);
    }
    return result;
}

// FindObject has filled the entries up to the requested pass, so each of them must change, not
// just entry 0. It is called only for an object inserted a moment before, which has no planned
// changes to lose.
void ConflictManager::ResetToListedFile(PlannedObject& object)
{
    // A link to a folder, listed as an entry of its own: planned as a file, so that its removal deletes
    // the link and never what it points to.
    for (PassState& entry : object.passes)
        if (entry.state == ObjectState::folderIsHere)
            entry.state = ObjectState::fileIsHere;
}

// Enters everything on disk below the folder into the map and checks that map and disk agree. It
// plans no change itself; its callers then read or change the entries with ForEachBelow.
Result ConflictManager::FindObjectsRecursive(int pass, const std::string& path, int depth)
{
    if (depth <= 0)
        return Result::Error(Localize("{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/too deep)",
                                      path.c_str()));
    Result result = IsAbsolutePath(path);
    if (result.IsError())
        return result;
    // Entry 0 is the disk as found. A folder that only the plan creates has nothing to list, so
    // the walk succeeds at once.
    if (FindObject(0, path).passes[0].state != ObjectState::folderIsHere)
        return Result::Ok();
    // The walk starts at a folder that the script names; when that is a link, it is not entered.
    if (depth == kWalkDepth && IsListedAsLink(path))
        return Result::Error(Localize("{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/link)",
                                      path.c_str()));
    Listing listing;
    if (!ListFolder(path, listing))
        return Result::Error(Localize("{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/no folder)",
                                      path.c_str()));
    for (const std::string& name : listing.files) {
        const std::string child = path + "\\" + name;
        // Must be asked before FindObject, which inserts the missing object.
        const bool known = objects_.count(child) != 0;
        PlannedObject& object = FindObject(pass, child);
        if (!known && object.passes[0].state == ObjectState::folderIsHere)
            ResetToListedFile(object);
        // The listing shows a file or link, but the map recorded something else when the object
        // was inserted. The plan would rest on a wrong picture of the disk, so the request fails.
        if (object.passes[0].state != ObjectState::fileIsHere)
            return Result::Error(Localize("{ErrorDeletingFile%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/phantom file)",
                                          child.c_str()));
    }
    for (const std::string& name : listing.folders) {
        const std::string child = path + "\\" + name;
        // Checks the same for folders. Links were listed among the files, so the recursion below
        // goes only into real folders.
        if (FindObject(pass, child).passes[0].state != ObjectState::folderIsHere)
            return Result::Error(Localize("{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/phantom folder)",
                                          child.c_str()));
        result.KeepWorst(FindObjectsRecursive(pass, child, depth - 1));
        if (result.IsError())
            return result;
    }
    return result;
}

Result ConflictManager::IsFolderEmpty(int pass, std::string_view rawPath, bool& empty)
{
    // Set before the checks, so it also reads true when the call fails; look at the result first.
    empty = true;
    const std::string path = NormalizePlannedPath(rawPath, true);
    Result result = IsAbsolutePath(path);
    if (result.IsError())
        return result;
    // Without the walk, files on disk that no request has named would be missing from the map and
    // the folder would seem empty.
    result = FindObjectsRecursive(pass, path, kWalkDepth);
    if (result.IsError())
        return result;
    ForEachBelow(path, [&](PlannedObject& object) {
        ExtendPasses(pass, object);
        const ObjectState state = object.passes[pass].state;
        // The state after the pass decides. With a single file a.txt planned for deletion in pass
        // 1, the folder is empty for pass 1 but not for pass 0. A remaining subfolder counts as
        // content even when it holds nothing.
        if (KindAfter(state) != kKindNothing) {
            empty = false;
            return false;
        }
        return true;
    });
    return result;
}
