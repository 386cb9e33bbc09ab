// The file stack that does the real work on POSIX hosts, with the behaviour, error codes and error
// records of the Windows stack, so that every layer above sees the same on both.
//
// Paths arrive in Windows form. Each is completed against the stack's own working directory (kept in
// Windows form; the host's working folder is only read once, to start it), mapped to a host path through
// the drive table, and resolved ignoring case (PathLookup). Decisions where the host differs:
// - Share modes are advisory locks (flock): an open that shares neither reading nor writing holds the
//   file exclusively, any other open holds it shared, so a second holder of an exclusive file is
//   refused as on Windows. The lock belongs to the open, so two opens in one process conflict too.
//   Programs that take no locks are not kept out.
//   No open shares deleting (the Windows stack never asks it to), so a file that any open holds is
//   neither moved, moved over nor deleted: the host would let each happen under the holder.
// - Read-only is the owner's write permission. As on Windows, a read-only file cannot be opened for
//   writing or deleted until its attribute is cleared, even by a privileged user.
// - Of the attributes only read-only, directory and normal exist here; hidden, system, archive and
//   temporary are neither reported nor stored. The creation time is the birth time where the file
//   system records one, else the last-write time.
// - Enumeration is sorted by byte order, so every listing is the same on every file system.
// - Symbolic links are never followed when entries are listed, deleted or have attributes set: a link
//   is an entry of its own, so removing a tree never reaches outside it.
#include "system/error/ErrorState.h"
#include "system/file/DriveMap.h"
#include "system/file/FileStack_Platform.h"
#include "system/file/FileStacks.h"
#include "system/file/PathLookup.h"
#include "system/file/WindowsPath.h"
#include "system/time/Time.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace Tarnvale {

namespace PlatformFile {

// Noted right after the failing call, before anything else can change errno.
thread_local bool t_diskFull = false;
thread_local bool t_sharingViolation = false;
thread_local bool t_accessDenied = false;
// Set by the open that refused a FIFO, a device or a socket.
thread_local int32_t t_specialKind = kFileKindNone;

bool NoteHostError()
{
    t_diskFull = errno == ENOSPC || errno == EDQUOT;
    // Permissions, an immutable folder or a read-only file system.
    t_accessDenied = errno == EACCES || errno == EPERM || errno == EROFS;
    // Only a share lock held by another open answers this for a file (OpenHost, and a move or delete
    // of a held file).
    t_sharingViolation = errno == EWOULDBLOCK;
    return false;
}

void ClearHostError()
{
    t_diskFull = false;
    t_sharingViolation = false;
    t_accessDenied = false;
    t_specialKind = kFileKindNone;
}

bool HostErrorIsDiskFull()
{
    return t_diskFull;
}

bool HostErrorIsSharingViolation()
{
    return t_sharingViolation;
}

bool HostErrorIsAccessDenied()
{
    return t_accessDenied;
}

int32_t HostErrorSpecialKind()
{
    return t_specialKind;
}

constexpr size_t kHostCapacity = PathLookup::kHostPathCapacity;
constexpr size_t kWindowsPathCapacity = 1024;
constexpr size_t kMaxCreatePrefix = 260;

// ---- working directory ----

struct WorkingDirectory {
    std::mutex lock;
    bool set = false;
    char path[kWindowsPathCapacity];
};

WorkingDirectory& GetWorkingDirectoryState()
{
    static WorkingDirectory state;
    return state;
}

// Starts the working directory from the host's, mapped once; "C:\" when the host's is not mapped.
void LoadWorkingDirectory(WorkingDirectory& state)
{
    if (state.set)
        return;
    state.set = true;
    char host[kHostCapacity];
    char mapped[kWindowsPathCapacity];
    if (getcwd(host, sizeof host) != nullptr && DriveMap::FromHost(host, mapped, sizeof mapped) &&
        WindowsPath::MakeFull(mapped, nullptr, state.path, sizeof state.path))
        return;
    std::strcpy(state.path, "C:\\");
}

bool FullPath(const char* path, char* full, size_t capacity, bool keepTrailing = false)
{
    WorkingDirectory& state = GetWorkingDirectoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    LoadWorkingDirectory(state);
    return WindowsPath::MakeFull(path, state.path, full, capacity, keepTrailing);
}

// The host path of a program path, resolved ignoring case.
bool HostPath(const char* path, char* host)
{
    char full[kHostCapacity];
    return path != nullptr && FullPath(path, full, sizeof full) && PathLookup::Resolve(full, host);
}

// ---- paths below a held folder ----

const char* BelowHostForm(const char* host, const char* root)
{
    const size_t length = std::strcmp(root, "/") == 0 ? 0 : std::strlen(root);
    if (std::strncmp(host, root, length) != 0 || host[length] != '/' || host[length + 1] == '\0')
        return nullptr;
    return host + length + 1;
}

bool HostForm(const char* path, char* out, size_t capacity)
{
    char host[kHostCapacity];
    return HostPath(path, host) && CopyWithoutTrailingSeparators(host, 1, '/', out, capacity);
}

namespace {

std::string UserName(uid_t user)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(user);
}

} // namespace

