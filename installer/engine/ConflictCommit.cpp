// ConflictCommit.cpp - the plan made real: working objects made and deleted, the commit with its
// rollback, the deletion of old content, the retried moves and deletions, and the change log.
//
// What the commit guarantees: against a failure of the program or of the file system during the
// moves, the tree is as before the commit except where an undo itself failed (each such move is
// reported); old content is deleted only after every move succeeded. Against a system crash after the
// commit returned, every moved file holds its new bytes, because each working file was flushed before
// its move; renames are as durable as the file system makes them. Deletions that fail after the
// commit leave the old content under its trash name and are reported; they do not undo the commit.
#include "engine/ConflictManager.h"

#include "engine/InstallerFile.h"
#include "engine/InstallerPaths.h"
#include "engine/MessageFormatting.h"
#include "engine/StringUtilities.h"

#include "system/debug/Debug.h"
#include "system/file/File.h"
#include "system/thread/Thread.h"
#include "system/time/Time.h"

using Tarnvale::File;
namespace String = Tarnvale::String;

namespace {

// With sleeps of 100, 200, 300 ms and so on, 49 sleeps before the 50th attempt add up to 122,500
// ms. Under a limit of 300,000 ms it is therefore usually the attempt count that ends the loop,
// and under 5,000 ms it is the time.
constexpr uint32_t kMaxAttempts = 50;
constexpr uint32_t kSleepStepMilliseconds = 100;

// Holds the one set of services the whole commit code uses, built on first use. Each callback may
// be empty, so every use tests it first and has a fallback.
CommitServices& Services()
{
    static CommitServices services;
    return services;
}

void LogLine(const std::string& line)
{
    if (Services().log)
        Services().log(line);
}

// The two limits, 0 until their operation's first call computes them.
uint32_t g_moveLimit = 0;
// Separate from the move limit, so each is computed from the bytes written by the time its own
// kind of operation first runs.
uint32_t g_deleteLimit = 0;

// Zero can mark "not computed yet" because RetryLimitForBytes never returns less than 5000. Once
// set, the limit stays fixed however many bytes are written later, until ResetRetryLimits. Without
// a bytesWritten service the count is 0 and the limit 5000 ms.
uint32_t LimitOnce(uint32_t& limit)
{
    if (limit == 0)
        limit = RetryLimitForBytes(Services().bytesWritten ? Services().bytesWritten() : 0);
    return limit;
}

// Tries the operation until it succeeds, up to 50 attempts within the limit, sleeping 100 ms longer
// before each retry; retries and the final failure are logged with the texts the callers give.
template <typename Attempt, typename RetryText, typename FailureText>
bool Retry(uint32_t limit, Attempt attempt, RetryText retryText, FailureText failureText)
{
    // The clock starts anew for each operation, so the limit bounds a single move or deletion and
    // not the commit as a whole.
    const uint64_t start = Tarnvale::Time::GetTickMilliseconds();
    for (uint32_t n = 1;; ++n) {
        if (attempt())
            return true;
        const uint64_t elapsed = Tarnvale::Time::GetTickMilliseconds() - start;
        // Tested only after a failed attempt, so the operation runs at least once and the last
        // sleep may overshoot the limit. With instant failures and 5000 ms, nine sleeps make 4500
        // ms and the tenth attempt is still followed by a retry; after the tenth sleep about 5500
        // ms have passed and attempt 11 is the last.
        if (n >= kMaxAttempts || elapsed > limit) {
            LogLine(failureText(n, static_cast<int32_t>(elapsed)));
            return false;
        }
        LogLine(retryText(n, static_cast<int32_t>(elapsed)));
        if (Services().sleep)
            Services().sleep(n * kSleepStepMilliseconds);
        else
            Tarnvale::Thread::Sleep(n * kSleepStepMilliseconds);
    }
}

std::string LastComponent(const std::string& path)
{
    return String::FindFilename(path.c_str());
}

// Writes the working file's data through to the disk, so that its rename cannot outlive its bytes.
bool FlushToDisk(const std::string& path)
{
    // Opened with write access for the flush, and as existing only, so a missing working file
    // fails here and is not made anew as an empty one.
    Tarnvale::File* file = nullptr;
    if (!File::Open(path.c_str(), Tarnvale::kFileModeRead | Tarnvale::kFileModeWrite | Tarnvale::kFileModeShareRead |
                                      Tarnvale::kFileModeOpenExisting, &file))
        return false;
    const bool flushed = File::Flush(file);
    // Close comes first in the expression so that the file is closed even when the flush failed;
    // success needs both.
    return File::Close(file) && flushed;
}

// One rename that has been carried out. ResolveConflicts keeps these in the order done, and its
// rollback walks them backwards from `to` to `from`.
struct MoveRecord {
    std::string from;
    std::string to;
};

// A name change held back until all moves have succeeded. The pointer refers into objects_, so no
// object may be erased while fixups are pending. An empty trashName means nothing stood at the
// final name.
struct NameFixup {
    PlannedObject* object;
    std::string workingName;
    std::string finalName;
    std::string trashName;
};

// Brings the pass entries in line with the disk after the moves. With working name "a.tmp", final
// name "a.exe" and trash name "a.exe.Trash", entries "a.exe" and "a.tmp" become "a.exe.Trash" and
// "a.exe". The trash case is tested first and each entry changes once, so old and new content
// never end up under the same name.
void RenameWorkingNames(const NameFixup& fixup)
{
    for (PassState& entry : fixup.object->passes) {
        if (!fixup.trashName.empty() && String::EqualsI(entry.workingName.c_str(), fixup.finalName.c_str()))
            entry.workingName = fixup.trashName;
        else if (String::EqualsI(entry.workingName.c_str(), fixup.workingName.c_str()))
            entry.workingName = fixup.finalName;
    }
}

// Lowers an optional object's error to a warning before the threshold test, so it is still
// reported but no longer counts as an error. Results below warning level are dropped.
void AppendWarning(std::vector<Result>& results, Result result, bool optional)
{
    if (result.IsError() && optional)
        result.level = ResultLevel::WARNING;
    if (result.level >= ResultLevel::WARNING)
        results.push_back(std::move(result));
}

} // namespace

