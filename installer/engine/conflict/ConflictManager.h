// ConflictManager.h - the one planner of every file and folder change of an install: what each path
// holds after each pass, the working names where new content is written, and the commit that moves
// the final content into place or rolls every move back.
//
// Pass 0 is the disk as found; pass n is the install script's n-th pass. Operations of pass n read a
// path at GetPathBeforePass(n, path) and write it at GetWorkingPath(n, path). Paths are absolute
// Windows-form paths; spellings of one path (letter case, "/" or "\", repeated separators, "." and
// "..") are one object. Only the engine's threads use the manager, one at a time: there is no lock.
#pragma once

#include "engine/base/Result.h"
#include "engine/base/UninstallInfo.h"
#include "engine/conflict/ConflictResolution.h"

#include "system/module/Using.h"
#include "system/string/String.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnvale {
class HeldFolder;
}

// What a path holds before and after a pass.
enum class ObjectState : int32_t {
    nothingIsHere = 0,
    fileWillBeRemoved = 1,
    fileWillBeCreated = 2,
    fileWillBeReplacedByFile = 3,
    fileWillBeReplacedByFolder = 4,
    fileIsHere = 5,
    folderWillBeRemoved = 6,
    folderWillBeCreated = 7,
    folderWillBeReplacedByFile = 8,
    folderIsHere = 9,
};

// Kinds of GetKindBefore and GetKindAfter.
enum ObjectKind : int32_t { kKindNothing = 0, kKindFile = 1, kKindFolder = 2 };

int32_t KindBefore(ObjectState state);
int32_t KindAfter(ObjectState state);
const char* StateName(ObjectState state);

struct PassState {
    ObjectState state = ObjectState::nothingIsHere;
    const UninstallInfo* uninstall = nullptr; // the operation's (it outlives the install) or the default
    bool created = false; // the working file or folder of this entry exists
    bool removed = false; // the old content of this entry was deleted after the commit
    std::string workingName; // the last path component under which this entry's content lies
};

struct PlannedObject {
    const std::string* key = nullptr;  // the object's path: its key in the map
    PlannedObject* parent = nullptr;   // the containing folder; null for a root
    bool readOnly = false;             // the attribute on disk when the object was inserted
    bool optional = true;              // cleared by every non-optional request on it or below it
    std::vector<PassState> passes;     // entry i describes pass i; entry 0 always exists
};

// A net change of the install, for the change log and the uninstall description.
struct PlannedChange {
    std::string path;
    const UninstallInfo* uninstall;
};
using ChangeList = std::vector<PlannedChange>;
using PathList = std::vector<std::string>;

// The uninstall setting of entries that describe what the install did not make, and the resolution
// of folder removals (also passed by the uninstall-file and finish operations).
extern const UninstallInfo DefaultUninstallInfo;
extern const ConflictResolution ReplaceResolution;

// The services of the rest of the engine that the commit uses: the bytes the install has written so
// far (they set the retry limits), the HTML install log (retries, failures and the change log), the
// sleep between retries (tests drive it with the tick counter) and the install folder, where the
// commit journal lies (CommitJournal.h). Empty ones mean no bytes, no log, Thread::Sleep and no
// journal.
struct CommitServices {
    std::function<uint64_t()> bytesWritten;
    std::function<void(const std::string& line)> log;
    std::function<void(uint32_t milliseconds)> sleep;
    std::function<std::string()> journalFolder;
};
void SetCommitServices(CommitServices services);

// The retry limit of moves and deletions for the bytes written: bytes x 0.00006 ms, at least 5 s and
// at most 300 s, in whole milliseconds.
uint32_t RetryLimitForBytes(uint64_t bytesWritten);
// Each limit is computed on its operation's first call and kept; tests start again with this.
void ResetRetryLimits();

// Moves from to to (never replacing), retrying a refused move up to 50 times with sleeps of 100 ms,
// 200 ms, ... within the limit; every retry and a final failure are logged. False at once, without
// logging, for an empty argument or when nothing exists at from.
// With `below`, the move acts through that folder's handle (File::MoveBelow), as recovery does.
bool SafeMove(const std::string& from, const std::string& to, const Tarnvale::HeldFolder* below = nullptr);
// Deletes a file (kind 1: File::Delete, which removes a link itself) or an empty folder (kind 2) with
// the same retries under its own limit.
bool SafeDelete(const std::string& path, int32_t kind, const Tarnvale::HeldFolder* below = nullptr);
// Whether anything is at the path, asked through the held folder when there is one: below it a path
// reached only through a link counts as absent.
bool ExistsBelow(const std::string& path, const Tarnvale::HeldFolder* below);
// The failure of deleting the path just tried, from `caller`: another program holds the file (old
// content of a running game, which the next start deletes once it is closed) when `oldContent` and the
// host said so, else the error of deleting a file or folder of the kind, naming the path as `shown`.
Result DeletionFailure(const std::string& path, const std::string& shown, int32_t kind, bool oldContent,
                       const char* caller);
