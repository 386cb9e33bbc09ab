// ConflictCommit.cpp - the plan made real: working objects made and deleted, the commit with its
// rollback, the deletion of old content, the retried moves and deletions, and the change log.
//
// The commit works out all it will do first (PlanCommit: flushes, names, what is deleted after), then,
// with a journal, puts that plan on disk (CommitJournal.h) before its first move.
//
// What the commit guarantees: against a failure of the program or of the file system during the
// moves, the tree is as before the commit except where an undo itself failed (each such move is
// reported); old content is deleted only after every move succeeded. Against a process death at any
// point, with a journal, the next start makes the tree exactly the old or exactly the new one. Against
// a system crash after the commit returned, every moved file holds its new bytes, because each working
// file was flushed before the first move, and the folders were synced before the journal went.
// Deletions that fail after the commit leave the old content under its trash name and are reported;
// they do not undo the commit, and with a journal the next start deletes them.
#include "engine/conflict/ConflictManager.h"

#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/GameLock.h"
#include "engine/text/StringUtilities.h"

#include "system/debug/Debug.h"
#include "system/file/File.h"
#include "system/thread/Thread.h"
#include "system/time/Time.h"

#include <algorithm>
#include <set>

using Tarnvale::File;
namespace String = Tarnvale::String;

namespace {

constexpr uint32_t kMaxAttempts = 50;
constexpr uint32_t kSleepStepMilliseconds = 100;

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
uint32_t g_deleteLimit = 0;

uint32_t LimitOnce(uint32_t& limit)
{
    if (limit == 0)
        limit = RetryLimitForBytes(Services().bytesWritten ? Services().bytesWritten() : 0);
    return limit;
}

// Tries the operation until it succeeds, up to 50 attempts within the limit, sleeping 100 ms longer
// before each retry; retries and the final failure are logged with the texts the callers give. When
// the first attempt fails because its object is gone, it fails at once without logging: the object is
// looked up only then, not before every operation, which spares the commit a lookup per move.
template <typename Attempt, typename Gone, typename RetryText, typename FailureText>
bool Retry(uint32_t limit, Attempt attempt, Gone gone, RetryText retryText, FailureText failureText)
{
    const uint64_t start = Tarnvale::Time::GetTickMilliseconds();
    for (uint32_t n = 1;; ++n) {
        if (attempt())
            return true;
        if (n == 1 && gone())
            return false;
        const uint64_t elapsed = Tarnvale::Time::GetTickMilliseconds() - start;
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

// Writes the working file's data through to the disk, so that its rename cannot outlive its bytes,
// and tells its size.
bool FlushToDisk(const std::string& path, uint64_t& size)
{
    Tarnvale::File* file = nullptr;
    if (!File::Open(path.c_str(), Tarnvale::kFileModeRead | Tarnvale::kFileModeWrite | Tarnvale::kFileModeShareRead |
                                      Tarnvale::kFileModeOpenExisting, &file))
        return false;
    size = File::GetInfoOfFile(file)->size;
    const bool flushed = File::Flush(file);
    return File::Close(file) && flushed;
}

// path.suffix, or path.XXXXXXXX.suffix with a random number, whichever is first neither on disk nor
// taken.
template <typename Taken> std::string UniqueName(const std::string& path, const char* suffix, Taken taken)
{
    std::string name = path + "." + suffix;
    while (taken(name) || File::GetKind(name.c_str()) != Tarnvale::kFileKindNone)
        name = path + FormatString(".%08x.", NextRandom()) + suffix;
    return name;
}

using PathSet = std::set<std::string, String::LessI>;

// Whether CreateObjects makes a working object for an entry in this state: it leaves something
// there that was not there as it stood.
bool CreatesObject(ObjectState state)
{
    return KindAfter(state) != kKindNothing && state != ObjectState::fileIsHere && state != ObjectState::folderIsHere;
}

// Whether the plan changes what lies at the path.
bool IsPlanned(const ConflictManager::ObjectMap& objects, const std::string& path)
{
    const auto found = objects.find(path);
    return found != objects.end() &&
           std::any_of(found->second.passes.begin(), found->second.passes.end(), [](const PassState& entry) {
               return entry.state != ObjectState::nothingIsHere && entry.state != ObjectState::fileIsHere &&
                      entry.state != ObjectState::folderIsHere;
           });
}

} // namespace

// Everything the commit will do, worked out before its first move.
struct CommitPlan {
    // One move; `step` is the number its failure message carries: 1 into place, 2 into place after
    // setting the old object aside, 3 setting it aside.
    struct Move {
        std::string from;
        std::string to;
        int32_t kind;
        uint64_t size;
        int step;
    };
    // The last components of an object's working, final and trash names, for its entries once moved.
    struct Fixup {
        PlannedObject* object;
        std::string workingName;
        std::string finalName;
        std::string trashName;
    };
    // Old content deleted after the moves; `entry` is null for what an earlier install left and
    // this one carries.
    struct Removal {
        PassState* entry;
        std::string path;
        int32_t kind;
    };
    std::vector<Move> moves;
    std::vector<Fixup> fixups;
    std::vector<Removal> removals;
};

namespace {

void RenameWorkingNames(const CommitPlan::Fixup& fixup)
{
    for (PassState& entry : fixup.object->passes) {
        if (!fixup.trashName.empty() && String::EqualsI(entry.workingName.c_str(), fixup.finalName.c_str()))
            entry.workingName = fixup.trashName;
        else if (String::EqualsI(entry.workingName.c_str(), fixup.workingName.c_str()))
            entry.workingName = fixup.finalName;
    }
}

// Why old content was not deleted, once the new content is in place: a WARNING, since the install
// succeeded, that says what becomes of it. Another program holds the file (a running game's file can
// be moved aside but not deleted), or a file below the folder (`held`: the files found held so far);
// the next start deletes it once the program is closed. Otherwise the next start tries again, when
// the journal keeps the path (`kept`); without one it stays where it is.
Result RemovalFailure(const CommitPlan::Removal& removal, bool kept, const std::vector<std::string>& held)
{
    Result failure = DeletionFailure(removal.path, removal.path, removal.kind, true, "ConflictManager::RemoveObjects");
    if (failure.level == ResultLevel::WARNING)
        return failure;
    const std::string folder = WithTrailingSeparator(ToNativePath(removal.path), '\\');
    const bool holdsAFileInUse = removal.kind == kKindFolder && std::any_of(held.begin(), held.end(), [&](const std::string& path) {
                                     return String::EqualsNI(path.c_str(), folder.c_str(), static_cast<uint32_t>(folder.size()));
                                 });
    const std::string next =
        !kept ? KeyOrDefault("ItStaysWhereItIs", "It stays where it is.")
        : holdsAFileInUse
            ? KeyOrDefault("AFileInItIsInUseTheNextStartDeletesIt",
                           "A file in it is in use by another program, such as the game still running; once that "
                           "program is closed, the next start deletes it.")
            : KeyOrDefault("TheNextStartTriesAgainToDeleteIt", "The next start tries again to delete it.");
    const std::string text = removal.kind == kKindFolder ? "{ErrorDeletingFolder%s}" : "{ErrorDeletingFile%s}";
    return Result::Warning(Localize((text + " " + next + " (ConflictManager::RemoveObjects)").c_str(),
                                    ToNativePath(removal.path).c_str()));
}

void AppendWarning(std::vector<Result>& results, Result result, bool optional)
{
    if (result.IsError() && optional)
        result.level = ResultLevel::WARNING;
    if (result.level >= ResultLevel::WARNING)
        results.push_back(std::move(result));
}

} // namespace

void SetCommitServices(CommitServices services)
{
    Services() = std::move(services);
}

uint32_t RetryLimitForBytes(uint64_t bytesWritten)
{
    double limit = static_cast<double>(bytesWritten) * 0.00006;
    limit = std::max(limit, 5000.0);
    limit = std::min(limit, 300000.0);
    return static_cast<uint32_t>(limit);
}

void ResetRetryLimits()
{
    g_moveLimit = 0;
    g_deleteLimit = 0;
}

bool SafeMove(const std::string& from, const std::string& to, const Tarnvale::HeldFolder* below)
{
    if (from.empty() || to.empty())
        return false;
    return Retry(
        LimitOnce(g_moveLimit),
        [&] {
            return below != nullptr ? File::MoveBelow(*below, from.c_str(), to.c_str())
                                    : File::Move(from.c_str(), to.c_str());
        },
        [&] { return !ExistsBelow(from, below); },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Error moving %s to %s.  Will retry.  (%d attempt(s) in %dms)", from.c_str(),
                                to.c_str(), n, elapsed);
        },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Failed to move %s to %s.  (%d attempt(s) in %dms)", from.c_str(), to.c_str(), n, elapsed);
        });
}