// Replaces the whole set, so a callback left empty here falls back even if an earlier call had set
// it. Limits already computed stay as they are.
void SetCommitServices(CommitServices services)
{
    Services() = std::move(services);
}

// Gives the time limit in milliseconds, 0.00006 ms per byte held between 5 seconds and 5 minutes.
// For example, 1,000,000,000 bytes give 60,000 ms; below about 83 million bytes the lower bound
// applies, above 5,000 million the upper.
uint32_t RetryLimitForBytes(uint64_t bytesWritten)
{
    double limit = static_cast<double>(bytesWritten) * 0.00006;
    limit = std::max(limit, 5000.0);
    limit = std::min(limit, 300000.0);
    return static_cast<uint32_t>(limit);
}

// Makes the next move and the next deletion compute their limits afresh from the bytes written by
// then.
void ResetRetryLimits()
{
    g_moveLimit = 0;
    g_deleteLimit = 0;
}

bool SafeMove(const std::string& from, const std::string& to)
{
    // A missing source fails at once, without retries or a log line, since waiting is meant for
    // files that exist but cannot be moved yet.
    if (from.empty() || to.empty() || File::GetKind(from.c_str()) == Tarnvale::kFileKindNone)
        return false;
    return Retry(
        LimitOnce(g_moveLimit), [&] { return File::Move(from.c_str(), to.c_str()); },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Error moving %s to %s.  Will retry.  (%d attempt(s) in %dms)", from.c_str(),
                                to.c_str(), n, elapsed);
        },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Failed to move %s to %s.  (%d attempt(s) in %dms)", from.c_str(), to.c_str(), n, elapsed);
        });
}

// The kind picks the call: kKindFolder removes a directory, any other value deletes a file. A path
// with nothing at it returns false, so the caller sees it as a failed deletion.
bool SafeDelete(const std::string& path, int32_t kind)
{
    if (path.empty() || File::GetKind(path.c_str()) == Tarnvale::kFileKindNone)
        return false;
    return Retry(
        LimitOnce(g_deleteLimit),
        [&] { return kind == kKindFolder ? File::RemoveDirectory(path.c_str()) : File::Delete(path.c_str()); },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Error deleting %s.  Will retry.  (%d attempt(s) in %dms)", path.c_str(), n, elapsed);
        },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Failed to delete %s.  (%d attempt(s) in %dms)", path.c_str(), n, elapsed);
        });
}

