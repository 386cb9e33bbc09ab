// ConflictManager.cpp - the plan's objects and passes: how paths enter the map with their state on
// disk, how entries are carried from pass to pass, working names and paths, queries, withdrawal and
// the diagnostic dump.
#include "engine/conflict/ConflictManager.h"

#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

#include "system/debug/Debug.h"
#include "system/file/File.h"
#include "system/file/WindowsPath.h"

#include <cctype>

using Tarnvale::File;
namespace String = Tarnvale::String;

// Pass entries hold a pointer to this object when no uninstall info applies to them, so it has to
// outlive the plan. It is shared by many entries and must stay unchanged.
const UninstallInfo DefaultUninstallInfo;
const ConflictResolution ReplaceResolution(ConflictStrategy::replace, "");

namespace {

constexpr const char* kTempSuffix = ".temp";
constexpr size_t kTempSuffixLength = 5;
constexpr size_t kRandomPartLength = 9; // ".%08x"

bool IsHexDigits(std::string_view text)
{
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // have for non-ASCII letters. Empty text passes, so the caller has to check the length itself.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool EndsWithI(const std::string& text, const char* suffix, size_t length)
{
    // The size test comes first, since the subtraction would otherwise point before the start of
    // the text. `length` has to be the exact length of `suffix`.
    return text.size() >= length && String::EqualsI(text.c_str() + text.size() - length, suffix);
}

// The names whose working names could be `workingName`: N for N.temp and for N.XXXXXXXX.temp.
std::vector<std::string> OwnersOfWorkingName(const std::string& workingName)
{
    std::vector<std::string> owners;
    if (!EndsWithI(workingName, kTempSuffix, kTempSuffixLength))
        return owners;
    // "a.dll.1a2b3c4d.temp" gives two owners: "a.dll.1a2b3c4d", which may be a real file name, and
    // "a.dll". Both are returned because the name alone can't tell which one it came from.
    std::string owner = workingName.substr(0, workingName.size() - kTempSuffixLength);
    owners.push_back(owner);
    // The strict comparison demands at least one character in front of the dot, so the random part
    // alone doesn't yield an empty owner.
    if (owner.size() > kRandomPartLength && owner[owner.size() - kRandomPartLength] == '.' &&
        IsHexDigits(std::string_view(owner).substr(owner.size() - kRandomPartLength + 1)))
        owners.push_back(owner.substr(0, owner.size() - kRandomPartLength));
    return owners;
}

Result RefuseWithdrawal(const std::string& path)
{
    return Result::Error(Localize("{CouldntCreateFile%s} {ContactTechSupport} (ConflictManager::WithdrawWorkingFile/later pass)",
                                  path.c_str()));
}

} // namespace

// The kind of object a pass finds at the path when it starts. States that create something fall to
// the default, because creation starts from an empty place.
int32_t KindBefore(ObjectState state)
{
    switch (state) {
    case ObjectState::fileWillBeRemoved:
    case ObjectState::fileWillBeReplacedByFile:
    case ObjectState::fileWillBeReplacedByFolder:
    case ObjectState::fileIsHere:
        return kKindFile;
    case ObjectState::folderWillBeRemoved:
    case ObjectState::folderWillBeReplacedByFile:
    case ObjectState::folderIsHere:
        return kKindFolder;
    default:
        return kKindNothing;
    }
}

// The kind of object a pass leaves at the path. ExtendPasses builds the next entry from this
// answer, so a new state has to be added here and in KindBefore together.
int32_t KindAfter(ObjectState state)
{
    switch (state) {
    case ObjectState::fileWillBeCreated:
    case ObjectState::fileWillBeReplacedByFile:
    case ObjectState::fileIsHere:
    case ObjectState::folderWillBeReplacedByFile:
        return kKindFile;
    case ObjectState::fileWillBeReplacedByFolder:
    case ObjectState::folderWillBeCreated:
    case ObjectState::folderIsHere:
        return kKindFolder;
    default:
        return kKindNothing;
    }
}

const char* StateName(ObjectState state)
{
    // The order has to follow the values of ObjectState, because the state is used as the index. A
    // value beyond the table prints as "?".
    static const char* const names[] = {
        "nothingIsHere", "fileWillBeRemoved", "fileWillBeCreated", "fileWillBeReplacedByFile",
        "fileWillBeReplacedByFolder", "fileIsHere", "folderWillBeRemoved", "folderWillBeCreated",
        "folderWillBeReplacedByFile", "folderIsHere",
    };
    const auto index = static_cast<size_t>(state);
    return index < std::size(names) ? names[index] : "?";
}

Result IsAbsolutePath(const std::string& path)
{
    // "C:foo" has a root length too, but names a place relative to the drive's working folder, which
    // a plan must not guess: after a drive comes a separator, or nothing (the drive's root).
    const bool driveRelative = path.size() > 2 && path[1] == ':' && path[2] != '\\';
    // The added separator lets a bare drive count as a root: "C:" is tested as "C:\". The path
    // should already be in native form, since "C:/x" counts as drive-relative above.
    if (!driveRelative && File::GetRootLength((path + "\\").c_str()) > 0)
        return Result::Ok();
    return Result::Error(Localize("{File%sNotFound} {ContactTechSupport} (IsAbsolutePath/path is not absolute)", path.c_str()));
}

std::string NormalizePlannedPath(std::string_view path, bool stripTrailing)
{
    std::string native = ToNativePath(path);
    if (stripTrailing)
        native = StripTrailingSlashes(native);
    // One object per place: repeated separators, "." and ".." name the same object as the full form.
    // A drive without a folder ("C:") stays as it is; MakeFull would complete it against the working
    // directory.
    if (!Tarnvale::WindowsPath::IsAbsolute(native.c_str()))
        return native;
    char full[1024];
    // If the full form can't be built in the buffer, the native form becomes the key, so such a
    // path is still planned but without "." and ".." being resolved.
    if (!Tarnvale::WindowsPath::MakeFull(native.c_str(), "C:\\", full, sizeof full, !stripTrailing))
        return native;
    return stripTrailing ? StripTrailingSlashes(full) : std::string(full);
}

ConflictManager& ConflictManager::Get()
{
    static ConflictManager manager;
    return manager;
}

ConflictManager::ConflictManager() : use_("Tarnvale::Using::GlobalUse") {}

void ConflictManager::Reset()
{
    // This ends the life of every PlannedObject, so references, parent pointers and key pointers
    // taken earlier must not be used afterwards.
    objects_.clear();
    maxEntries_ = 0;
    commit_ = CommitState::none;
    journal_.clear();
}

int ConflictManager::GetLastPass() const
{
    // Entry 0 is the state on disk, so three entries mean last pass 2. An empty plan also answers
    // 0, the same as a plan that has only pass 0.
    return maxEntries_ == 0 ? 0 : static_cast<int>(maxEntries_) - 1;
}

ConflictManager::ObjectMap::iterator ConflictManager::InsertObject(const std::string& path)
{
    PlannedObject* parent = nullptr;
    std::string workingName = path;
    // A root keeps its whole path as its working name, because GetObjectWorkingPath starts from
    // it. Anything below a root stores only its file name and gets a parent.
    if (File::GetRootLength(path.c_str()) < static_cast<int64_t>(path.size())) {
        workingName = String::FindFilename(path.c_str());
        // The folder is looked up first, which inserts missing ancestors one by one up to the
        // root. The size check ends this recursion when a path has no shorter folder.
        const std::string folder = StripTrailingSlashes(GetFolderOfPath(path));
        if (folder.size() < path.size())
            parent = &FindObject(0, folder);
    }
    auto inserted = objects_.emplace(path, PlannedObject{}).first;
    PlannedObject& object = inserted->second;
    // Key and parent are plain pointers into the map, so its elements must keep their addresses
    // while others are inserted.
    object.key = &inserted->first;
    object.parent = parent;
    // An empty path stands for the root of the current drive when the disk is asked.
    const char* probe = path.empty() ? "\\" : path.c_str();
    PassState entry{ObjectState::nothingIsHere, &DefaultUninstallInfo, false, false, workingName};
    switch (File::GetKind(probe)) {
    case Tarnvale::kFileKindFile:
        entry.state = ObjectState::fileIsHere;
        object.readOnly = File::IsReadOnly(probe);
        break;
    case Tarnvale::kFileKindDirectory:
        entry.state = ObjectState::folderIsHere;
        object.readOnly = File::IsReadOnly(probe);
        break;
    default:
        break;
    }
    object.passes.push_back(std::move(entry));
    maxEntries_ = std::max<size_t>(maxEntries_, 1);
    // This has to follow the push, since it reads the new object's first entry.
    ReclaimWorkingName(object);
    return inserted;
}

// A lookup here is not read-only: an unknown path is probed on disk and added with its ancestors,
// and entries are added up to `pass`. A negative pass adds no further entries. Callers pass a
// normalized path so that one place gets one object.
PlannedObject& ConflictManager::FindObject(int pass, const std::string& path)
{
    auto found = objects_.find(path);
    if (found == objects_.end())
        found = InsertObject(path);
    ExtendPasses(pass, found->second);
    return found->second;
}

void ConflictManager::ExtendPasses(int pass, PlannedObject& object)
{
    while (pass >= 0 && object.passes.size() <= static_cast<size_t>(pass)) {
        // This reference dies with the push_back below, so the next entry is built completely
        // first and the newest one is fetched again in each round.
        const PassState& newest = object.passes.back();
        PassState next{ObjectState::nothingIsHere, &DefaultUninstallInfo, false, false, newest.workingName};
        // A carried entry describes a pass that leaves the path alone. With fileWillBeCreated at
        // pass 0, extending to pass 2 adds fileIsHere twice, with the same working name and
        // uninstall info. After a removal the entry is nothingIsHere with the default info.
        switch (KindAfter(newest.state)) {
        case kKindFile:
            next.state = ObjectState::fileIsHere;
            next.uninstall = newest.uninstall;
            break;
        case kKindFolder:
            next.state = ObjectState::folderIsHere;
            next.uninstall = newest.uninstall;
            break;
        default:
            break;
        }
        object.passes.push_back(std::move(next));
    }
    maxEntries_ = std::max(maxEntries_, object.passes.size());
}

std::string ConflictManager::GetObjectWorkingPath(const PlannedObject& object, int pass) const
{
    auto nameAt = [pass](const PlannedObject& each) -> const std::string& {
        // An object with fewer entries than asked for hasn't changed since its newest one, so that
        // entry's name is used. Each object needs at least one entry, or the subtraction would
        // wrap.
        const size_t index = std::min(static_cast<size_t>(std::max(pass, 0)), each.passes.size() - 1);
        return each.passes[index].workingName;
    };
    std::vector<const std::string*> names;
    for (const PlannedObject* each = &object; each != nullptr; each = each->parent)
        names.push_back(&nameAt(*each));
    // Names were collected from the object up to its root, so the root is last and the loop walks
    // backwards after it. With root "C:", folder "app" and working name "a.txt.temp", the result
    // is "C:\app\a.txt.temp". A folder's own working name thus shows up in the paths of its
    // contents.
    std::string path = *names.back();
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name)
        path.append("\\").append(**name);
    return path;
}