bool ExistsBelow(const std::string& path, const Tarnvale::HeldFolder* below)
{
    Tarnvale::FileInfo info;
    return below != nullptr ? File::GetInfoBelow(*below, path.c_str(), &info)
                            : File::GetKind(path.c_str()) != Tarnvale::kFileKindNone;
}

Result DeletionFailure(const std::string& path, const std::string& shown, int32_t kind, bool oldContent,
                       const char* caller)
{
    if (oldContent && File::LastFailureWasSharingViolation())
        return Result::Warning(OldFileInUse(path) + " (" + caller + ")");
    const std::string format =
        std::string(kind == kKindFolder ? "{ErrorDeletingFolder%s}" : "{ErrorDeletingFile%s}") + " (" + caller + ")";
    return Result::Error(Localize(format.c_str(), shown.c_str()));
}

bool SafeDelete(const std::string& path, int32_t kind, const Tarnvale::HeldFolder* below)
{
    if (path.empty())
        return false;
    return Retry(
        LimitOnce(g_deleteLimit),
        [&] {
            if (below != nullptr)
                return kind == kKindFolder ? File::RemoveDirectoryBelow(*below, path.c_str())
                                           : File::DeleteBelow(*below, path.c_str());
            return kind == kKindFolder ? File::RemoveDirectory(path.c_str()) : File::Delete(path.c_str());
        },
        [&] { return !ExistsBelow(path, below); },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Error deleting %s.  Will retry.  (%d attempt(s) in %dms)", path.c_str(), n, elapsed);
        },
        [&](uint32_t n, int32_t elapsed) {
            return FormatString("Failed to delete %s.  (%d attempt(s) in %dms)", path.c_str(), n, elapsed);
        });
}

