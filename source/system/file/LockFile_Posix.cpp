// LockFile_Posix.cpp - lock files on POSIX: an exclusive flock on the open file, checked to be the
// file that the path names once the lock is held.
#include "system/file/LockFile.h"

#include "system/file/PathLookup.h"
#include "system/file/WindowsPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

// Opens the lock file without following a link; another user's file (a lock left by another user)
// is opened for reading, which holds a lock as well.
int OpenLockFile(const std::string& host, bool ownOnly)
{
    const int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = open(host.c_str(), O_RDWR | flags, ownOnly ? 0600 : 0644);
    if (descriptor < 0 && errno == EACCES && !ownOnly)
        descriptor = open(host.c_str(), O_RDONLY | flags, 0644);
    return descriptor;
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
        int locked;
        do
            locked = flock(descriptor, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const bool held = errno == EWOULDBLOCK;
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