// Picks a free name beside the path and creates nothing. "a.dll" with "Trash" gives "a.dll.Trash";
// if that is taken, eight random hex digits go in between, as in "a.dll.0012ab34.Trash", until a
// name is free.
std::string MakeUniqueName(const std::string& path, const char* suffix)
{
    std::string name = path + "." + suffix;
    while (File::GetKind(name.c_str()) != Tarnvale::kFileKindNone)
        name = path + FormatString(".%08x.", NextRandom()) + suffix;
    return name;
}

// Runs the passes in ascending order and stops at the first that fails. What was made by then
// stays marked as created, which is what UncreateAllObjects goes by.
bool ConflictManager::CreateAllObjects(std::vector<Result>& results)
{
    bool created = true;
    for (int pass = 0; pass <= GetLastPass() && created; ++pass)
        created = CreateObjects(pass, results);
    return created;
}

bool ConflictManager::CreateObjects(int pass, std::vector<Result>& results)
{
    // Pass 0 has nothing to create; the other per-pass functions skip it in the same way.
    if (pass <= 0)
        return true;
    // Forward order reaches a folder before its contents, the opposite of the reversed walks that
    // undo, move and delete, so a new folder exists before anything is made in it.
    for (auto& [key, object] : objects_) {
        // An object may have fewer passes than the plan as a whole, hence the size test before
        // indexing. Skipping entries already created lets the function run again without making
        // them twice.
        if (object.passes.size() <= static_cast<size_t>(pass) || object.passes[pass].created)
            continue;
        PassState& entry = object.passes[pass];
        Result result;
        switch (entry.state) {
        case ObjectState::fileWillBeCreated:
        case ObjectState::fileWillBeReplacedByFile:
        case ObjectState::folderWillBeReplacedByFile: {
            // Made new, never truncated: whatever appeared under the name since the plan stays.
            InstallerFile file;
            file.Create(result, GetObjectWorkingPath(object, pass), Tarnvale::kFileModeCreateNew);
            if (file.IsOpen()) {
                Result closed;
                // A failed close counts like a failed creation: the worse result is kept, and
                // `created` below is taken from it.
                result.KeepWorst(file.Close(closed));
            }
            entry.created = !result.IsError();
            break;
        }
        case ObjectState::fileWillBeReplacedByFolder:
        case ObjectState::folderWillBeCreated: {
            const std::string working = GetObjectWorkingPath(object, pass);
            entry.created = File::CreateDirectory(working.c_str(), false);
            if (!entry.created)
                result = Result::Error(Localize("{CouldntCreateFolder%s} (ConflictManager::CreateObjects)", working.c_str()));
            break;
        }
        // States that make nothing leave the loop body here, so they report no result and set no
        // flag.
        default:
            continue;
        }
        // Decided before the result is moved away and before AppendWarning softens it. A failed
        // optional object stays uncreated and the loop goes on; any other failure ends the pass.
        const bool fatal = result.IsError() && !object.optional;
        AppendWarning(results, std::move(result), object.optional);
        if (fatal)
            return false;
    }
    return true;
}

void ConflictManager::UncreateAllObjects(std::vector<Result>& results)
{
    // The working paths of a committed plan are the installed files: nothing may undo them.
    if (commit_ == CommitState::committed)
        return;
    // Last pass first, the reverse of creation.
    for (int pass = GetLastPass(); pass >= 0; --pass)
        UncreateObjects(pass, results);
}

void ConflictManager::UncreateObjects(int pass, std::vector<Result>& results)
{
    if (pass <= 0 || commit_ == CommitState::committed)
        return;
    // Reversed so that the created contents of a folder go before the folder itself.
    for (auto each = objects_.rbegin(); each != objects_.rend(); ++each) {
        PlannedObject& object = each->second;
        if (object.passes.size() <= static_cast<size_t>(pass) || !object.passes[pass].created)
            continue;
        PassState& entry = object.passes[pass];
        const std::string working = GetObjectWorkingPath(object, pass);
        // The state after the pass tells what was created: a file replaced by a folder has a
        // directory at its working path.
        if (KindAfter(entry.state) == kKindFile) {
            if (!File::Delete(working.c_str()))
                results.push_back(Result::Warning(Localize("{ErrorDeletingFile%s} (ConflictManager::UncreateObjects)", working.c_str())));
        } else if (!File::RemoveDirectory(working.c_str())) {
            results.push_back(Result::Warning(Localize("{ErrorDeletingFolder%s} (ConflictManager::UncreateObjects)", working.c_str())));
        }
        // Cleared even when the deletion failed, so each object is tried and reported once.
        entry.created = false;
    }
}