// path.suffix, or path.XXXXXXXX.suffix with a random number while that exists.
std::string MakeUniqueName(const std::string& path, const char* suffix);

struct CommitJournal;
struct CommitPlan;
class JournalPaths;
enum class JournalState : uint8_t;
struct Recovery;

class ConflictManager {
public:
    // The program's one manager.
    static ConflictManager& Get();

    ConflictManager();
    ConflictManager(const ConflictManager&) = delete;
    ConflictManager& operator=(const ConflictManager&) = delete;

    // --- registration (the ConflictCheck phase) ---
    // A file will be written at the path in this pass.
    Result AddFile(int pass, std::string_view path, const UninstallInfo* uninstall,
                   const ConflictResolution* resolution, bool optional);
    // AddFile; with optional an ERROR is lowered to a WARNING with the same text.
    Result AddFileOptional(int pass, std::string_view path, const UninstallInfo* uninstall,
                           const ConflictResolution* resolution, bool optional);
    // A folder will exist at the path after this pass.
    Result AddFolder(int pass, std::string_view path, const UninstallInfo* uninstall,
                     const ConflictResolution* resolution, bool optional);
    Result AddFolderOptional(int pass, std::string_view path, const UninstallInfo* uninstall,
                             const ConflictResolution* resolution, bool optional);
    Result DeleteFile(int pass, std::string_view path);
    // The folder and everything in it are removed in this pass. Links inside are removed, never entered.
    Result DeleteFolder(int pass, std::string_view path);
    // Whether nothing will remain below the folder after this pass.
    Result IsFolderEmpty(int pass, std::string_view path, bool& empty);

    // Withdraws the new content planned for the file at this pass: its operation did not write it (or
    // failed inside a nonfatal section), so it must not replace what is there. The working file is
    // deleted and the path keeps the content it had before the pass; later passes then build on that.
    // SUCCESS when nothing new was planned for the file at the pass. Call it before the commit.
    Result WithdrawWorkingFile(int pass, std::string_view path);

    // --- queries (every later phase; a negative pass reads as pass 0) ---
    int32_t GetKindBefore(int pass, std::string_view path);
    int32_t GetKindAfter(int pass, std::string_view path);
    bool HasCreatedFileAtPass(int pass, std::string_view path);
    bool IsChangedAfterPass(int pass, std::string_view path);
    // Where an operation of the pass writes the path's new content.
    std::string GetWorkingPath(int pass, std::string_view path);
    // Where the path's content is read at the start of the pass: the path itself for pass 0.
    std::string GetPathBeforePass(int pass, std::string_view path);
    int GetLastPass() const;
    // Empties the plan (engine start).
    void Reset();

    // --- working objects and commit ---
    // Makes the working files (empty) and folders of every pass; stops at the first ERROR. With a
    // journal folder the journal names every one of them before the first is made, so that none
    // outlives a kill (an unrecovered journal there is an ERROR, as is one that cannot be written,
    // except one left with only old content of a completed install to delete: its removals go on
    // into this install's journal), and the folder's game lock is held first (another installer's is
    // an ERROR).
    // An install keeps no journal when the folder does not exist yet. The journal leaves out what a
    // journal of the folder may not name (JournalPaths, CommitJournal.h), since the next start would
    // refuse it: paths outside the folder or through a link below it are committed as without a
    // journal, and the install log says so.
    bool CreateAllObjects(std::vector<Result>& results);
    // The commit: moves every object's final content into place, setting aside what was there under
    // a "Trash" name, and then deletes the old content. Each working file is flushed to disk before
    // the first move, so after a system crash that follows the commit a file holds its old or its new
    // bytes, never an empty one. A failed move rolls every move back (each failed undo a WARNING) and
    // answers false; the old content is deleted only after every move succeeded. With a journal every
    // move and deletion is on disk before the first move, so that a commit cut off at any point is
    // finished or undone at the next start; old content that cannot be deleted then stays in the
    // journal for the next start and is named: a WARNING when another program holds it, else an
    // ERROR, as is a journal that could not be written after the moves (the old content then stays
    // all).
    bool ResolveConflicts(std::vector<Result>& results);
    // Deletes the working objects of an install that did not complete, and then the journal. After a
    // successful commit the working paths are the installed files, so it then does nothing.
    void UncreateAllObjects(std::vector<Result>& results);
    // Finishes or undoes an install whose commit journal lies in the folder (RecoverCommit,
    // CommitJournal.h): the engine's start, tools and tests call it before anything looks at the
    // folder. Does nothing while this manager's own install holds a journal. The folder's game lock
    // (GameLock.h) is taken first: held by another installer, an ERROR is appended, nothing is touched
    // and the answer is false. `recovery` (when given) tells what was found and done, and which patch
    // the journal belonged to.
    bool RecoverInterruptedCommit(std::string_view folder, std::vector<Result>& results, Recovery* recovery = nullptr);
    // True from the start of the commit (the engine ignores a cancel from then on), and once it
    // succeeded, until Reset.
    bool IsCommitStarted() const { return commit_ != CommitState::none; }
    bool IsCommitted() const { return commit_ == CommitState::committed; }