std::string MakeUniqueName(const std::string& path, const char* suffix)
{
    return UniqueName(path, suffix, [](const std::string&) { return false; });
}

bool ConflictManager::CreateAllObjects(std::vector<Result>& results)
{
    journal_.clear();
    leftOver_.reset();
    const std::string folder = Services().journalFolder ? Services().journalFolder() : std::string();
    if (!folder.empty() && File::GetKind(folder.c_str()) == Tarnvale::kFileKindDirectory) {
        const Result locked = TakeGameLock(folder);
        if (locked.IsError()) {
            results.push_back(locked);
            return false;
        }
        const std::string journal = CommitJournalPathFor(folder);
        // Old content a completed install could not delete (a running game holds it) goes on into this
        // install's journal; any other unrecovered journal is kept. A plan for the journal's own names
        // cannot be carried out.
        leftOver_ = std::make_shared<CommitJournal>();
        const bool unrecovered = File::GetKind(journal.c_str()) != Tarnvale::kFileKindNone;
        if ((unrecovered && !ReadLeftOverRemovals(folder, *leftOver_)) || IsPlanned(objects_, journal) ||
            IsPlanned(objects_, journal + kCommitJournalWorkingSuffix)) {
            results.push_back(Result::Error(Localize("{CouldntCreateFile%s} {ContactTechSupport} (ConflictManager::CreateAllObjects/journal)",
                                                     ToNativePath(journal).c_str())));
            return false;
        }
        // What is gone, or what this install changes itself, is no longer the earlier install's to delete.
        auto& removals = leftOver_->removals;
        removals.erase(std::remove_if(removals.begin(), removals.end(),
                                      [&](const JournalObject& object) {
                                          return File::GetKind(object.path.c_str()) == Tarnvale::kFileKindNone ||
                                                 IsPlanned(objects_, NormalizePlannedPath(object.path, true));
                                      }),
                       removals.end());
        journal_ = journal;
        journalPaths_ = std::make_shared<JournalPaths>(folder);
    }
    // The journal names every working object before the first is made, so that none outlives a kill.
    if (!journal_.empty()) {
        const Result written = WriteJournal(JournalState::prepared, nullptr, "CreateAllObjects", true);
        if (written.IsError()) {
            results.push_back(written);
            journal_.clear();
            return false;
        }
    }
    bool created = true;
    for (int pass = 0; pass <= GetLastPass() && created; ++pass)
        created = CreateObjects(pass, results);
    return created;
}