// Moves each object's last created version to its final name, first putting aside whatever stands
// there. Any error ends the loop and the recorded moves are undone in reverse; otherwise names are
// updated and old content is deleted. CreateAllObjects must have run before, as only entries
// marked created are moved. A repeated call after success returns true and does nothing.
bool ConflictManager::ResolveConflicts(std::vector<Result>& results)
{
    if (commit_ == CommitState::committed)
        return true;
    commit_ = CommitState::started;
    std::vector<MoveRecord> moves;
    std::vector<NameFixup> fixups;
    Result kept;
    // Children before parents: a file inside a new folder reaches its final name inside the folder's
    // working directory, which then takes it along to the folder's final name.
    for (auto each = objects_.rbegin(); each != objects_.rend() && !kept.IsError(); ++each) {
        PlannedObject& object = each->second;
        // Finds the last created version that no later pass removed. `removed` is tested before
        // `created`, so a pass that did both, a replacement, still offers its new content.
        // Versions created in passes 1 and 2 give 2; one created in 1 and removed in 2 gives none.
        int candidate = -1;
        for (size_t i = 0; i < object.passes.size(); ++i) {
            if (object.passes[i].removed)
                candidate = -1;
            if (object.passes[i].created)
                candidate = static_cast<int>(i);
        }
        if (candidate < 0)
            continue;
        const std::string src = GetObjectWorkingPath(object, candidate);
        // Only the last component changes; the folder part keeps its working name, because the
        // parent is renamed later. With key "C:/App/x.dll" and working path "C:/App.new/x.tmp",
        // the target is "C:/App.new/x.dll".
        const std::string dst = GetFolderOfPath(src) + LastComponent(*object.key);
        // Already under its final name, compared without regard to case, so there is nothing to
        // move or undo.
        if (String::EqualsI(src.c_str(), dst.c_str()))
            continue;
        // Done before anything is put aside, so a failed flush leaves the existing target where it
        // is. Folders are not flushed.
        if (KindAfter(object.passes[candidate].state) == kKindFile && !FlushToDisk(src)) {
            kept.KeepWorst(Result::Error(Localize("{ErrorWriting%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/flush)",
                                                  ToNativePath(src).c_str())));
            continue;
        }
        const std::string trash = MakeUniqueName(dst, "Trash");
        std::string trashName;
        if (File::GetKind(dst.c_str()) != Tarnvale::kFileKindNone) {
            if (!SafeMove(dst, trash)) {
                kept.KeepWorst(Result::Error(Localize("{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/3)",
                                                      ToNativePath(dst).c_str(), ToNativePath(trash).c_str())));
                continue;
            }
            // Recorded before the second move is tried, so that if that one fails the rollback
            // still brings the old content back.
            moves.push_back({dst, trash});
            trashName = LastComponent(trash);
            if (!SafeMove(src, dst)) {
                kept.KeepWorst(Result::Error(Localize("{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/2)",
                                                      ToNativePath(src).c_str(), ToNativePath(dst).c_str())));
                continue;
            }
        } else if (!SafeMove(src, dst)) {
            kept.KeepWorst(Result::Error(Localize("{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/1)",
                                                  ToNativePath(src).c_str(), ToNativePath(dst).c_str())));
            continue;
        }
        moves.push_back({src, dst});
        // Only noted here. Working paths of objects still to come are built from the names on
        // record, and after a rollback those names must match the disk again.
        fixups.push_back({&object, LastComponent(src), LastComponent(dst), trashName});
    }
    if (!kept.IsError()) {
        // Set before the deletions: from here on the uncreate functions refuse to act, and a
        // failed deletion can no longer lead to a rollback.
        commit_ = CommitState::committed;
        for (const NameFixup& fixup : fixups)
            RenameWorkingNames(fixup);
        for (int pass = 0; pass <= GetLastPass(); ++pass)
            RemoveObjects(pass, results);
        return true;
    }
    results.push_back(kept);
    // Newest first, so the final name is vacated before the old content returns to it: for a
    // replaced file, first dst back to src, then trash back to dst. A failed undo is reported and
    // the remaining ones are still tried.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move)
        if (!SafeMove(move->to, move->from))
            results.push_back(Result::Warning(Localize("{CouldntRename%sTo%s} (ConflictManager::ResolveConflicts/rollback)",
                                                       ToNativePath(move->to).c_str(), ToNativePath(move->from).c_str())));
    // Back to the starting state, so the working objects can be removed by UncreateAllObjects or
    // the commit called again.
    commit_ = CommitState::none;
    return false;
}