bool WrittenByTrustedUser(File* file, const char* gameFolder, FileWriters& writers)
{
    char host[kHostCapacity];
    struct stat opened;
    if (!HasHandle(file) || file->path == nullptr || !HostPath(file->path, host) ||
        fstat(static_cast<int>(file->handle), &opened) != 0)
        return false;
    writers.owner = UserName(opened.st_uid);
    writers.othersMayWrite = (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened.st_mode & 07777));
    writers.mode = mode;
    // The folder that holds the file's name now, opened once; the file must be the one it names.
    char* slash = std::strrchr(host, '/');
    if (slash == nullptr || slash[1] == '\0')
        return false;
    *slash = '\0';
    const int folder = open(slash == host ? "/" : host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat held;
    struct stat named;
    const bool found = folder >= 0 && fstat(folder, &held) == 0 &&
                       fstatat(folder, slash + 1, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
                       named.st_ino == opened.st_ino;
    if (folder >= 0)
        close(folder);
    if (!found)
        return false;
    struct stat game = held;
    if (gameFolder != nullptr) {
        const int descriptor = HostPath(gameFolder, host) ? open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        const bool known = descriptor >= 0 && fstat(descriptor, &game) == 0;
        if (descriptor >= 0)
            close(descriptor);
        if (!known)
            return false;
    }
    writers.folderOwner = UserName(game.st_uid);
    const uid_t user = geteuid();
    const auto trusted = [&](uid_t owner) { return owner == user || owner == 0 || owner == game.st_uid; };
    // The group may write the file only where it may write the folder, and so replace the file anyway.
    const bool groupShares = (held.st_mode & S_IWGRP) != 0 && opened.st_gid == held.st_gid;
    return trusted(opened.st_uid) && trusted(held.st_uid) && (opened.st_mode & S_IWOTH) == 0 &&
           ((opened.st_mode & S_IWGRP) == 0 || groupShares) && (held.st_mode & S_IWOTH) == 0;
}

bool OwnedByFolderOwnerOrUser(File* file, const char* folder, std::string& owner)
{
    char host[kHostCapacity];
    struct stat opened, held;
    if (!HasHandle(file) || fstat(static_cast<int>(file->handle), &opened) != 0 || !HostPath(folder, host))
        return false;
    owner = UserName(opened.st_uid);
    const int descriptor = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool known = descriptor >= 0 && fstat(descriptor, &held) == 0;
    if (descriptor >= 0)
        close(descriptor);
    return known && (opened.st_uid == held.st_uid || opened.st_uid == geteuid());
}

// The program form of a host path, for naming it to the user; the host path itself where no drive
// maps it.
std::string ProgramForm(const std::string& host)
{
    char mapped[kWindowsPathCapacity];
    return DriveMap::FromHost(host.c_str(), mapped, sizeof mapped) ? std::string(mapped) : host;
}

// Notes a link below a held folder that is not followed, for File::FirstRefusedLink.
void NoteRefused(const std::string& host, uid_t owner)
{
    File::NoteRefusedLink(ProgramForm(host).c_str(), UserName(owner).c_str());
}

// Who is trusted along the way that a followed link leads: the folders on the way, and the links
// among them, may belong to the link's owner, to this user or to the administrator; where the way
// ends belongs to the link's owner.
struct LinkTrust {
    uid_t owner;
    bool OnTheWay(uid_t user) const { return user == owner || user == geteuid() || user == 0; }
};

// Whether no other user can put another entry in the place of `entry` in `folder`: the folder is
// trusted and only its owner may write it, or it is sticky (as /tmp) and the entry is trusted, so that
// no one else may rename or remove it.
bool PlacedSafely(const struct stat& folder, const struct stat& entry, const LinkTrust& trust)
{
    return trust.OnTheWay(folder.st_uid) &&
           ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || ((folder.st_mode & S_ISVTX) != 0 && trust.OnTheWay(entry.st_uid)));
}

// The way a link leads, walked one component at a time from descriptors it holds; no link's text is
// ever opened by path. Links on the way are followed as trusted as the first (at most 40 of them).
// Walk leaves `folder` at the folder that holds the last component, `name`, which is no link; it
// fails with errno set where the way does not exist, and with `refused` where it is not as trusted
// as the link.
class LinkWay {
public:
    explicit LinkWay(uid_t owner) : trust_{owner} {}
    LinkWay(const LinkWay&) = delete;
    LinkWay& operator=(const LinkWay&) = delete;
    ~LinkWay() { Hold(-1); }