bool ConflictManager::CreateObjects(int pass, std::vector<Result>& results)
{
    if (pass <= 0)
        return true;
    for (auto& [key, object] : objects_) {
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
        default:
            continue;
        }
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
    const size_t before = results.size();
    for (int pass = GetLastPass(); pass >= 0; --pass)
        UncreateObjects(pass, results);
    // What could not be deleted stays named in the journal, for the next start, and so does the old
    // content an earlier install left.
    if (!journal_.empty() && results.size() == before) {
        if (leftOver_ != nullptr && !leftOver_->removals.empty())
            WriteCommitJournal(journal_, *leftOver_);
        else if (!RemoveCommitJournal(journal_))
            results.push_back(Result::Warning(
                Localize("{ErrorDeletingFile%s} (ConflictManager::UncreateAllObjects)", ToNativePath(journal_).c_str())));
    }
    journal_.clear();
}

void ConflictManager::UncreateObjects(int pass, std::vector<Result>& results)
{
    if (pass <= 0 || commit_ == CommitState::committed)
        return;
    for (auto each = objects_.rbegin(); each != objects_.rend(); ++each) {
        PlannedObject& object = each->second;
        if (object.passes.size() <= static_cast<size_t>(pass) || !object.passes[pass].created)
            continue;
        PassState& entry = object.passes[pass];
        const std::string working = GetObjectWorkingPath(object, pass);
        if (KindAfter(entry.state) == kKindFile) {
            if (!File::Delete(working.c_str()))
                results.push_back(Result::Warning(Localize("{ErrorDeletingFile%s} (ConflictManager::UncreateObjects)", working.c_str())));
        } else if (!File::RemoveDirectory(working.c_str())) {
            results.push_back(Result::Warning(Localize("{ErrorDeletingFolder%s} (ConflictManager::UncreateObjects)", working.c_str())));
        }
        entry.created = false;
    }
}

bool ConflictManager::ResolveConflicts(std::vector<Result>& results)
{
    if (commit_ == CommitState::committed)
        return true;
    commit_ = CommitState::started;
    CommitPlan plan;
    Result kept = PlanCommit(plan);
    if (!kept.IsError() && !journal_.empty())
        kept = WriteJournal(JournalState::committing, &plan, "ResolveConflicts");
    size_t made = 0;
    for (; made < plan.moves.size() && !kept.IsError(); ++made) {
        const CommitPlan::Move& move = plan.moves[made];
        if (SafeMove(move.from, move.to))
            continue;
        static const char* const failures[] = {
            nullptr,
            "{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/1)",
            "{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/2)",
            "{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/3)",
        };
        // A move never replaces: what another program holds is the file moved.
        if (File::LastFailureWasSharingViolation())
            kept = Result::Error(FileInUse(ToNativePath(move.from)) + " (ConflictManager::ResolveConflicts/" +
                                 std::to_string(move.step) + ")");
        else
            kept = Result::Error(Localize(failures[move.step], ToNativePath(move.from).c_str(), ToNativePath(move.to).c_str()));
        break;
    }
    if (!kept.IsError()) {
        commit_ = CommitState::committed;
        for (const CommitPlan::Fixup& fixup : plan.fixups)
            RenameWorkingNames(fixup);
        RemoveOldContent(plan, results);
        return true;
    }
    results.push_back(kept);
    for (size_t index = made; index > 0; --index) {
        const CommitPlan::Move& move = plan.moves[index - 1];
        if (!SafeMove(move.to, move.from))
            results.push_back(Result::Warning(Localize("{CouldntRename%sTo%s} (ConflictManager::ResolveConflicts/rollback)",
                                                       ToNativePath(move.to).c_str(), ToNativePath(move.from).c_str())));
    }
    // The working objects are back under their working names; the engine deletes them next.
    if (!journal_.empty())
        WriteJournal(JournalState::prepared, nullptr, "ResolveConflicts");
    commit_ = CommitState::none;
    return false;
}