// Deletes what stood at each path before the pass, for states that remove or replace something.
// Contents go before their folder through the reversed walk. An entry is marked removed only on
// success, so a further call tries just those that are left.
void ConflictManager::RemoveObjects(int pass, std::vector<Result>& results)
{
    if (pass <= 0)
        return;
    for (auto each = objects_.rbegin(); each != objects_.rend(); ++each) {
        PlannedObject& object = each->second;
        if (object.passes.size() <= static_cast<size_t>(pass))
            continue;
        PassState& entry = object.passes[pass];
        if (entry.removed)
            continue;
        const char* failure = nullptr;
        switch (entry.state) {
        case ObjectState::fileWillBeRemoved:
        case ObjectState::fileWillBeReplacedByFile:
        case ObjectState::fileWillBeReplacedByFolder:
            failure = "{ErrorDeletingFile%s} (ConflictManager::RemoveObjects)";
            break;
        case ObjectState::folderWillBeRemoved:
        case ObjectState::folderWillBeReplacedByFile:
            failure = "{ErrorDeletingFolder%s} (ConflictManager::RemoveObjects)";
            break;
        default:
            continue;
        }
        // The path and kind before the pass are needed here: for a folder replaced by a file, the
        // old content is a directory although the new is a file.
        const std::string old = GetObjectPathBeforePass(pass, object);
        if (SafeDelete(old, KindBefore(entry.state)))
            entry.removed = true;
        else
            results.push_back(Result::Error(Localize(failure, old.c_str())));
    }
}

// Nets each object's passes into one outcome per path and appends it to the lists, which are not
// cleared first. Mode 1 counts every planned state as if carried out; other modes count creations
// and removals only where the entry is marked as done.
void ConflictManager::CollectChanges(int mode, ChangeList& addedFiles, ChangeList& replacedFiles, PathList& removedFiles,
                                     ChangeList& addedFolders, ChangeList& replacedFolders, PathList& removedFolders)
{
    for (const auto& [key, object] : objects_) {
        // Net change in files and folders at this path. Created then removed gives 0 with no
        // target and is listed nowhere; removed then created gives 0 with a target and is listed
        // as replaced.
        int files = 0;
        int folders = 0;
        ChangeList* target = nullptr;
        for (const PassState& entry : object.passes) {
            const int plus = entry.created || mode == 1 ? 1 : 0;
            const int minus = entry.removed || mode == 1 ? -1 : 0;
            switch (entry.state) {
            case ObjectState::fileWillBeRemoved:
                files += minus;
                target = nullptr;
                break;
            case ObjectState::fileWillBeCreated:
                files += plus;
                // The "replaced" list even for a plain creation, because the target matters only
                // when both sums end at 0, meaning an earlier pass took away what this one
                // creates.
                target = &replacedFiles;
                break;
            case ObjectState::fileWillBeReplacedByFile:
                files += minus + plus;
                target = &replacedFiles;
                break;
            case ObjectState::fileWillBeReplacedByFolder:
                files += minus;
                folders += plus;
                target = &replacedFolders;
                break;
            case ObjectState::folderWillBeRemoved:
                folders += minus;
                target = nullptr;
                break;
            case ObjectState::folderWillBeCreated:
                folders += plus;
                target = &replacedFolders;
                break;
            case ObjectState::folderWillBeReplacedByFile:
                files += plus;
                folders += minus;
                target = &replacedFiles;
                break;
            default:
                break;
            }
        }
        // Over a whole plan a path can gain or lose at most one object, so sums outside -1 to 1
        // show passes that do not fit together. A new file plus a new folder at one path, for
        // instance, gives 2. This only prints; the lists are filled all the same.
        if (mode == 1) {
            if (files < -1 || files > 1)
                Tarnvale::Debug::Print(FormatString("Unbalanced file count %d. path=%s\n", files, key.c_str()).c_str());
            if (folders < -1 || folders > 1)
                Tarnvale::Debug::Print(FormatString("Unbalanced folder count %d. path=%s\n", folders, key.c_str()).c_str());
            if (files + folders < -1 || files + folders > 1)
                Tarnvale::Debug::Print(FormatString("Unbalanced object count %d+%d. path=%s\n", files, folders, key.c_str()).c_str());
        }
        // The last pass supplies the uninstall data for every list entry of the object, so an
        // object must have at least one pass.
        const UninstallInfo* uninstall = object.passes.back().uninstall;
        if (files < 0)
            removedFiles.push_back(key);
        else if (files > 0)
            addedFiles.push_back({key, uninstall});
        // Tested apart from the files, since both can apply: a folder replaced by a file gives
        // files 1 and folders -1, so the path is listed as an added file and a removed folder.
        if (folders < 0)
            removedFolders.push_back(key);
        else if (folders > 0)
            addedFolders.push_back({key, uninstall});
        if (files == 0 && folders == 0 && target != nullptr)
            target->push_back({key, uninstall});
    }
}