    // `text` (a link's) walked from the folder `from`, which stays the caller's; an absolute text from
    // the host's root.
    bool Walk(int from, const std::string& text)
    {
        Hold(text[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : fcntl(from, F_DUPFD_CLOEXEC, 0));
        if (folder < 0)
            return false;
        std::vector<std::string> components;
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find('/', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string component = text.substr(start, end - start);
            if (!component.empty() && component != ".")
                components.push_back(component);
            start = end + 1;
        }
        name = ".";
        made = false;
        for (size_t index = 0; index < components.size(); ++index)
            if (!Step(components[index], index + 1 == components.size()))
                return false;
        return true;
    }
    // Whether what the way ends at, as its opened handle describes it, is trusted: the link's owner's,
    // or where the way ended at no entry and the folder is theirs, made by this user.
    bool Reaches(const struct stat& target) const
    {
        return target.st_uid == trust_.owner || (made && target.st_uid == geteuid());
    }

    int folder = -1;
    std::string name;
    bool made = false;     // the way ends at no entry, in a folder of the link's owner
    bool refused = false;

private:
    void Hold(int next)
    {
        if (folder >= 0)
            close(folder);
        folder = next;
    }
    bool Refuse()
    {
        refused = true;
        errno = ELOOP;
        return false;
    }
    bool Step(const std::string& component, bool last)
    {
        struct stat above, entry;
        if (fstat(folder, &above) != 0)
            return false;
        if (component == "..")
            return Descend(component, nullptr);
        if (fstatat(folder, component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return false;
            // Made through the link: only in a folder of the link's owner that no one else may write.
            if (above.st_uid != trust_.owner || (above.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return Refuse();
            name = component;
            made = true;
            return true;
        }
        if (!PlacedSafely(above, entry, trust_))
            return Refuse();
        if (S_ISLNK(entry.st_mode)) {
            std::string text;
            if (!trust_.OnTheWay(entry.st_uid) || ++links_ > 40)
                return Refuse();
            if (!ReadLinkText(folder, component.c_str(), entry, text) || !Walk(folder, text))
                return false;
            return last || Descend(name, nullptr);
        }
        if (last) {
            name = component;
            return true;
        }
        return Descend(component, &entry);
    }
    // Into the folder `component` of this one, which must be the entry found (when given) and trusted.
    bool Descend(const std::string& component, const struct stat* found)
    {
        const int next = openat(folder, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next < 0)
            return false;
        if (fstat(next, &st) != 0 || (found != nullptr && (st.st_dev != found->st_dev || st.st_ino != found->st_ino)) ||
            !trust_.OnTheWay(st.st_uid)) {
            close(next);
            return Refuse();
        }
        Hold(next);
        name = ".";
        return true;
    }

public:
    // The text of the link `name` in `folder`, read through a handle of the link itself (O_PATH), which
    // must be the entry `found` describes.
    static bool ReadLinkText(int folder, const char* name, const struct stat& found, std::string& text)
    {
        const int link = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (link < 0)
            return false;
        struct stat st;
        char buffer[PATH_MAX];
        ssize_t length = -1;
        if (fstat(link, &st) == 0 && S_ISLNK(st.st_mode) && st.st_dev == found.st_dev && st.st_ino == found.st_ino)
            length = readlinkat(link, "", buffer, sizeof buffer);
        close(link);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
            return false;
        text.assign(buffer, static_cast<size_t>(length));
        return true;
    }

private:
    LinkTrust trust_;
    int links_ = 0;
};

// The way the link `name` in `folder` leads, when the held folder follows it: a link whose own owner
// is the held folder's owner or this process's user, walked as trusted as it (LinkWay). None (errno
// set) otherwise; a link refused is noted by its host path `host`.
std::unique_ptr<LinkWay> FollowLink(int folder, const char* name, const HeldFolder& held, const std::string& host)
{
    struct stat st, top;
    if (!held.FollowsOwnLinks() || fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
        fstat(static_cast<int>(held.Handle()), &top) != 0)
        return nullptr;
    if (st.st_uid != top.st_uid && st.st_uid != geteuid()) {
        NoteRefused(host, st.st_uid);
        errno = ELOOP;
        return nullptr;
    }
    std::string text;
    if (!LinkWay::ReadLinkText(folder, name, st, text))
        return nullptr;
    auto way = std::make_unique<LinkWay>(st.st_uid);
    if (way->Walk(folder, text))
        return way;
    const int error = errno;
    if (way->refused)
        NoteRefused(host, st.st_uid);
    errno = error;
    return nullptr;
}

// Where an operation acts: a folder descriptor and a name in it. For a plain path the folder is the
// host's working folder (AT_FDCWD) and the name the whole host path. Below a held folder it is the
// descriptor of the path's own folder, opened from the held one a folder at a time with O_NOFOLLOW,
// so that no link on the way is followed (but those the held folder follows, FollowLink), and the last
// component. A plain path below the folder that the program acts below (File::ActBelow) is found the
// same way.
class HostPlace {
public:
    HostPlace() = default;
    HostPlace(const HostPlace&) = delete;
    HostPlace& operator=(const HostPlace&) = delete;
    ~HostPlace()
    {
        if (owned_ >= 0)
            close(owned_);
    }

    // `host` is the path's resolved host form, which stays the caller's; false (errno set) when it
    // does not lie below the held folder or a folder on the way is no real folder. With `followLast`,
    // a last component that is a link the held folder follows is replaced by where it leads; then
    // NoFollow() tells whether the name must be opened without following (a plain path: never), and
    // Reaches() whether what was opened there may be acted on.
    bool Find(const char* host, const HeldFolder* below, bool followLast = false)
    {
        held_ = below;
        if (below == nullptr) {
            const HeldFolder* acting = File::ActingBelow();
            if (acting != nullptr && acting->IsOpen() && BelowHostForm(host, acting->HostPath()) != nullptr) {
                held_ = acting;
                acting_ = true;
            }
        }
        if (held_ == nullptr) {
            folder = AT_FDCWD;
            name = host;
            return true;
        }
        const char* relative = held_->IsOpen() ? BelowHostForm(host, held_->HostPath()) : nullptr;
        if (relative == nullptr) {
            errno = EXDEV;
            return false;
        }
        relative_ = relative;
        folder = static_cast<int>(held_->Handle());
        for (size_t start = 0;;) {
            const size_t end = relative_.find('/', start);
            const std::string component = relative_.substr(start, end == std::string::npos ? end : end - start);
            if (component.empty() || component == "." || component == "..") {
                errno = EINVAL;
                return false;
            }
            if (end == std::string::npos) {
                relative_.erase(0, start);
                name = relative_.c_str();
                if (followLast && acting_)
                    FollowLastLink(host);
                return true;
            }
            int next = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
                const int error = errno;
                next = OpenLinkedFolder(component, std::string(host, relative - host) + relative_.substr(0, end), error);
            }
            if (next < 0)
                return false;
            if (owned_ >= 0)
                close(owned_);
            folder = owned_ = next;
            start = end + 1;
        }
    }
    // Whether the name must be opened or examined without following a link: a plain path below the
    // folder the program acts below (its last component is no link, or one that is not followed).
    bool NoFollow() const { return acting_; }
    // Whether the last component was a link (followed or not), for a path Find was asked to follow.
    bool LastWasLink() const { return lastWasLink_; }
    // Whether what was opened or examined at the place, as its handle describes it, may be acted on:
    // anything but where a followed link leads, and that when it is as trusted as the link. A refused
    // one is noted.
    bool Reaches(const struct stat& opened) const
    {
        if (way_ == nullptr || way_->Reaches(opened))
            return true;
        NoteRefused(linkHost_, linkOwner_);
        return false;
    }

    int folder = AT_FDCWD;
    const char* name = nullptr;

private:
    // The folder where the link `component` of the folder leads; -1 with errno `error` when it is no
    // link that is followed.
    int OpenLinkedFolder(const std::string& component, const std::string& linkHost, int error)
    {
        const std::unique_ptr<LinkWay> way = FollowLink(folder, component.c_str(), *held_, linkHost);
        if (way == nullptr) {
            errno = error;
            return -1;
        }
        const int next = openat(way->folder, way->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next >= 0 && fstat(next, &st) == 0 && way->Reaches(st) && !way->made)
            return next;
        if (next >= 0) {
            struct stat link;
            if (fstatat(folder, component.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0)
                NoteRefused(linkHost, link.st_uid);
            close(next);
            errno = ELOOP;
        }
        return -1;
    }
    void FollowLastLink(const char* host)
    {
        struct stat st;
        lastWasLink_ = fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        std::unique_ptr<LinkWay> way = lastWasLink_ ? FollowLink(folder, name, *held_, host) : nullptr;
        if (way == nullptr)
            return;
        // What it leads to is looked at once here, so that a link to what is not its owner's stays an
        // entry of its own; the handle opened later is checked again (Reaches).
        struct stat target;
        if (fstatat(way->folder, way->name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && !way->Reaches(target)) {
            NoteRefused(host, st.st_uid);
            return;
        }
        linkHost_ = host;
        linkOwner_ = st.st_uid;
        folder = way->folder;
        relative_ = way->name;
        name = relative_.c_str();
        way_ = std::move(way);
    }

    const HeldFolder* held_ = nullptr;
    bool acting_ = false;
    bool lastWasLink_ = false;
    std::string relative_;
    int owned_ = -1;
    std::unique_ptr<LinkWay> way_; // where a followed last link leads; holds `folder`
    std::string linkHost_;
    uid_t linkOwner_ = 0;
};

// ---- information ----

int64_t ToTime(const statx_timestamp& stamp)
{
    return Time::FromUnix(stamp.tv_sec, stamp.tv_nsec);
}

timespec FromTime(int64_t time)
{
    int64_t seconds;
    int32_t nanoseconds;
    Time::ToUnix(time, &seconds, &nanoseconds);
    return timespec{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
}

bool IsReadOnlyMode(mode_t mode)
{
    return (mode & S_IWUSR) == 0;
}

// The kind of what a mode describes; a link (not followed) counts as a file, an entry of its own.
int32_t KindOfMode(mode_t mode)
{
    return S_ISDIR(mode)                    ? kFileKindDirectory
           : S_ISFIFO(mode)                 ? kFileKindFifo
           : S_ISCHR(mode) || S_ISBLK(mode) ? kFileKindDevice
           : S_ISSOCK(mode)                 ? kFileKindSocket
                                            : kFileKindFile;
}

void FillInfo(const struct statx& st, FileInfo* info)
{
    bool directory = S_ISDIR(st.stx_mode);
    info->size = directory ? 0 : st.stx_size;
    info->attributes = directory ? kFileAttributeDirectory : kFileAttributeNormal;
    if (IsReadOnlyMode(st.stx_mode))
        info->attributes |= kFileAttributeReadOnly;
    info->lastWriteTime = ToTime(st.stx_mtime);
    info->lastAccessTime = ToTime(st.stx_atime);
    info->creationTime = (st.stx_mask & STATX_BTIME) != 0 ? ToTime(st.stx_btime) : info->lastWriteTime;
    info->kind = KindOfMode(st.stx_mode);
    info->isFile = directory ? 0 : 1;
}

bool StatPath(int folder, const char* name, struct statx* st, int flags = 0)
{
    return statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, st) == 0;
}

// StatPath, and whether the last component is a link: one call for anything else, two for a link,
// which is followed unless `follow` is false.
bool StatPathNotingLink(int folder, const char* name, struct statx* st, bool& link, bool follow = true)
{
    if (!StatPath(folder, name, st, AT_SYMLINK_NOFOLLOW))
        return false;
    link = S_ISLNK(st->stx_mode);
    return !link || !follow || StatPath(folder, name, st);
}

bool StatFile(int fd, struct statx* st)
{
    return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, st) == 0;
}

int Fd(const File* file)
{
    return static_cast<int>(file->handle);
}

// Brings the File's cached information up to date; it stays stale when the file cannot be examined.
void RefreshInfo(File* file)
{
    if (file->infoValid || !HasHandle(file))
        return;
    struct statx st;
    if (!StatFile(Fd(file), &st))
        return;
    FillInfo(st, &file->info);
    file->info.name = file->path;
    file->infoValid = 1;
}

// ---- open ----

int OpenFlags(uint32_t mode)
{
    int flags = O_CLOEXEC;
    bool read = (mode & kFileModeRead) != 0;
    bool write = (mode & kFileModeWrite) != 0;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (mode & kFileModeCreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (mode & (kFileModeCreate | kFileModeCreateAlways))
        flags |= O_CREAT; // truncated after the checks in OpenHost
    else if (!(mode & kFileModeOpenExisting))
        flags |= O_CREAT;
    // Write-through; the host offers no portable unbuffered mode, and callers align their transfers anyway.
    if (mode & kFileModeWriteThrough)
        flags |= O_DSYNC;
    return flags;
}

bool Truncates(uint32_t mode)
{
    return (mode & kFileModeCreateNew) == 0 && (mode & (kFileModeCreate | kFileModeCreateAlways)) != 0;
}

// Takes the open's share lock: exclusive without either share bit, else shared; never waits.
bool LockShared(int fd, uint32_t mode)
{
    bool exclusive = (mode & (kFileModeShareRead | kFileModeShareWrite)) == 0;
    int result;
    do
        result = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Whether an open (of this process or another) holds the regular file at a host path, which then
// cannot be moved or deleted; errno is EWOULDBLOCK when it does. A path that cannot be opened for
// reading, and a link, are not held.
bool HeldByAnOpen(const HostPlace& place)
{
    int fd = openat(place.folder, place.name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool held = false;
    // Asked as an open that shares nothing, which any other open keeps out.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        held = !LockShared(fd, 0) && errno == EWOULDBLOCK;
    close(fd); // and with it the probe's own lock
    if (held)
        errno = EWOULDBLOCK;
    return held;
}

// Notes the kind of the FIFO, device or socket at a host path that an open refused; false when it is
// none of them.
bool NoteSpecialFile(mode_t mode)
{
    const int32_t kind = KindOfMode(mode);
    if (!IsSpecialFileKind(kind))
        return false;
    t_specialKind = kind;
    return true;
}

// Opens a host path as the Windows stack would: directories are refused, and so is writing to a
// read-only file. Only a regular file is opened: a FIFO, a device or a socket is refused without
// waiting for a peer (the open does not block, and blocking is restored for the file it answers).
// Answers the descriptor, or -1 with errno telling why (EWOULDBLOCK: another open holds the file
// without sharing it as asked).
int OpenHost(const char* host, uint32_t mode, bool truncate)
{
    HostPlace place;
    if (!place.Find(host, nullptr, true))
        return -1;
    int flags = OpenFlags(mode);
    const mode_t made = (mode & kFileModeOwnerWrites) != 0 ? 0644 : 0666;
    int fd = openat(place.folder, place.name, flags | O_NONBLOCK | (place.NoFollow() ? O_NOFOLLOW : 0), made);
    if (fd < 0) {
        // A socket, or a FIFO to write that no one reads.
        const int error = errno;
        struct stat st;
        if (error == ENXIO && fstatat(place.folder, place.name, &st, place.NoFollow() ? AT_SYMLINK_NOFOLLOW : 0) == 0)
            NoteSpecialFile(st.st_mode);
        errno = error;
        return -1;
    }
    struct stat st;
    int error = 0;
    const int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!place.Reaches(st))
        error = ELOOP;
    else if (NoteSpecialFile(st.st_mode))
        error = ENXIO;
    else if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        error = errno;
    else if ((mode & kFileModeWrite) && IsReadOnlyMode(st.st_mode) && S_ISREG(st.st_mode))
        error = EACCES;
    // The share mode is settled before anything is truncated: a refused open changes nothing.
    else if (!LockShared(fd, mode))
        error = errno;
    else if (truncate && st.st_size != 0 && ftruncate(fd, 0) != 0)
        error = errno;
    // Whatever the creation mask let through, and whoever made the file before.
    else if ((mode & kFileModeOwnerWrites) != 0 && (st.st_mode & 07777) != made && fchmod(fd, made) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    if (flags & O_CREAT)
        PathLookup::Invalidate(host, PathLookup::Entry::kPresent);
    return fd;
}


bool OpOpen(FileStack*, FileRequest* request)
{
    char converted[kConvertedPathCapacity];
    if (!ConvertPath(request->path, converted))
        return FailWithRecord(kFileErrorOpen, "Win32 Open - %s", request->path);
    char host[kHostCapacity];
    int fd = -1;
    if (HostPath(converted, host))
        fd = OpenHost(host, request->mode, Truncates(request->mode));
    else
        errno = ENOENT;
    if (fd < 0)
        return NoteHostError() || FailWithRecord(kFileErrorOpen, "Win32 Open - %s", converted);
    File* file = TakeOpenedFile(request, converted, fd);
    if (request->mode & kFileModeAtEnd)
        lseek(fd, 0, SEEK_END);
    request->file = file;
    return true;
}

void CloseHandleOf(File* file)
{
    close(Fd(file));
}

bool OpSetMode(FileStack*, FileRequest* request)
{
    File* file = request->file;
    if (file == nullptr)
        return FailInvalid();
    uint32_t reopen = CloseForReopen(file, request->mode);
    char host[kHostCapacity];
    int fd = HostPath(file->path, host) ? OpenHost(host, reopen, false) : -1;
    if (fd < 0)
        return FailWithRecord(kFileErrorOpen, "Win32 Close", nullptr);
    file->handle = fd;
    return true;
}

// ---- transfers ----

// Reads or writes the whole size unless the file ends (reads) or the host fails; positioned transfers
// leave the file position behind the bytes moved, as the Windows stack's do.
bool HostTransfer(FileRequest* request, bool write, bool positioned)
{
    File* file = request->file;
    auto* data = static_cast<uint8_t*>(request->buffer);
    uint32_t done = 0;
    while (done < request->size) {
        size_t want = std::min<size_t>(request->size - done, 0x40000000);
        off_t at = static_cast<off_t>(request->position) + done;
        ssize_t moved;
        if (write)
            moved = positioned ? pwrite(Fd(file), data + done, want, at) : ::write(Fd(file), data + done, want);
        else
            moved = positioned ? pread(Fd(file), data + done, want, at) : ::read(Fd(file), data + done, want);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 || (moved == 0 && write)) {
            request->size = done;
            if (write)
                return NoteHostError() || FailWithRecord(kFileErrorWrite, "Win32 Write - %s", file->path);
            return FailWithRecord(kFileErrorRead, "Win32 Read - %s", file->path);
        }
        if (moved == 0)
            break;
        done += static_cast<uint32_t>(moved);
    }
    request->size = done;
    if (positioned)
        lseek(Fd(file), static_cast<off_t>(request->position) + done, SEEK_SET);
    return true;
}

int Whence(int32_t origin)
{
    return origin == kFileOriginBegin ? SEEK_SET : origin == kFileOriginCurrent ? SEEK_CUR : SEEK_END;
}

bool OpSetPosition(FileStack*, FileRequest* request)
{
    if (!HasHandle(request->file))
        return FailInvalid();
    return lseek(Fd(request->file), static_cast<off_t>(request->position), Whence(request->origin)) >= 0;
}

bool OpGetPosition(FileStack*, FileRequest* request)
{
    if (!HasHandle(request->file))
        return FailInvalid();
    off_t position = lseek(Fd(request->file), 0, SEEK_CUR);
    if (position < 0)
        return FailInvalid();
    request->position = position;
    return true;
}

// Sets a file's length. A file that grows gets its new space allocated, as an end of file set on
// Windows does: a full disk fails here rather than at a later write, and writes into the space need not
// allocate blocks as they go. A file system that cannot allocate ahead grows the file sparse.
bool Resize(int fd, off_t end)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    if (end <= status.st_size)
        return ftruncate(fd, end) == 0;
    if (fallocate(fd, 0, status.st_size, end - status.st_size) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        // A failed allocation may have grown the file part of the way.
        int error = errno;
        (void)ftruncate(fd, status.st_size);
        errno = error;
        return false;
    }
    return ftruncate(fd, end) == 0;
}

bool OpSetSize(FileStack*, FileRequest* request)
{
    if (!HasHandle(request->file))
        return FailInvalid();
    int fd = Fd(request->file);
    off_t saved = lseek(fd, 0, SEEK_CUR);
    off_t end = saved < 0 ? -1 : lseek(fd, static_cast<off_t>(request->position), Whence(request->origin));
    if (end < 0)
        return FailInvalid();
    request->file->infoValid = 0;
    bool ok = Resize(fd, end) || NoteHostError();
    if (lseek(fd, saved, SEEK_SET) < 0)
        return FailInvalid();
    return ok;
}

// Flushes an open file, or with no file and a path, that folder's entries.
bool OpFlush(FileStack*, FileRequest* request)
{
    if (request->file == nullptr && request->path != nullptr) {
        char host[kHostCapacity];
        const int folder = HostPath(request->path, host) ? open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (folder < 0)
            return FailInvalid();
        const bool synced = fsync(folder) == 0 || NoteHostError();
        close(folder);
        return synced;
    }
    if (!HasHandle(request->file))
        return FailInvalid();
    return fsync(Fd(request->file)) == 0 || NoteHostError();
}

// ---- information ----

// GetInfo's part of HeldFolder::Open: the folder (which may be reached through a link) opened into the
// request's HeldFolder.
bool HoldFolder(FileRequest* request)
{
    char host[kHostFormCapacity];
    if (!HostForm(request->path, host, sizeof host))
        return FailInvalid();
    const int fd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return NoteHostError() || FailInvalid();
    if (!request->hold->Take(fd, host)) {
        close(fd);
        return FailInvalid();
    }
    return true;
}

bool OpGetInfo(FileStack*, FileRequest* request)
{
    if (request->hold != nullptr && request->path != nullptr)
        return HoldFolder(request);
    if (request->path != nullptr) {
        char host[kHostCapacity];
        struct statx st;
        bool link = false;
        HostPlace place;
        if (!HostPath(request->path, host) || !place.Find(host, request->below, true) ||
            !StatPathNotingLink(place.folder, place.name, &st, link, request->below == nullptr && !place.NoFollow()))
            return FailInvalid();
        link = link || place.LastWasLink();
        FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
        FillInfo(st, info);
        if (link)
            info->attributes |= kFileAttributeLink;
        info->name = nullptr;
        return true;
    }
    return GetOpenFileInfo(request);
}

bool OpGetKind(FileStack*, FileRequest* request)
{
    FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
    char host[kHostCapacity];
    // A link answers for what it points to; a link that points nowhere is still an entry of its own,
    // a file, as the system this program was made for sees it (so that it can be deleted).
    struct stat st;
    HostPlace place;
    if (!HostPath(request->path, host) || !place.Find(host, nullptr, true) ||
        (fstatat(place.folder, place.name, &st, place.NoFollow() ? AT_SYMLINK_NOFOLLOW : 0) != 0 &&
         fstatat(place.folder, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0))
        info->kind = kFileKindNone;
    else
        info->kind = KindOfMode(st.st_mode);
    return true;
}

bool OpIsReadOnly(FileStack*, FileRequest* request)
{
    char host[kHostCapacity];
    struct stat st;
    if (!HostPath(request->path, host) || stat(host, &st) != 0)
        return FailInvalid();
    return IsReadOnlyMode(st.st_mode);
}

bool OpGetFreeSpace(FileStack*, FileRequest* request)
{
    const char* path = request->path;
    if (path == nullptr || path[0] == '\0')
        return FailInvalid();
    // The folder part: up to and including the last separator, the working directory when there is none.
    std::string folder(path);
    size_t separator = folder.find_last_of("\\/");
    folder = separator == std::string::npos ? "." : folder.substr(0, separator + 1);
    char host[kHostCapacity];
    struct statvfs fs;
    if (!HostPath(folder.c_str(), host) || statvfs(host, &fs) != 0)
        return FailInvalid();
    request->position = static_cast<int64_t>(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize);
    return true;
}

// The mount point: from the nearest existing folder of the path, links resolved, up to the last folder
// that lies on the same device.
bool VolumePath(const char* path, char* out, size_t capacity)
{
    char host[kHostCapacity];
    if (!HostPath(path, host))
        return false;
    std::string folder = host;
    struct stat st;
    while (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const size_t separator = folder.find_last_of('/');
        if (folder == "/" || separator == std::string::npos)
            return false;
        folder = separator == 0 ? "/" : folder.substr(0, separator);
    }
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr)
        return false;
    std::string mount = real;
    while (mount != "/") {
        const size_t separator = mount.find_last_of('/');
        const std::string parent = separator == 0 ? "/" : mount.substr(0, separator);
        struct stat above;
        if (stat(parent.c_str(), &above) != 0 || above.st_dev != st.st_dev)
            break;
        mount = parent;
    }
    if (!DriveMap::FromHost(mount.c_str(), out, capacity))
        return false;
    const size_t length = std::strlen(out);
    if (length == 0 || out[length - 1] == '\\')
        return true;
    if (length + 1 >= capacity)
        return false;
    out[length] = '\\';
    out[length + 1] = '\0';
    return true;
}

// chmod of the place's entry, which was found to be no link; below a folder the program acts below it
// is changed through a descriptor of its own, so that a link put in its place meanwhile is not followed.
bool ChangeMode(const HostPlace& place, mode_t mode)
{
    if (place.folder == AT_FDCWD)
        return chmod(place.name, mode) == 0;
    const int fd = openat(place.folder, place.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool changed = false;
    if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode)) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        changed = chmod(self, mode) == 0;
    }
    if (fd >= 0)
        close(fd);
    return changed;
}

bool OpSetInfo(FileStack*, FileRequest* request)
{
    const FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
    if (request->infoMask & kFileInfoLastWriteTime) {
        File* file = request->file;
        timespec times[2] = {{0, UTIME_OMIT}, FromTime(info->lastWriteTime)};
        if (!HasHandle(file) || futimens(Fd(file), times) != 0)
            return FailInvalid();
        file->info.lastWriteTime = info->lastWriteTime;
        request->infoMask &= ~uint32_t{kFileInfoLastWriteTime};
    }
    if (request->infoMask & kFileInfoAttributes) {
        char host[kHostCapacity];
        struct stat st;
        HostPlace place;
        if (!HostPath(request->path, host) || !place.Find(host, nullptr) ||
            fstatat(place.folder, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return FailInvalid();
        // A link has no permissions of its own here; changing its target's would follow it.
        if (!S_ISLNK(st.st_mode)) {
            mode_t mode = (info->attributes & kFileAttributeReadOnly) ? st.st_mode & ~mode_t{0222}
                                                                      : st.st_mode | S_IWUSR;
            if ((mode & 07777) != (st.st_mode & 07777) && !ChangeMode(place, mode & 07777))
                return FailInvalid();
        }
        request->infoMask &= ~uint32_t{kFileInfoAttributes};
    }
    return request->infoMask == 0;
}

// ---- paths ----

bool OpSetWorkingDirectory(FileStack*, FileRequest* request)
{
    if (request->path == nullptr)
        return FailInvalid();
    char full[kWindowsPathCapacity];
    char host[kHostCapacity];
    struct stat st;
    if (!FullPath(request->path, full, sizeof full) || !PathLookup::Resolve(full, host) ||
        stat(host, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    WorkingDirectory& state = GetWorkingDirectoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    std::strcpy(state.path, full);
    state.set = true;
    return true;
}

bool OpGetWorkingDirectory(FileStack*, FileRequest* request)
{
    if (request->text == nullptr || request->textCapacity <= 0)
        return FailInvalid();
    request->text[0] = '\0';
    WorkingDirectory& state = GetWorkingDirectoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    LoadWorkingDirectory(state);
    return CopyText(state.path, request->text, request->textCapacity);
}

bool OpMakeAbsolutePath(FileStack*, FileRequest* request)
{
    char full[kWindowsPathCapacity];
    if (request->text == nullptr || request->textCapacity <= 0 ||
        !FullPath(request->path, full, sizeof full, true))
        return FailInvalid();
    std::replace(full, full + std::strlen(full), '\\', '/');
    return CopyText(full, request->text, request->textCapacity);
}

// ---- directories ----

bool IsDirectoryEntry(int folder, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat st;
    return fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool OpEnumerateDirectory(FileStack*, FileRequest* request)
{
    char host[kHostCapacity];
    HostPlace place;
    DIR* dir = nullptr;
    if (request->path != nullptr && HostPath(request->path, host) && place.Find(host, nullptr, true)) {
        int fd = openat(place.folder, place.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (place.NoFollow() ? O_NOFOLLOW : 0));
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !place.Reaches(st))) {
            close(fd);
            fd = -1;
        }
        dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir == nullptr && fd >= 0)
            close(fd);
    }
    if (dir == nullptr) {
        std::fprintf(stderr, "failed to open %s\n", request->path != nullptr ? request->path : "");
        return FailInvalid();
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.emplace_back(entry->d_name, IsDirectoryEntry(dirfd(dir), entry));
    }
    closedir(dir);
    return ReportSorted(request, entries);
}

// Accepts an existing folder in place of a new one; a file of that name or a refusal is a failure.
// Below a folder the program acts below, an existing folder counts only when it is a real one or a
// link that folder follows.
bool MakeFolder(const char* host, mode_t mode)
{
    HostPlace place;
    if (!place.Find(host, nullptr))
        return false;
    if (mkdirat(place.folder, place.name, mode) == 0) {
        PathLookup::Invalidate(host, PathLookup::Entry::kPresent);
        if (mode == 0777)
            fchmodat(place.folder, place.name, 0777, AT_SYMLINK_NOFOLLOW); // everyone full access, whatever the creation mask
        return true;
    }
    if (errno != EEXIST)
        return false;
    HostPlace existing;
    struct stat st;
    return existing.Find(host, nullptr, true) &&
           fstatat(existing.folder, existing.name, &st, existing.NoFollow() ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
           S_ISDIR(st.st_mode) && existing.Reaches(st);
}

// One folder made with `DirectoryCreation` flags: a private one for this user alone, and when it
// exists already, nothing (new only), or for a private one only a real folder of this user that no
// one else may change.
bool MakeFolderAs(const char* host, uint32_t creation, mode_t mode)
{
    const bool only = (creation & kDirectoryPrivate) != 0;
    HostPlace place;
    if (!place.Find(host, nullptr))
        return false;
    if (mkdirat(place.folder, place.name, only ? 0700 : mode) == 0) {
        PathLookup::Invalidate(host, PathLookup::Entry::kPresent);
        return true;
    }
    struct stat st;
    if (errno != EEXIST || (creation & kDirectoryNewOnly) ||
        fstatat(place.folder, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return !only || (st.st_uid == geteuid() && (st.st_mode & 077) == 0);
}

bool OpCreateDirectory(FileStack*, FileRequest* request)
{
    if (request->path == nullptr)
        return FailInvalid();
    if (request->recursive && request->path[0] == '\0')
        return true;
    mode_t mode = request->accessList ? 0777 : 0775;
    char full[kHostCapacity];
    char host[kHostCapacity];
    if (!FullPath(request->path, full, sizeof full) || !PathLookup::Resolve(full, host))
        return FailInvalid();
    if (!request->recursive && request->mode != 0)
        return MakeFolderAs(host, request->mode, mode) || NoteHostError() || FailInvalid();
    if (!request->recursive)
        return MakeFolder(host, mode) || NoteHostError() || FailInvalid();
    if (std::strlen(full) >= kMaxCreatePrefix)
        return FailInvalid();
    char root[kHostCapacity];
    DriveMap::GetRoot(full[0], root, sizeof root);
    // Every folder below the drive's root, outermost first; the root itself must exist.
    size_t below = std::min(std::strlen(host), std::strlen(root) + 1);
    for (char* slash = std::strchr(host + below, '/');; slash = std::strchr(slash + 1, '/')) {
        if (slash != nullptr)
            *slash = '\0';
        bool made = MakeFolder(host, mode);
        if (slash != nullptr)
            *slash = '/';
        if (!made)
            return FailInvalid();
        if (slash == nullptr)
            return true;
    }
}

bool OpRemoveDirectory(FileStack*, FileRequest* request)
{
    if (request->recursive)
        return File::RemoveDirectoryTree(request->path, false);
    char host[kHostCapacity];
    if (request->path == nullptr)
        return FailInvalid();
    HostPlace place;
    if (!HostPath(request->path, host) || !place.Find(host, request->below) ||
        unlinkat(place.folder, place.name, AT_REMOVEDIR) != 0)
        return false;
    PathLookup::Invalidate(host, PathLookup::Entry::kGone);
    return true;
}

bool OpDelete(FileStack*, FileRequest* request)
{
    char host[kHostCapacity];
    struct stat st;
    HostPlace place;
    if (!HostPath(request->path, host) || !place.Find(host, request->below) ||
        fstatat(place.folder, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))
        return false; // as on Windows: a read-only file stays until its attribute is cleared
    if (S_ISREG(st.st_mode) && HeldByAnOpen(place))
        return NoteHostError();
    if (unlinkat(place.folder, place.name, 0) != 0)
        return false;
    PathLookup::Invalidate(host, PathLookup::Entry::kGone);
    return true;
}

// ---- move and copy ----

// Copies a regular file to a new host path, keeping its permissions and times, for a move between
// file systems. A partial target is removed.
bool CopyAcross(const HostPlace& from, const HostPlace& to, bool replace)
{
    int in = openat(from.folder, from.name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0)
            close(in);
        return false;
    }
    int out = openat(to.folder, to.name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (replace ? O_TRUNC : O_EXCL), 0600);
    bool ok = out >= 0;
    std::vector<uint8_t> buffer(ok ? 1 << 20 : 0);
    while (ok) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t put = 0; ok && put < got;) {
            ssize_t wrote = write(out, buffer.data() + put, static_cast<size_t>(got - put));
            if (wrote < 0 && errno == EINTR)
                continue;
            ok = wrote > 0;
            put += ok ? wrote : 0;
        }
    }
    if (ok) {
        timespec times[2] = {st.st_atim, st.st_mtim};
        ok = fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0;
    }
    close(in);
    if (out >= 0 && close(out) != 0)
        ok = false;
    if (!ok && out >= 0)
        unlinkat(to.folder, to.name, 0);
    return ok;
}

// rename() that keeps an existing target unless `replace`: renameat2 with RENAME_NOREPLACE, and where
// the file system lacks it, a hard link (which never replaces) or a checked rename for folders.
bool RenameHost(const HostPlace& from, const HostPlace& to, bool replace)
{
    if (replace)
        return renameat(from.folder, from.name, to.folder, to.name) == 0;
    if (renameat2(from.folder, from.name, to.folder, to.name, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (linkat(from.folder, from.name, to.folder, to.name, 0) == 0)
        return unlinkat(from.folder, from.name, 0) == 0;
    struct stat st;
    if (errno == EEXIST || fstatat(to.folder, to.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    return renameat(from.folder, from.name, to.folder, to.name) == 0;
}

bool OpMove(FileStack*, FileRequest* request)
{
    char from[kHostCapacity];
    char to[kHostCapacity];
    if (!HostPath(request->path, from) || !HostPath(request->path2, to))
        return false;
    bool replace = request->overwrite != 0;
    if (std::strcmp(from, to) == 0) {
        // The target names the source in other case: rename it to the spelling asked for.
        const char* given = request->path2 + std::strlen(request->path2);
        while (given > request->path2 && !WindowsPath::IsSeparator(given[-1]))
            --given;
        char* name = std::strrchr(to, '/') + 1;
        if (std::strcmp(name, given) == 0 || std::strlen(given) >= sizeof to - static_cast<size_t>(name - to))
            return false;
        std::strcpy(name, given);
        replace = false;
    }
    HostPlace source, target;
    if (!source.Find(from, request->below) || !target.Find(to, request->below))
        return NoteHostError();
    // The file moved, and the one it would replace, must not be held by an open.
    if (HeldByAnOpen(source) || (replace && std::strcmp(from, to) != 0 && HeldByAnOpen(target)))
        return NoteHostError();
    bool moved = RenameHost(source, target, replace) || NoteHostError();
    if (!moved && errno == EXDEV)
        moved = CopyAcross(source, target, replace) && unlinkat(source.folder, source.name, 0) == 0;
    // A rename between two links of one file leaves both: only the destination is certain.
    PathLookup::InvalidateMove(from, to, moved ? PathLookup::Entry::kPresent : PathLookup::Entry::kUnknown);
    return moved;
}

bool OpCopy(FileStack*, FileRequest* request)
{
    return CopyThroughTop(request->path, request->path2, request->overwrite != 0);
}

} // namespace PlatformFile

void HeldFolder::Close()
{
    if (handle_ != kNoHandle)
        close(static_cast<int>(handle_));
    handle_ = kNoHandle;
    host_[0] = '\0';
}

const FileStack* FileStack_Posix()
{
    return PlatformFileStack();
}

} // namespace Tarnvale