Result ConflictManager::PlanCommit(CommitPlan& plan)
{
    PathSet targets; // where the moves planned so far put something
    // Children before parents: a file inside a new folder reaches its final name inside the folder's
    // working directory, which then takes it along to the folder's final name.
    for (auto each = objects_.rbegin(); each != objects_.rend(); ++each) {
        PlannedObject& object = each->second;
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
        const std::string dst = GetFolderOfPath(src) + LastComponent(*object.key);
        if (String::EqualsI(src.c_str(), dst.c_str()))
            continue;
        const int32_t kind = KindAfter(object.passes[candidate].state);
        uint64_t size = JournalMove::kNoSize;
        if (kind == kKindFile && !FlushToDisk(src, size))
            return Result::Error(Localize("{ErrorWriting%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/flush)",
                                          ToNativePath(src).c_str()));
        std::string trashName;
        const int32_t there = File::GetKind(dst.c_str());
        if (there != Tarnvale::kFileKindNone) {
            const std::string trash = UniqueName(dst, "Trash", [&](const std::string& name) {
                return targets.count(name) != 0 || IsLeftOver(name);
            });
            plan.moves.push_back({dst, trash, there == Tarnvale::kFileKindDirectory ? kKindFolder : kKindFile,
                                  JournalMove::kNoSize, 3});
            targets.insert(trash);
            trashName = LastComponent(trash);
        }
        plan.moves.push_back({src, dst, kind, size, trashName.empty() ? 1 : 2});
        targets.insert(dst);
        plan.fixups.push_back({&object, LastComponent(src), LastComponent(dst), trashName});
    }
    // Where the old content will lie once the moves are made: the names are changed for the moment
    // and then put back.
    std::vector<std::vector<std::string>> names;
    for (const CommitPlan::Fixup& fixup : plan.fixups) {
        names.emplace_back();
        for (const PassState& entry : fixup.object->passes)
            names.back().push_back(entry.workingName);
        RenameWorkingNames(fixup);
    }
    for (int pass = 0; pass <= GetLastPass(); ++pass)
        CollectRemovals(pass, plan);
    if (leftOver_ != nullptr)
        for (const JournalObject& object : leftOver_->removals)
            plan.removals.push_back({nullptr, object.path, object.kind});
    for (size_t index = 0; index < plan.fixups.size(); ++index)
        for (size_t entry = 0; entry < names[index].size(); ++entry)
            plan.fixups[index].object->passes[entry].workingName = std::move(names[index][entry]);
    return Result::Ok();
}

void ConflictManager::RemoveOldContent(CommitPlan& plan, std::vector<Result>& results)
{
    // With a journal the old content that cannot be deleted now is deleted at the next start. Only
    // the moves' folders must be on disk before the journal says they are done.
    bool journaled = !journal_.empty();
    if (journaled) {
        // The folders that took the moves, also those now under their final names.
        std::vector<std::string> targets;
        for (const CommitPlan::Move& move : plan.moves)
            targets.push_back(move.to);
        for (const CommitPlan::Fixup& fixup : plan.fixups)
            targets.push_back(*fixup.object->key);
        // Moves that a crash could still lose must not outlive the old content they replaced.
        Result written = SyncFoldersOf(targets)
                             ? WriteJournal(JournalState::cleaningUp, &plan, "RemoveObjects")
                             : Result::Error(Localize("{ErrorWriting%s} {ContactTechSupport} (ConflictManager::RemoveObjects/sync)",
                                                      ToNativePath(journal_).c_str()));
        if (written.IsError()) {
            // The committing journal stays, and the next start deletes the old content. The install
            // succeeded all the same: the new content is in place.
            written.level = ResultLevel::WARNING;
            written.message +=
                " " + Localize(plan.removals.empty()
                                   ? KeyOrDefault("TheNextStartCompletesTheInstall",
                                                  "The new files are in place; the next start completes the install.")
                                         .c_str()
                                   : KeyOrDefault("OldFilesStayUntilTheNextStart",
                                                  "The replaced files stay until the next start completes the install.")
                                         .c_str());
            results.push_back(std::move(written));
            journal_.clear();
            return;
        }
    }
    CommitJournal left;
    left.state = JournalState::cleaningUp;
    left.patch = InstalledPatchIdentity();
    std::vector<std::string> deleted;
    std::vector<std::string> held;
    for (const CommitPlan::Removal& removal : plan.removals) {
        const bool carried = removal.entry == nullptr;
        if ((carried && File::GetKind(removal.path.c_str()) == Tarnvale::kFileKindNone) ||
            SafeDelete(removal.path, removal.kind)) {
            if (!carried)
                removal.entry->removed = true;
            deleted.push_back(removal.path);
            continue;
        }
        if (File::LastFailureWasSharingViolation())
            held.push_back(ToNativePath(removal.path));
        results.push_back(RemovalFailure(removal, journaled && journalPaths_->Holds(removal.path), held));
        left.removals.push_back({removal.kind, removal.path});
    }
    if (!journaled)
        return;
    SyncFoldersOf(deleted);
    LeaveOutForeignPaths(*journalPaths_, left);
    if (left.removals.empty()) {
        // A journal left behind is harmless (the next start finds nothing left to do and deletes
        // it), but until then the game holds a file the install did not mean to leave.
        if (!RemoveCommitJournal(journal_))
            results.push_back(Result::Warning(Localize(
                ("{ErrorDeletingFile%s} " + KeyOrDefault("TheNextStartTriesAgainToDeleteIt", "The next start tries again to delete it.") +
                 " (ConflictManager::RemoveObjects)")
                    .c_str(),
                ToNativePath(journal_).c_str())));
    } else
        WriteCommitJournal(journal_, left);
    journal_.clear();
}