std::string ConflictManager::GetObjectPathBeforePass(int pass, const PlannedObject& object) const
{
    // Before pass 0 there is only the content on disk, which lies under its real name.
    return pass <= 0 ? *object.key : GetObjectWorkingPath(object, pass - 1);
}

const PlannedObject* ConflictManager::FindSibling(const PlannedObject& object, const std::string& name) const
{
    // This only searches, unlike FindObject, so testing candidate names doesn't add objects to the
    // plan.
    const auto found = objects_.find(GetFolderOfPath(*object.key) + name);
    return found == objects_.end() ? nullptr : &found->second;
}

PlannedObject* ConflictManager::FindSibling(const PlannedObject& object, const std::string& name)
{
    const auto found = objects_.find(GetFolderOfPath(*object.key) + name);
    return found == objects_.end() ? nullptr : &found->second;
}

bool ConflictManager::IsWorkingNameTaken(const PlannedObject& object, size_t entry, const std::string& candidate) const
{
    // The disk is asked about the folder's real path, so a file that the plan doesn't know also
    // blocks the name.
    if (File::GetKind((GetFolderOfPath(*object.key) + candidate).c_str()) != Tarnvale::kFileKindNone)
        return true;
    // The entry about to be renamed is left out, as it gives up its old name. Entries with nothing
    // at the path hold no content, so their names may be used again.
    for (size_t i = 0; i < object.passes.size(); ++i)
        if (i != entry && object.passes[i].state != ObjectState::nothingIsHere &&
            String::EqualsI(object.passes[i].workingName.c_str(), candidate.c_str()))
            return true;
    // Another object of the folder is, or will be, named so: its final name and this working name
    // would meet in one place.
    if (FindSibling(object, candidate) != nullptr)
        return true;
    // Another object of the folder uses it as a working name.
    for (const std::string& owner : OwnersOfWorkingName(candidate)) {
        const PlannedObject* sibling = FindSibling(object, owner);
        if (sibling == nullptr || sibling == &object)
            continue;
        // For a sibling every entry counts, even one with nothing at the path.
        for (const PassState& each : sibling->passes)
            if (String::EqualsI(each.workingName.c_str(), candidate.c_str()))
                return true;
    }
    return false;
}

