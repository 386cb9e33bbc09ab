// LockFile_Posix.cpp - lock files on POSIX: a write lock of the open file (an open-file-description
// lock, which needs a descriptor open for writing), checked to be the file that the path names once
// the lock is held.
#include "system/file/LockFile.h"

#include "system/file/PathLookup.h"
#include "system/file/WindowsPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarnvale {

namespace {

bool HostOf(const char* path, std::string& host)
{
    char full[PathLookup::kHostPathCapacity];
    char resolved[PathLookup::kHostPathCapacity];
    if (path == nullptr || !WindowsPath::MakeFull(path, nullptr, full, sizeof full) ||
        !PathLookup::Resolve(full, resolved))
        return false;
    host = resolved;
    return true;
}

// The owner and mode a lock file should have: only those who may write its folder may open it for
// writing, which the lock needs. Its owner alone, or the folder's group too where that group may write
// the folder.
struct LockFileAccess {
    mode_t mode = 0600;
    gid_t group = static_cast<gid_t>(-1);
};

LockFileAccess AccessFor(const std::string& host, bool ownOnly)
{
    LockFileAccess access;
    struct stat folder;
    const size_t slash = host.rfind('/');
    if (!ownOnly && slash != std::string::npos && stat(host.substr(0, slash + 1).c_str(), &folder) == 0 &&
        (folder.st_mode & S_IWGRP) != 0) {
        access.mode = 0660;
        access.group = folder.st_gid;
    }
    return access;
}

// What a write lock of the whole file met.
enum class Locking { taken, heldByWriter, heldByReader, failed };

// An exclusive lock of the whole file, owned by the open file: another open of it, in this process
// or another, is refused it; a descriptor open only for reading cannot take it. A lock it meets is
// told apart: a read lock is no installer's (they take write locks alone) but a reader's.
Locking LockWhole(int descriptor)
{
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int locked;
    do
        locked = fcntl(descriptor, F_OFD_SETLK, &whole);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return Locking::taken;
    if (errno != EAGAIN && errno != EACCES)
        return Locking::failed;
    struct flock met = {};
    met.l_type = F_WRLCK;
    met.l_whence = SEEK_SET;
    return fcntl(descriptor, F_OFD_GETLK, &met) == 0 && met.l_type == F_RDLCK ? Locking::heldByReader
                                                                               : Locking::heldByWriter;
}

// Whether an opened lock file is one that only those who may write its folder ever opened: this
// user's own file with the lock file's mode and group, made so from the start (this build never
// changes the mode of a file that may already be open elsewhere).
bool Fits(const struct stat& opened, const LockFileAccess& access)
{
    return S_ISREG(opened.st_mode) && opened.st_nlink == 1 && opened.st_uid == geteuid() &&
           (opened.st_mode & 07777) == access.mode && (access.mode == 0600 || opened.st_gid == access.group);
}

// Makes a new file at the host path for the lock, failing when one is there, and locks it before
// anyone else can: made with mode 0600, then given the folder's group and the lock file's mode
// (0600 stays when the group cannot be given). -1 when it cannot be made (errno says why) or
// another open took its lock first (`held`).
int MakeLockFile(const std::string& host, const LockFileAccess& access, bool& held)
{
    held = false;
    const int descriptor = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return -1;
    PathLookup::Invalidate(host.c_str(), PathLookup::Entry::kPresent);
    const Locking locking = LockWhole(descriptor);
    struct stat made;
    if (locking != Locking::taken || fstat(descriptor, &made) != 0) {
        held = locking == Locking::heldByWriter;
        close(descriptor);
        errno = EAGAIN;
        return -1;
    }
    const bool grouped = access.group == static_cast<gid_t>(-1) || made.st_gid == access.group ||
                         fchown(descriptor, static_cast<uid_t>(-1), access.group) == 0;
    if (grouped && access.mode != 0600)
        fchmod(descriptor, access.mode);
    return descriptor;
}

constexpr const char* kReplacementSuffix = ".replacing";

// What a replacement of an unfit lock file came to: the new file's descriptor, locked, now at the
// lock's path; or none, because another installer replaces it or holds the lock (held), the file at
// the path changed meanwhile (try again), or it cannot be done.
struct Replacement {
    int descriptor = -1;
    bool held = false;
    bool again = false;
};

// Replaces the lock file at the host path, which another user may have opened before it fitted (an
// earlier build's 0644 file, another user's), by a new file made under a working name and renamed
// over it, so that no descriptor opened before can hold the lock. The working name is held by its
// maker's lock: only one run replaces at a time, and only while the path still names the unfit file.
Replacement Replace(const std::string& host, const struct stat& unfit, const LockFileAccess& access)
{
    Replacement result;
    const std::string working = host + kReplacementSuffix;
    const int made = MakeLockFile(working, access, result.held);
    if (made < 0) {
        if (errno != EEXIST)
            return result;
        // A working file of another run: it replaces the lock file while it holds this one; one that no
        // run holds (a run killed while replacing) goes, and the replacement starts again.
        const int left = open(working.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        const Locking locking = left >= 0 ? LockWhole(left) : Locking::failed;
        result.held = locking == Locking::heldByWriter;
        if (left >= 0 && locking != Locking::heldByWriter && locking != Locking::failed && unlink(working.c_str()) == 0) {
            PathLookup::Invalidate(working.c_str(), PathLookup::Entry::kGone);
            result.again = true;
        } else if (left < 0 && errno == ENOENT) {
            result.again = true;
        }
        if (left >= 0)
            close(left);
        return result;
    }
    struct stat named;
    const bool unchanged = lstat(host.c_str(), &named) == 0 && named.st_dev == unfit.st_dev && named.st_ino == unfit.st_ino;
    if (unchanged && rename(working.c_str(), host.c_str()) == 0) {
        PathLookup::InvalidateMove(working.c_str(), host.c_str(), PathLookup::Entry::kPresent);
        result.descriptor = made;
        return result;
    }
    unlink(working.c_str());
    PathLookup::Invalidate(working.c_str(), PathLookup::Entry::kGone);
    close(made);
    result.again = !unchanged;
    return result;
}

} // namespace

LockTaken LockFile::Take(const char* path, uint32_t flags)
{
    if (IsHeld())
        return Holds(path) ? LockTaken::kTaken : LockTaken::kUnusable;
    std::string host;
    if (!HostOf(path, host))
        return LockTaken::kUnusable;
    const bool ownOnly = (flags & kLockFileOwnOnly) != 0;
    const LockFileAccess access = AccessFor(host, ownOnly);
    const auto failure = [] {
        return errno == EACCES || errno == EPERM || errno == EROFS ? LockTaken::kDenied : LockTaken::kUnusable;
    };
    // A holder that ends removes the file while it still holds the lock: a lock taken on a file that
    // is no longer at the path is taken again on the new one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Opened without following a link; made new when missing.
        int descriptor = open(host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        bool held = false;
        if (descriptor < 0 && errno == ENOENT) {
            descriptor = MakeLockFile(host, access, held);
            if (descriptor < 0 && (held || errno != EEXIST))
                return held ? LockTaken::kHeldByAnother : failure();
            if (descriptor < 0)
                continue;
        } else if (descriptor < 0) {
            return failure();
        }
        PathLookup::Invalidate(host.c_str(), PathLookup::Entry::kPresent);
        struct stat opened;
        if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
            (ownOnly && opened.st_uid != geteuid())) {
            close(descriptor);
            return LockTaken::kUnusable;
        }
        const Locking locking = LockWhole(descriptor);
        if (locking == Locking::failed || locking == Locking::heldByWriter) {
            close(descriptor);
            return locking == Locking::failed ? LockTaken::kUnusable : LockTaken::kHeldByAnother;
        }
        // A file that another user may have opened (an earlier build's 0644 file, another user's), or
        // one a reader's lock blocks, is replaced by a new one; the old one stays locked meanwhile when
        // its lock could be taken.
        if (locking == Locking::heldByReader || !Fits(opened, access)) {
            const Replacement replacement = Replace(host, opened, access);
            close(descriptor);
            if (replacement.descriptor < 0 && replacement.again)
                continue;
            if (replacement.descriptor < 0)
                return replacement.held ? LockTaken::kHeldByAnother : failure();
            descriptor = replacement.descriptor;
            if (fstat(descriptor, &opened) != 0) {
                close(descriptor);
                return LockTaken::kUnusable;
            }
        }
        struct stat named;
        if (lstat(host.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            handle_ = descriptor;
            path_ = host;
            return LockTaken::kTaken;
        }
        close(descriptor);
    }
    return LockTaken::kUnusable;
}

bool LockFile::Holds(const char* path) const
{
    std::string host;
    struct stat held;
    struct stat named;
    return IsHeld() && HostOf(path, host) && fstat(static_cast<int>(handle_), &held) == 0 &&
           lstat(host.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void LockFile::SetInheritedByLaunchedPrograms(bool inherited)
{
    if (IsHeld())
        fcntl(static_cast<int>(handle_), F_SETFD, inherited ? 0 : FD_CLOEXEC);
}

void LockFile::Release()
{
    if (!IsHeld())
        return;
    unlink(path_.c_str());
    PathLookup::Invalidate(path_.c_str(), PathLookup::Entry::kGone);
    close(static_cast<int>(handle_));
    handle_ = kNoHandle;
    path_.clear();
}

} // namespace Tarnvale