void ConflictManager::RemoveObjects(int pass, std::vector<Result>& results)
{
    CommitPlan plan;
    CollectRemovals(pass, plan);
    for (const CommitPlan::Removal& removal : plan.removals) {
        if (SafeDelete(removal.path, removal.kind))
            removal.entry->removed = true;
        else
            results.push_back(RemovalFailure(removal, false, {}));
    }
}

void ConflictManager::CollectRemovals(int pass, CommitPlan& plan)
{
    if (pass <= 0)
        return;
    // The install's own files in the journal's folder stay, its game lock above all.
    const std::string folder = Services().journalFolder ? Services().journalFolder() : std::string();
    for (auto each = objects_.rbegin(); each != objects_.rend(); ++each) {
        PlannedObject& object = each->second;
        if (object.passes.size() <= static_cast<size_t>(pass))
            continue;
        PassState& entry = object.passes[pass];
        if (entry.removed)
            continue;
        switch (entry.state) {
        case ObjectState::fileWillBeRemoved:
        case ObjectState::fileWillBeReplacedByFile:
        case ObjectState::fileWillBeReplacedByFolder:
        case ObjectState::folderWillBeRemoved:
        case ObjectState::folderWillBeReplacedByFile:
            break;
        default:
            continue;
        }
        const std::string path = GetObjectPathBeforePass(pass, object);
        if (!folder.empty() && IsReservedPathOf(folder, path))
            continue;
        // The old content's kind names the failure: a file, or a folder.
        plan.removals.push_back({&entry, path, KindBefore(entry.state)});
    }
}

Result ConflictManager::WriteJournal(JournalState state, const CommitPlan* plan, const char* caller, bool planned) const
{
    CommitJournal journal;
    journal.state = state;
    // The signature check reads the patch archive later, on the install's thread, and takes its
    // identity from that read: a journal of the plan alone names the patch only once it is known (its
    // recovery undoes the install, whatever patch it names).
    journal.patch = InstalledPatchIdentity(state != JournalState::prepared);
    // What an earlier install left is deleted by a recovery whatever it finds: as a working object when
    // it undoes this install, as old content when it completes it. Deleted last, children first.
    if (state != JournalState::cleaningUp && leftOver_ != nullptr)
        journal.working.assign(leftOver_->removals.rbegin(), leftOver_->removals.rend());
    if (state != JournalState::cleaningUp)
        for (const auto& [key, object] : objects_)
            for (size_t pass = 1; pass < object.passes.size(); ++pass)
                if (planned ? CreatesObject(object.passes[pass].state) : object.passes[pass].created)
                    journal.working.push_back({KindAfter(object.passes[pass].state),
                                               GetObjectWorkingPath(object, static_cast<int>(pass))});
    if (plan != nullptr && state == JournalState::committing)
        for (const CommitPlan::Move& move : plan->moves)
            journal.moves.push_back({move.kind, move.size, move.from, move.to});
    if (plan != nullptr && state != JournalState::prepared)
        for (const CommitPlan::Removal& removal : plan->removals)
            journal.removals.push_back({removal.kind, removal.path});
    if (LeaveOutForeignPaths(*journalPaths_, journal) && planned)
        LogLine(FormatString("The install changes files outside %s or through a link in it; the journal leaves them "
                             "out, so a commit cut off there is not finished or undone for them at the next start.",
                             ToNativePath(GetFolderOfPath(journal_)).c_str()));
    if (WriteCommitJournal(journal_, journal))
        return Result::Ok();
    return CommitJournalWriteError(journal_, journal, FormatString("ConflictManager::%s/journal", caller));
}

