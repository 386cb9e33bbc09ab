// CommitJournal.h - the commit's plan on disk, so that an install cut off by a process death, a crash
// or a power cut is finished or undone at the next start.
//
// One small file in the install folder names the patch the install belongs to, every working object
// of the install, every move of the commit in order and every deletion that follows it. It is written
// through a working name, flushed and then renamed over the previous one, so a reader finds either
// the old or the new journal, never a mixture. How far the moves got is read from the disk, not
// recorded: each move's source is gone exactly when it was made.
//
// The states, in the order an install passes through them:
// - prepared: working objects are being made or exist, nothing is moved; recovery deletes those of
//   the listed working objects that exist.
// - committing: recovery finishes the remaining moves when each source is still there with the size
//   it had when the commit began, else undoes the moves made; then as prepared or cleaning up.
// - cleaningUp: every move was made; recovery deletes the old content still listed.
// What the journal guarantees: against a process death at any point the tree becomes exactly the old
// or exactly the new one at the next start. After a system crash it relies on the file system keeping
// flushed files and synced folder entries; a damaged or truncated journal is refused and nothing is
// touched.
//
// The journal is a file anyone who can write the game folder can write, so the recovery trusts it
// only when this user, the folder's owner or an administrator wrote it and no other user may change
// it (File::IsWrittenByTrustedUser), and only as a record of that folder: it reads the journal of the folder it is given and no other, and
// refuses one that is a link or no file, is larger than any install writes, or names a path that does
// not lie plainly inside the folder (see JournalPaths below). It acts through the folder's handle
// (Tarnvale::HeldFolder), so a folder replaced by a link after that check is not followed.
#pragma once

#include "engine/base/Result.h"
#include "system/hash/Sha1.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The journal's name in its folder, and the working name it is written under first.
constexpr const char* kCommitJournalName = "EbhInstall.journal";
constexpr const char* kCommitJournalWorkingSuffix = ".temp";

// Whether a name relative to an install folder (with "." components, without "..") names one of the
// files an install keeps there for itself: the journal, its working name and the game lock. No patch
// and no journal may change them.
bool NamesReservedFile(std::string_view relative);
// Whether an absolute path names one of those files of the folder (compared ignoring case).
bool IsReservedPathOf(const std::string& folder, const std::string& path);

enum class JournalState : uint8_t { prepared = 1, committing = 2, cleaningUp = 3 };

struct JournalObject {
    int32_t kind = 0; // kKindFile or kKindFolder of the conflict manager
    std::string path;
};

struct JournalMove {
    static constexpr uint64_t kNoSize = UINT64_MAX;
    int32_t kind = 0;        // of the object moved
    uint64_t size = kNoSize; // a file moved into place: its size when the commit began
    std::string from;
    std::string to;
};

struct CommitJournal {
    JournalState state = JournalState::prepared;
    std::string patch;                   // the identity of the patch installed (PatchIdentityOf); empty: unknown
    std::vector<JournalObject> working;  // every working object, parents before children
    std::vector<JournalMove> moves;      // in commit order
    std::vector<JournalObject> removals; // the old content deleted after the moves, in order
};

// The byte form, little-endian:
//   magic "EBHJRNL" 0x1A; version u16 (2); state u8; 0 u8; working, move and removal counts u32;
//   length of the records u32; the records; CRC-32 of everything before it u32.
// Records: the patch identity (a byte count u16, 0 to 1023, and its bytes without NUL), then the
// objects and moves: an object is kind u8 and a path; a move is kind u8, size u64, from and to. A
// path is its byte count u16 (1 to 1023) and UTF-8 bytes without NUL, an absolute Windows path.
// Version 1 is the same without the patch identity; it is read with an unknown patch. Nothing when a
// path or the identity is too long, or the whole larger than kMaxCommitJournalSize.
constexpr size_t kMaxCommitJournalSize = 64u << 20;
std::vector<uint8_t> EncodeCommitJournal(const CommitJournal& journal);
// False for anything but one complete journal of version 1 or 2: a bad magic, version, state, count,
// length, kind, path or checksum, bytes missing or left over, or more than kMaxCommitJournalSize.
bool DecodeCommitJournal(const uint8_t* data, size_t size, CommitJournal& journal);

// The identity of the patch archive at the path, as a journal records it: the SHA-1 of its bytes in
// hex, read in pieces unless already known. Empty when the file cannot be read. Kept per path for the
// rest of the run.
std::string PatchIdentityOf(const std::string& archivePath);
// Makes the SHA-1 of the archive's whole file, taken from a read made for another purpose (the
// signature check of the archive element), its identity for the rest of the run.
void KnowPatchIdentity(const std::string& archivePath, const uint8_t digest[Tarnvale::Sha1DigestSize]);
// The identity of the patch archive this run installs (the symbol InternalArchive); empty without one.
// Without `readIfUnknown`, empty too while no read has taken it yet.
std::string InstalledPatchIdentity(bool readIfUnknown = true);