std::string ConflictManager::FreshWorkingName(const PlannedObject& object, size_t entry) const
{
    const std::string& name = object.passes[0].workingName;
    std::string candidate = name + kTempSuffix;
    // "a.txt" first tries "a.txt.temp", then names such as "a.txt.0000002a.temp" until one is
    // free. The padding to eight digits must stay, because OwnersOfWorkingName recognizes the
    // random part by its fixed length.
    while (IsWorkingNameTaken(object, entry, candidate))
        candidate = FormatString("%s.%08x.temp", name.c_str(), NextRandom());
    return candidate;
}

void ConflictManager::MakeTempName(int pass, PlannedObject& object)
{
    ExtendPasses(pass, object);
    // The newest entry gets the name. It is the entry of `pass` only as long as the object has no
    // later entries, so passes have to be planned in rising order.
    object.passes.back().workingName = FreshWorkingName(object, object.passes.size() - 1);
}

void ConflictManager::ReclaimWorkingName(const PlannedObject& object)
{
    // A new object named like a sibling's working name takes that name back: the sibling gets a fresh
    // one. Working objects already made belong to a plan that is complete; a name first seen later only
    // comes from a query and is never moved into place.
    const std::string& name = object.passes[0].workingName;
    for (const std::string& owner : OwnersOfWorkingName(name)) {
        PlannedObject* sibling = FindSibling(object, owner);
        if (sibling == nullptr)
            continue;
        for (size_t i = 0; i < sibling->passes.size(); ++i) {
            PassState& entry = sibling->passes[i];
            // An entry whose working object has been made keeps its name here, since the object
            // already lies on disk under it.
            if (entry.created || !String::EqualsI(entry.workingName.c_str(), name.c_str()))
                continue;
            // If "a.txt" works under "a.txt.temp" and an object of that name arrives, the new
            // object is already in the map. The plain candidate is therefore taken, and "a.txt"
            // gets a random name.
            const std::string fresh = FreshWorkingName(*sibling, i);
            // ExtendPasses copies a name from entry to entry, so the sibling's other entries that
            // carry it must change to the same fresh name.
            for (PassState& each : sibling->passes)
                if (String::EqualsI(each.workingName.c_str(), name.c_str()))
                    each.workingName = fresh;
        }
    }
}