bool ConflictManager::IsLeftOver(const std::string& path) const
{
    return leftOver_ != nullptr && std::any_of(leftOver_->removals.begin(), leftOver_->removals.end(), [&](const JournalObject& object) {
               return String::EqualsI(object.path.c_str(), path.c_str());
           });
}

bool ConflictManager::RecoverInterruptedCommit(std::string_view folder, std::vector<Result>& results, Recovery* recovery)
{
    if (recovery != nullptr)
        *recovery = Recovery();
    if (!journal_.empty())
        return true;
    // The journal of another installer's live run is not this one's to finish or undo.
    const Result locked = TakeGameLock(std::string(folder));
    if (locked.IsError()) {
        results.push_back(locked);
        return false;
    }
    return RecoverCommit(std::string(folder), results, recovery);
}

void ConflictManager::CollectChanges(int mode, ChangeList& addedFiles, ChangeList& replacedFiles, PathList& removedFiles,
                                     ChangeList& addedFolders, ChangeList& replacedFolders, PathList& removedFolders)
{
    for (const auto& [key, object] : objects_) {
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
        if (mode == 1) {
            if (files < -1 || files > 1)
                Tarnvale::Debug::Print(FormatString("Unbalanced file count %d. path=%s\n", files, key.c_str()).c_str());
            if (folders < -1 || folders > 1)
                Tarnvale::Debug::Print(FormatString("Unbalanced folder count %d. path=%s\n", folders, key.c_str()).c_str());
            if (files + folders < -1 || files + folders > 1)
                Tarnvale::Debug::Print(FormatString("Unbalanced object count %d+%d. path=%s\n", files, folders, key.c_str()).c_str());
        }
        const UninstallInfo* uninstall = object.passes.back().uninstall;
        if (files < 0)
            removedFiles.push_back(key);
        else if (files > 0)
            addedFiles.push_back({key, uninstall});
        if (folders < 0)
            removedFolders.push_back(key);
        else if (folders > 0)
            addedFolders.push_back({key, uninstall});
        if (files == 0 && folders == 0 && target != nullptr)
            target->push_back({key, uninstall});
    }
}

void ConflictManager::WriteChangeLog()
{
    ChangeList addedFiles, replacedFiles, addedFolders, replacedFolders;
    PathList removedFiles, removedFolders, planned;
    CollectChanges(1, addedFiles, replacedFiles, planned, addedFolders, replacedFolders, planned);
    // "Deleted" only what was: a deletion that failed after the commit is named as such in the log.
    ChangeList ignored;
    CollectChanges(0, ignored, ignored, removedFiles, ignored, ignored, removedFolders);
    auto logChanges = [](const ChangeList& list, const char* format) {
        for (const PlannedChange& change : list)
            LogLine(Localize(format, ToNativePath(change.path).c_str()));
    };
    auto logPaths = [](const PathList& list, const char* format) {
        for (const std::string& path : list)
            LogLine(Localize(format, ToNativePath(path).c_str()));
    };
    logChanges(addedFolders, "{InstalledFolder%s}");
    logChanges(replacedFolders, "{InstalledFolder%s}");
    logChanges(addedFiles, "{InstalledFile%s}");
    logChanges(replacedFiles, "{InstalledFile%s}");
    logPaths(removedFiles, "{DeletedFile%s}");
    logPaths(removedFolders, "{DeletedFolder%s}");
}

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