    // The net changes in key order (mode 1: as planned; other modes: only what was done on disk).
    void CollectChanges(int mode, ChangeList& addedFiles, ChangeList& replacedFiles, PathList& removedFiles,
                        ChangeList& addedFolders, ChangeList& replacedFolders, PathList& removedFolders);
    // The changes as planned (the deletions as done), one line each in the HTML install log.
    void WriteChangeLog();

    // Diagnostics through Debug::Print.
    void DumpKnownObjects();
    void DumpChangeList();

    // The per-pass steps of the operations above.
    bool CreateObjects(int pass, std::vector<Result>& results);
    void UncreateObjects(int pass, std::vector<Result>& results);
    void RemoveObjects(int pass, std::vector<Result>& results);

    // The whole map, in key order (tests and diagnostics).
    using ObjectMap = std::map<std::string, PlannedObject, Tarnvale::String::LessI>;
    const ObjectMap& Objects() const { return objects_; }

private:
    enum class CommitState { none, started, committed };

    PlannedObject& FindObject(int pass, const std::string& path);
    ObjectMap::iterator InsertObject(const std::string& path);
    void ExtendPasses(int pass, PlannedObject& object);
    std::string GetObjectWorkingPath(const PlannedObject& object, int pass) const;
    std::string GetObjectPathBeforePass(int pass, const PlannedObject& object) const;
    void MakeTempName(int pass, PlannedObject& object);
    std::string FreshWorkingName(const PlannedObject& object, size_t entry) const;
    bool IsWorkingNameTaken(const PlannedObject& object, size_t entry, const std::string& candidate) const;
    void ReclaimWorkingName(const PlannedObject& object);
    PlannedObject* FindSibling(const PlannedObject& object, const std::string& name);
    const PlannedObject* FindSibling(const PlannedObject& object, const std::string& name) const;
    // The objects strictly below a folder, in key order.
    template <typename Visit> bool ForEachBelow(const std::string& folder, Visit visit);

    Result CreateFoldersForPath(int pass, const std::string& folder, const UninstallInfo* uninstall);
    // The commit's steps (ConflictCommit.cpp).
    Result PlanCommit(CommitPlan& plan);
    void CollectRemovals(int pass, CommitPlan& plan);
    void RemoveOldContent(CommitPlan& plan, std::vector<Result>& results);
    // Writes this install's journal: the working objects made so far, or with `planned` every one the
    // plan will make; the ERROR names the journal and, when it was so, the full disk.
    Result WriteJournal(JournalState state, const CommitPlan* plan, const char* caller, bool planned = false) const;
    // Whether the path is old content an earlier install left, which this one carries.
    bool IsLeftOver(const std::string& path) const;

    Result ResolveConflictsAgainstFolderContents(int pass, const std::string& path,
                                                 const ConflictResolution& resolution, bool reportExisting);
    Result FindObjectsRecursive(int pass, const std::string& path, int depth);
    void ResetToListedFile(PlannedObject& object);

    ObjectMap objects_;
    size_t maxEntries_ = 0;
    CommitState commit_ = CommitState::none;
    std::string journal_; // this install's journal; empty when it keeps none
    std::shared_ptr<JournalPaths> journalPaths_; // what the journal may name
    // The old content that a completed install left in the folder (a running game held it): this
    // install's journal carries it, and its commit deletes it with its own old content.
    std::shared_ptr<CommitJournal> leftOver_;
    Tarnvale::Using::ScopedUse use_;
};

// The checks and normal forms shared by the requests: a path whose root length (with "\" appended)
// is 0 is refused; the normal form has "\" separators, no repeated separators, no "." or ".."
// components and, with stripTrailing, no trailing separators.
Result IsAbsolutePath(const std::string& path);
std::string NormalizePlannedPath(std::string_view path, bool stripTrailing);