int32_t ConflictManager::GetKindBefore(int pass, std::string_view path)
{
    // The pass is used as an index below, so it is clamped first; FindObject then makes sure the
    // entry exists. Asking about a late pass adds entries and can therefore raise GetLastPass.
    pass = std::max(pass, 0);
    PlannedObject& object = FindObject(pass, NormalizePlannedPath(path, true));
    return KindBefore(object.passes[pass].state);
}

int32_t ConflictManager::GetKindAfter(int pass, std::string_view path)
{
    pass = std::max(pass, 0);
    PlannedObject& object = FindObject(pass, NormalizePlannedPath(path, true));
    return KindAfter(object.passes[pass].state);
}

bool ConflictManager::HasCreatedFileAtPass(int pass, std::string_view path)
{
    pass = std::max(pass, 0);
    const PassState& entry = FindObject(pass, NormalizePlannedPath(path, true)).passes[pass];
    // The flag alone isn't enough, as the state decides whether the pass leaves a file or a
    // folder.
    return entry.created && KindAfter(entry.state) == kKindFile;
}

bool ConflictManager::IsChangedAfterPass(int pass, std::string_view path)
{
    const PlannedObject& object = FindObject(0, NormalizePlannedPath(path, true));
    // Starts at the first pass after the given one: 3 for pass 2, and 0 for -1, which asks about
    // the whole plan. Passes without an entry hold no change, so the object isn't extended.
    for (size_t i = static_cast<size_t>(std::max(pass, -1) + 1); i < object.passes.size(); ++i) {
        const ObjectState state = object.passes[i].state;
        if (state != ObjectState::nothingIsHere && state != ObjectState::fileIsHere && state != ObjectState::folderIsHere)
            return true;
    }
    return false;
}