// Logs the net result of the plan in mode 1, which does not look at the created and removed flags.
// Added and replaced objects share one text, and paths are written in native form.
void ConflictManager::WriteChangeLog()
{
    ChangeList addedFiles, replacedFiles, addedFolders, replacedFolders;
    PathList removedFiles, removedFolders;
    CollectChanges(1, addedFiles, replacedFiles, removedFiles, addedFolders, replacedFolders, removedFolders);
    auto logChanges = [](const ChangeList& list, const char* format) {
        for (const PlannedChange& change : list)
            LogLine(Localize(format, ToNativePath(change.path).c_str()));
    };
    auto logPaths = [](const PathList& list, const char* format) {
        for (const std::string& path : list)
            LogLine(Localize(format, ToNativePath(path).c_str()));
    };
    // Folders come before files for what was installed and after them for what was deleted,
    // matching the order in which a tree is built and taken down.
    logChanges(addedFolders, "{InstalledFolder%s}");
    logChanges(replacedFolders, "{InstalledFolder%s}");
    logChanges(addedFiles, "{InstalledFile%s}");
    logChanges(replacedFiles, "{InstalledFile%s}");
    logPaths(removedFiles, "{DeletedFile%s}");
    logPaths(removedFolders, "{DeletedFolder%s}");
}

// Prints the same mode 1 lists as WriteChangeLog to the debug output, with added and replaced
// objects told apart and paths as the plan's keys hold them. The text is gathered first and
// printed in one call.
void ConflictManager::DumpChangeList()
{
    ChangeList addedFiles, replacedFiles, addedFolders, replacedFolders;
    PathList removedFiles, removedFolders;
    CollectChanges(1, addedFiles, replacedFiles, removedFiles, addedFolders, replacedFolders, removedFolders);
    std::string text = "\n\nConflict Manager change list:\n";
    for (const PlannedChange& change : addedFolders)
        text += FormatString("Added folder   : %s \n", change.path.c_str());
    for (const PlannedChange& change : replacedFolders)
        text += FormatString("Replaced folder: %s \n", change.path.c_str());
    for (const PlannedChange& change : addedFiles)
        text += FormatString("Added file     : %s \n", change.path.c_str());
    for (const PlannedChange& change : replacedFiles)
        text += FormatString("Replaced file  : %s \n", change.path.c_str());
    for (const std::string& path : removedFiles)
        text += FormatString("Removed file   : %s \n", path.c_str());
    for (const std::string& path : removedFolders)
        text += FormatString("Removed folder : %s \n", path.c_str());
    Tarnvale::Debug::Print(text.c_str());
}
