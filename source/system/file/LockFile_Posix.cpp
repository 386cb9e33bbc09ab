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

// Opens the lock file for writing without following a link. A file of this user's gets the lock
// file's mode and group, whatever the creation mask or an earlier build left (a group this user is
// not in stays as it was).
int OpenLockFile(const std::string& host, bool ownOnly)
{
    const LockFileAccess access = AccessFor(host, ownOnly);
    const int descriptor = open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, access.mode);
    struct stat opened;
    if (descriptor < 0 || fstat(descriptor, &opened) != 0 || opened.st_uid != geteuid())
        return descriptor;
    if (access.group != static_cast<gid_t>(-1) && opened.st_gid != access.group)
        (void)fchown(descriptor, static_cast<uid_t>(-1), access.group);
    if ((opened.st_mode & 07777) != access.mode)
        fchmod(descriptor, access.mode);
    return descriptor;
}

// An exclusive lock of the whole file, owned by the open file: another open of it, in this process
// or another, is refused it; a descriptor open only for reading cannot take it.
bool LockWhole(int descriptor, bool& held)
{
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int locked;
    do
        locked = fcntl(descriptor, F_OFD_SETLK, &whole);
    while (locked != 0 && errno == EINTR);
    held = locked != 0 && (errno == EAGAIN || errno == EACCES);
    return locked == 0;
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
    // A holder that ends removes the file while it still holds the lock: a lock taken on a file that
    // is no longer at the path is taken again on the new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int descriptor = OpenLockFile(host, ownOnly);
        if (descriptor < 0)
            return errno == EACCES || errno == EPERM || errno == EROFS ? LockTaken::kDenied : LockTaken::kUnusable;
        PathLookup::Invalidate(host.c_str(), PathLookup::Entry::kPresent);
        struct stat opened;
        if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
            (ownOnly && opened.st_uid != geteuid())) {
            close(descriptor);
            return LockTaken::kUnusable;
        }
        bool held = false;
        if (!LockWhole(descriptor, held)) {
            close(descriptor);
            return held ? LockTaken::kHeldByAnother : LockTaken::kUnusable;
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