// Whether paths lie plainly inside one folder, as a journal of that folder may name them: a drive
// form ("X:\...", no "\\?\" or share form) that lies strictly below the folder once "." and ".."
// are resolved, and also as the file layer resolves both (File::LiesBelow: a folder beside it whose
// name differs only in case is not it), without a name that Windows would shorten (trailing dots or
// blanks), and no component below the folder a symbolic link or reparse point. The folder itself may
// be a link.
class JournalPaths {
public:
    explicit JournalPaths(const std::string& folder);
    bool Holds(const std::string& path);
    // Every path the journal names.
    bool HoldAll(const CommitJournal& journal);

private:
    std::string prefix_; // the folder's full form with a trailing separator; empty when it has none
    std::set<std::string> plainFolders_; // folders below it already found to be no links
};

// Drops the working objects, moves and removals that `paths` does not hold from the journal; true when
// it dropped any.
bool LeaveOutForeignPaths(JournalPaths& paths, CommitJournal& journal);

// Whether the folder itself holds a journal (or its working name): an install there was cut off and
// is not recovered yet.
bool HoldsCommitJournal(const std::string& folder);
// Whether the folder holds a journal that is sound for it (as RecoverCommit would accept it) and one
// of whose moves has the file of that name in the folder as its source or target while the move's
// other end (the working or the aside name) exists as a file that a trusted user wrote (the journal,
// too, is trusted only so: File::IsWrittenByTrustedUser).
bool HoldsJournalMoving(const std::string& folder, const std::string& name);
// The path of the journal of an install folder: in the folder.
std::string CommitJournalPathFor(const std::string& folder);
// Writes the journal through its working name, flushes it, renames it over the path and syncs the
// folder. False when any step failed; the path then holds the previous journal, if there was one.
bool WriteCommitJournal(const std::string& path, const CommitJournal& journal);
// Deletes the journal and syncs its folder.
bool RemoveCommitJournal(const std::string& path);
// Syncs the folders that hold the paths, each once; folders that no longer exist are passed over.
// False when a folder could not be synced (the others are synced all the same).
bool SyncFoldersOf(const std::vector<std::string>& paths);

// The ERROR of a journal that could not be written: it names the journal and, when the disk ran out
// of space, the disk and the journal's size. `caller` ends the message.
Result CommitJournalWriteError(const std::string& path, const CommitJournal& journal, const std::string& caller);

// What a recovery found and did: nothing; an install completed (its moves finished); one undone;
// only the deletion of old content left to do (the install had been completed); or a failure.
enum class RecoveryOutcome { nothingFound, completed, undone, cleanedUp, failed };
struct Recovery {
    RecoveryOutcome outcome = RecoveryOutcome::nothingFound;
    std::string patch; // the journal's patch identity; empty when it names none
    bool changed = false;   // it moved or deleted something
    bool filesLeft = false; // some of what it was to delete is still there, named in the journal
    std::vector<std::string> placed; // where the journal's moves put something, made or not
    size_t said = 0; // the index of the outcome's message in the recovery's results, when there is one
    // Whether what it said goes to the user, not only to the install log: unless it only found old
    // content of a completed install left to delete and none of it was there any more.
    bool Shown() const { return changed || filesLeft || outcome != RecoveryOutcome::cleanedUp; }
};

// The text naming old content that another program holds open, as a running game holds its
// executable, which can be moved aside but not deleted: closing the program lets the next start
// delete it.
std::string OldFileInUse(const std::string& path);

// Reads the folder's journal when it holds nothing but old content of a completed install still to
// be deleted (a sound journal in the cleaning-up state), so that the install that follows can carry
// those removals into its own journal. False for no journal and for any other.
bool ReadLeftOverRemovals(const std::string& folder, CommitJournal& journal);

// Finds the journal left in the folder and finishes or undoes what it describes, leaving out what it
// names of the install's own files (NamesReservedFile). Appends the outcome (a MESSAGE, WARNINGs
// naming what could not be deleted yet and stays in the journal, or an ERROR) to results; nothing
// when no journal was found. False when the journal was refused (damaged, a link, too large, naming
// a path not plainly inside the folder, or not trusted, naming its owner and who may remove it:
// nothing is touched) or the tree could not be brought
// to the old or the new state; the journal then stays.
bool RecoverCommit(const std::string& folder, std::vector<Result>& results, Recovery* recovery = nullptr);
