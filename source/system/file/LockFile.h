// LockFile.h - a lock that one process holds on a file: taken without waiting, given up by its holder
// and, however the process ends, by the system.
//
// Only the system's lock counts, never the file's existence: a lock file that a killed holder left
// behind stops nobody. POSIX: a write lock owned by the open file (fcntl's open-file-description
// lock), which a descriptor open only for reading cannot take, on a file of mode 0600 (0660 where the
// folder's group may write the folder): whoever may not write the folder can neither hold the lock
// nor block it. The holder removes the file while it still holds it, and a lock taken on a file that
// is no longer at its path is taken again on the new one. Windows: the file opened without sharing,
// through the file interface, and granting its owner alone; the holder closes and then deletes it,
// which fails once another holder has opened it. Two holders never meet.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnvale {

// kDenied: the lock file cannot be made or opened for writing because its folder or the file may not
// be written (another user's lock file among them).
enum class LockTaken { kTaken, kHeldByAnother, kUnusable, kDenied };

// Flags of LockFile::Take.
enum LockFileFlags : uint32_t {
    // POSIX: only this user's own file stands for the lock (in a folder that others may write).
    kLockFileOwnOnly = 0x1,
};

class LockFile {
public:
    LockFile() = default;
    ~LockFile() { Release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock of the file at the full path (Windows form), made when missing. kUnusable when
    // the path cannot stand for a lock: it cannot be opened or made, it is a link or not a plain
    // file, the file has other names, or (kLockFileOwnOnly) it is another user's. Another LockFile of
    // this process on the same file counts as another holder.
    LockTaken Take(const char* path, uint32_t flags = 0);
    // Whether this object holds the lock of the file at the path (any spelling of it).
    bool Holds(const char* path) const;
    bool IsHeld() const { return handle_ != kNoHandle; }
    // Whether programs launched from now on hold the lock too, for as long as they run, after this
    // process has ended (POSIX: the descriptor is inherited). Windows: nothing; a launched program
    // keeps its own file in use there.
    void SetInheritedByLaunchedPrograms(bool inherited);
    // Removes the file and gives up the lock; nothing when none is held.
    void Release();

private:
    static constexpr intptr_t kNoHandle = -1;
    intptr_t handle_ = kNoHandle;
    std::string path_; // where the lock was taken: POSIX its host path, Windows its full form
};

} // namespace Tarnvale