std::string ConflictManager::GetWorkingPath(int pass, std::string_view path)
{
    pass = std::max(pass, 0);
    return GetObjectWorkingPath(FindObject(pass, NormalizePlannedPath(path, true)), pass);
}

std::string ConflictManager::GetPathBeforePass(int pass, std::string_view path)
{
    // For pass 0 and below the path comes back as given, without normalizing and without entering
    // the map.
    return pass <= 0 ? std::string(path) : GetWorkingPath(pass - 1, path);
}

Result ConflictManager::WithdrawWorkingFile(int pass, std::string_view path)
{
    const std::string normalized = NormalizePlannedPath(path, false);
    const auto found = objects_.find(normalized);
    // Plain find keeps an unknown path out of the plan. Pass 0 can't be withdrawn here, because
    // the new state is derived from the entry before it.
    if (found == objects_.end() || pass <= 0 || static_cast<size_t>(pass) >= found->second.passes.size())
        return Result::Ok();
    PlannedObject& object = found->second;
    const ObjectState withdrawn = object.passes[pass].state;
    // Only a pass that puts a new file at the path has something to withdraw; a file merely
    // carried along doesn't count.
    if (KindAfter(withdrawn) != kKindFile || withdrawn == ObjectState::fileIsHere)
        return Result::Ok();
    if (IsCommitStarted())
        return Result::Error(Localize("{CouldntCreateFile%s} {ContactTechSupport} (ConflictManager::WithdrawWorkingFile/committed)",
                                      normalized.c_str()));
    // The path keeps what it held before the pass, and each later entry is derived again from the one
    // before it. A later plan that only fits the withdrawn content is refused, and nothing changes.
    std::vector<PassState> passes = object.passes;
    // The loop works on a copy, so a refusal halfway leaves the object as it was. It must run
    // forwards, since `before` has to be the already corrected entry.
    for (size_t i = static_cast<size_t>(pass); i < passes.size(); ++i) {
        const PassState& before = passes[i - 1];
        PassState& entry = passes[i];
        const int32_t kind = KindAfter(before.state);
        const int32_t after = KindAfter(entry.state);
        // Later passes that bring their own content stay in the plan, and only what they start
        // from changes. The withdrawn pass itself is excluded by the index test.
        const bool keepsContent = i > static_cast<size_t>(pass) && after != kKindNothing &&
                                  entry.state != ObjectState::fileIsHere && entry.state != ObjectState::folderIsHere;
        if (keepsContent) {
            // The tables are indexed by the kind now found at the path, so the constants must run
            // nothing, file, folder from 0. If pass 1 created a file and pass 2 replaced it,
            // withdrawing pass 1 turns pass 2 into fileWillBeCreated.
            static const ObjectState toFile[] = {ObjectState::fileWillBeCreated, ObjectState::fileWillBeReplacedByFile,
                                                 ObjectState::folderWillBeReplacedByFile};
            static const ObjectState toFolder[] = {ObjectState::folderWillBeCreated,
                                                   ObjectState::fileWillBeReplacedByFolder};
            // There is no state for a folder replacing a folder, and toFolder has no third
            // element, so this test must stay ahead of the lookup.
            if (after == kKindFolder && kind == kKindFolder)
                return RefuseWithdrawal(normalized);
            entry.state = after == kKindFile ? toFile[kind] : toFolder[kind];
            continue;
        }
        // A removal that no longer finds its kind of object is dropped if the path is now empty,
        // and falls through to become nothingIsHere. If another kind lies there, it would remove
        // the wrong object.
        if (after == kKindNothing && entry.state != ObjectState::nothingIsHere && kind != KindBefore(entry.state)) {
            if (kind != kKindNothing)
                return RefuseWithdrawal(normalized); // a removal planned for another kind of object
        } else if (after == kKindNothing && entry.state != ObjectState::nothingIsHere) {
            entry.workingName = before.workingName; // a removal: the old content's name
            continue;
        }
        static const ObjectState unchanged[] = {ObjectState::nothingIsHere, ObjectState::fileIsHere,
                                                ObjectState::folderIsHere};
        // The remaining entries only carry content on, so they take state, uninstall info and
        // working name from the entry before, as ExtendPasses does.
        entry.state = unchanged[kind];
        entry.uninstall = kind == kKindNothing ? &DefaultUninstallInfo : before.uninstall;
        entry.workingName = before.workingName;
    }
    Result result;
    // Still the old list: the working path has to be built from the name the file was made under,
    // before the corrected copy replaces it.
    PassState& entry = object.passes[pass];
    if (entry.created) {
        const std::string working = GetObjectWorkingPath(object, pass);
        // A failed deletion is only a warning; the plan is changed all the same.
        if (!File::Delete(working.c_str()))
            result = Result::Warning(Localize("{ErrorDeletingFile%s} (ConflictManager::WithdrawWorkingFile)", working.c_str()));
    }
    passes[pass].created = false;
    object.passes = std::move(passes);
    return result;
}

void ConflictManager::DumpKnownObjects()
{
    std::string text = "\n\nConflict Manager known objects:\n";
    for (int pass = 0; pass <= GetLastPass(); ++pass) {
        text += FormatString("\n  ==== PASS %d ====\n", pass);
        for (const auto& [key, object] : objects_) {
            // Shorter objects are skipped rather than extended, so dumping doesn't add entries to
            // the plan.
            if (object.passes.size() <= static_cast<size_t>(pass))
                continue;
            const PassState& entry = object.passes[pass];
            // The order has to follow the values GetType returns; a value beyond the table prints
            // as empty text.
            static const char* const types[] = {"", "skipUninstall", "deferUninstall", "recursiveUninstall"};
            const auto type = static_cast<size_t>(entry.uninstall->GetType());
            text += FormatString("%-120s : %c%c %s %s %s %s (working path = %s)\n", key.c_str(), entry.removed ? 'R' : '.',
                                 entry.created ? 'C' : '.', StateName(entry.state), object.readOnly ? "read-only" : "",
                                 object.optional ? "optional" : "", type < std::size(types) ? types[type] : "",
                                 GetObjectWorkingPath(object, pass).c_str());
        }
    }
    Tarnvale::Debug::Print(text.c_str());
}
