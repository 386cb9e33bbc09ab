// FaultLayer.cpp - a library preloaded into a program under test (LD_PRELOAD) that counts the
// program's file-changing calls on one folder tree, across all its threads, and cuts the program off
// at one of them.
//
// Counted calls: opening a file for writing or creating it, writing, truncating, flushing (fsync,
// fdatasync), renaming, linking, deleting, making and removing folders, changing modes and times,
// when the path or the open descriptor lies under TARNVALE_FAULT_ROOT. The call numbered
// TARNVALE_FAULT_AT (from 1) meets TARNVALE_FAULT_MODE:
//   kill    the process is killed (SIGKILL) before the call;
//   enospc  the call fails with ENOSPC (a deletion, which cannot meet a full disk, with EIO), and the
//           disk stays full: from then on statvfs of a path under the root answers no free space;
//   power   a power cut: every file of the tree written since its last successful flush gets back
//           the bytes it had then (a file made since, nothing), and the process is killed;
//   hold    the call, a rename, is made, and the file it leaves at its new name is then held open
//           without sharing (an exclusive lock) until the process ends, as a running program holds
//           its file after it was moved aside.
//   pause   the process stops itself (SIGSTOP) before the call, which it makes once continued.
//   swap    before the call, the folder TARNVALE_FAULT_SWAP is renamed to its name with ".swapped"
//           appended and a symbolic link to TARNVALE_FAULT_SWAP_LINK put in its place, as another
//           program could between a check of the folder and the call that acts in it.
//   flip    before the call, the byte in the middle of the file that the call acts on is changed in
//           place (through a descriptor of the layer's own), as a disk could give back other bytes
//           than it was given.
//   rewrite before each call named in TARNVALE_FAULT_REWRITE_STEPS ("N:source,N:source", N counted
//           from 1; TARNVALE_FAULT_AT is not used), the file TARNVALE_FAULT_REWRITE gets the bytes of
//           that source written over it in place (the same file, not a new one put at its name) and is
//           cut to their length, as another program that may write the file could while it is read.
// Whatever the mode, TARNVALE_FAULT_DELAY ("N:milliseconds") holds the thread that makes call N for that
// long before it, while the program's other threads go on, as a slow disk would hold it.
// Without a mode nothing is changed. TARNVALE_FAULT_REPORT names a file that receives one line per
// counted call ("N call path") as it is made, so that a run tells how many calls an install makes.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Mode { none, kill, enospc, power, hold, pause, swap, flip, rewrite };

struct Settings {
    std::string root; // with a trailing '/'
    long at = 0;
    Mode mode = Mode::none;
    int report = -1;
    std::string swap, swapLink; // the folder of a swap, and what the link put in its place points to
    std::string rewrite;                    // the file a rewrite changes
    std::map<long, std::string> rewrites;   // by call: the file whose bytes it is given
    long delayAt = 0;                       // the call that is held back
    long delayMilliseconds = 0;
};

template <typename Function> Function Real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using FdFn = int (*)(int);
using TruncateFn = int (*)(int, off_t);
using PathFn = int (*)(const char*);
using TwoPathFn = int (*)(const char*, const char*);
using MkdirFn = int (*)(const char*, mode_t);
using RenameAtFn = int (*)(int, const char*, int, const char*);
using RenameAt2Fn = int (*)(int, const char*, int, const char*, unsigned int);
using UnlinkAtFn = int (*)(int, const char*, int);
using MkdirAtFn = int (*)(int, const char*, mode_t);
using ChmodFn = int (*)(const char*, mode_t);
using FchmodFn = int (*)(int, mode_t);
using FutimensFn = int (*)(int, const struct timespec*);

// The layer's own file calls are not counted.
thread_local bool t_inside = false;
std::atomic<long> g_count{0};
std::atomic<bool> g_full{false}; // the enospc call was made
// The rename being made is the one whose new name is to be held.
thread_local bool t_hold = false;

const Settings& Config()
{
    static const Settings settings = [] {
        Settings made;
        const char* root = std::getenv("TARNVALE_FAULT_ROOT");
        if (root != nullptr && root[0] == '/') {
            made.root = root;
            if (made.root.back() != '/')
                made.root += '/';
        }
        const char* at = std::getenv("TARNVALE_FAULT_AT");
        made.at = at != nullptr ? std::strtol(at, nullptr, 10) : 0;
        const char* mode = std::getenv("TARNVALE_FAULT_MODE");
        const std::string text = mode != nullptr ? mode : "";
        made.mode = text == "kill"     ? Mode::kill
                    : text == "enospc" ? Mode::enospc
                    : text == "power"  ? Mode::power
                    : text == "hold"   ? Mode::hold
                    : text == "pause"  ? Mode::pause
                    : text == "swap"   ? Mode::swap
                    : text == "flip"   ? Mode::flip
                    : text == "rewrite" ? Mode::rewrite
                                       : Mode::none;
        const char* swap = std::getenv("TARNVALE_FAULT_SWAP");
        const char* swapLink = std::getenv("TARNVALE_FAULT_SWAP_LINK");
        made.swap = swap != nullptr ? swap : "";
        made.swapLink = swapLink != nullptr ? swapLink : "";
        const char* rewrite = std::getenv("TARNVALE_FAULT_REWRITE");
        made.rewrite = rewrite != nullptr ? rewrite : "";
        const char* steps = std::getenv("TARNVALE_FAULT_REWRITE_STEPS");
        for (std::string rest = steps != nullptr ? steps : ""; !rest.empty();) {
            const size_t comma = rest.find(',');
            const std::string step = rest.substr(0, comma);
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
            const size_t colon = step.find(':');
            if (colon != std::string::npos)
                made.rewrites[std::strtol(step.c_str(), nullptr, 10)] = step.substr(colon + 1);
        }
        const char* delay = std::getenv("TARNVALE_FAULT_DELAY");
        if (delay != nullptr && std::strchr(delay, ':') != nullptr) {
            made.delayAt = std::strtol(delay, nullptr, 10);
            made.delayMilliseconds = std::strtol(std::strchr(delay, ':') + 1, nullptr, 10);
        }
        const char* report = std::getenv("TARNVALE_FAULT_REPORT");
        if (report != nullptr && report[0] != '\0')
            made.report = Real<OpenFn>("open")(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        return made;
    }();
    return settings;
}

// ---- which calls are counted ----

std::string FullPath(int folder, const char* path)
{
    if (path == nullptr)
        return {};
    if (path[0] == '/')
        return path;
    char base[4096];
    if (folder == AT_FDCWD) {
        if (getcwd(base, sizeof base) == nullptr)
            return {};
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(folder);
        const ssize_t length = readlink(link.c_str(), base, sizeof base - 1);
        if (length <= 0)
            return {};
        base[length] = '\0';
    }
    return std::string(base) + "/" + path;
}

std::string PathOfDescriptor(int fd)
{
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0)
        return {};
    path[length] = '\0';
    return path;
}

bool UnderRoot(const std::string& path)
{
    const std::string& root = Config().root;
    return !root.empty() && (path.compare(0, root.size(), root) == 0 || path + "/" == root);
}

// ---- the power cut's model of the disk ----

// Files written since their last flush, by inode: the bytes they held at that flush.
std::mutex g_dirtyLock;
std::map<ino_t, std::string>& Dirty()
{
    static auto* dirty = new std::map<ino_t, std::string>;
    return *dirty;
}

std::string ReadWhole(const char* path)
{
    std::string bytes;
    const int fd = Real<OpenFn>("open")(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char chunk[65536];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<size_t>(got));
    close(fd);
    return bytes;
}

// Notes the flushed bytes of a file about to be written, the first time since its last flush.
void NoteWrite(const std::string& path, bool existed)
{
    if (Config().mode != Mode::power)
        return;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    std::lock_guard<std::mutex> guard(g_dirtyLock);
    if (Dirty().count(info.st_ino) == 0)
        Dirty()[info.st_ino] = existed ? ReadWhole(path.c_str()) : std::string();
}

// The same for a file open under a descriptor.
void NoteWriteOf(int fd)
{
    struct stat info;
    if (Config().mode != Mode::power || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    std::lock_guard<std::mutex> guard(g_dirtyLock);
    if (Dirty().count(info.st_ino) == 0)
        Dirty()[info.st_ino] = ReadWhole(("/proc/self/fd/" + std::to_string(fd)).c_str());
}

void NoteFlush(int fd)
{
    struct stat info;
    if (Config().mode != Mode::power || fstat(fd, &info) != 0)
        return;
    std::lock_guard<std::mutex> guard(g_dirtyLock);
    Dirty().erase(info.st_ino);
}

int RestoreFlushed(const char* path, const struct stat* info, int kind, struct FTW*)
{
    if (kind != FTW_F || !S_ISREG(info->st_mode))
        return 0;
    const auto found = Dirty().find(info->st_ino);
    if (found == Dirty().end())
        return 0;
    const int fd = Real<OpenFn>("open")(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        Real<WriteFn>("write")(fd, found->second.data(), found->second.size());
        close(fd);
    }
    return 0;
}

// The file at `path` given the bytes of `source` through its own inode, then cut to their length.
void RewriteInPlace(const std::string& path, const std::string& source)
{
    const std::string bytes = ReadWhole(source.c_str());
    const int fd = Real<OpenFn>("open")(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t step = Real<PwriteFn>("pwrite")(fd, bytes.data() + written, bytes.size() - written,
                                                      static_cast<off_t>(written));
        if (step <= 0)
            break;
        written += static_cast<size_t>(step);
    }
    Real<TruncateFn>("ftruncate")(fd, static_cast<off_t>(bytes.size()));
    close(fd);
}

// The byte in the middle of the file at `path` inverted, through a descriptor of the layer's own.
void FlipMiddleByte(const std::string& path)
{
    const int fd = Real<OpenFn>("open")(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info;
    if (fd < 0)
        return;
    unsigned char byte = 0;
    const off_t middle = fstat(fd, &info) == 0 ? info.st_size / 2 : 0;
    if (info.st_size > 0 && pread(fd, &byte, 1, middle) == 1) {
        byte = static_cast<unsigned char>(~byte);
        Real<PwriteFn>("pwrite")(fd, &byte, 1, middle);
    }
    close(fd);
}

[[noreturn]] void Die()
{
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}

// Counts a call on the path; true when it must fail (errno is then set).
bool Count(const char* call, const std::string& path, bool deletion = false)
{
    if (t_inside || !UnderRoot(path))
        return false;
    t_inside = true;
    const Settings& settings = Config();
    const long number = ++g_count;
    if (settings.report >= 0) {
        char line[4200];
        const int length = std::snprintf(line, sizeof line, "%ld %s %s\n", number, call, path.c_str());
        if (length > 0)
            Real<WriteFn>("write")(settings.report, line, static_cast<size_t>(std::min<int>(length, sizeof line - 1)));
    }
    if (number == settings.delayAt && settings.delayMilliseconds > 0) {
        const struct timespec hold = {settings.delayMilliseconds / 1000, (settings.delayMilliseconds % 1000) * 1000000};
        nanosleep(&hold, nullptr);
    }
    if (settings.mode == Mode::rewrite && settings.rewrites.count(number) != 0)
        RewriteInPlace(settings.rewrite, settings.rewrites.at(number));
    if (number == settings.at) {
        switch (settings.mode) {
        case Mode::kill:
            Die();
        case Mode::power: {
            std::lock_guard<std::mutex> guard(g_dirtyLock);
            nftw(settings.root.c_str(), RestoreFlushed, 32, FTW_PHYS);
            Die();
        }
        case Mode::enospc:
            g_full = true;
            t_inside = false;
            errno = deletion ? EIO : ENOSPC;
            return true;
        case Mode::hold:
            t_hold = std::strncmp(call, "rename", 6) == 0;
            break;
        case Mode::pause:
            kill(getpid(), SIGSTOP);
            break;
        case Mode::swap:
            if (!settings.swap.empty() &&
                Real<TwoPathFn>("rename")(settings.swap.c_str(), (settings.swap + ".swapped").c_str()) == 0)
                Real<TwoPathFn>("symlink")(settings.swapLink.c_str(), settings.swap.c_str());
            break;
        case Mode::flip:
            FlipMiddleByte(path);
            break;
        case Mode::rewrite:
        case Mode::none:
            break;
        }
    }
    t_inside = false;
    return false;
}

bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// An open that writes: counted, and for a power cut the file's flushed bytes noted first.
int CountedOpen(const char* call, int folder, const char* path, int flags, mode_t mode,
                int (*open)(int, const char*, int, mode_t))
{
    if (!Writes(flags) || t_inside)
        return open(folder, path, flags, mode);
    const std::string full = FullPath(folder, path);
    if (Count(call, full))
        return -1;
    struct stat before;
    const bool existed = stat(full.c_str(), &before) == 0;
    if (existed && (flags & O_TRUNC) != 0 && UnderRoot(full))
        NoteWrite(full, true);
    const int fd = open(folder, path, flags, mode);
    if (fd >= 0 && !existed && UnderRoot(full))
        NoteWrite(full, false);
    return fd;
}

int OpenAtReal(int folder, const char* path, int flags, mode_t mode)
{
    static const auto real = Real<OpenAtFn>("openat");
    return real(folder, path, flags, mode);
}

int OpenReal(int, const char* path, int flags, mode_t mode)
{
    static const auto real = Real<OpenFn>("open");
    return real(path, flags, mode);
}

mode_t ModeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// A call on an open descriptor: counted when it lies under the root; `write` notes its flushed bytes.
bool CountDescriptor(const char* call, int fd, bool write)
{
    if (t_inside || Config().root.empty())
        return false;
    const std::string path = PathOfDescriptor(fd);
    if (!UnderRoot(path))
        return false;
    if (Count(call, path))
        return true;
    if (write)
        NoteWriteOf(fd);
    return false;
}

// After a rename that was counted for holding: its new name is opened and locked for good.
int HoldAfter(int done, const std::string& renamed)
{
    if (!t_hold)
        return done;
    t_hold = false;
    if (done != 0)
        return done;
    const int saved = errno;
    const int fd = Real<OpenFn>("open")(renamed.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        flock(fd, LOCK_EX);
    errno = saved;
    return done;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return CountedOpen("open", AT_FDCWD, path, flags, mode, OpenReal);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return CountedOpen("open", AT_FDCWD, path, flags, mode, OpenReal);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return CountedOpen("openat", folder, path, flags, mode, OpenAtReal);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return CountedOpen("openat", folder, path, flags, mode, OpenAtReal);
}

int creat(const char* path, mode_t mode)
{
    return CountedOpen("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, OpenReal);
}

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = Real<WriteFn>("write");
    if (CountDescriptor("write", fd, true))
        return -1;
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static const auto real = Real<PwriteFn>("pwrite");
    if (CountDescriptor("pwrite", fd, true))
        return -1;
    return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    static const auto real = Real<PwriteFn>("pwrite64");
    if (CountDescriptor("pwrite", fd, true))
        return -1;
    return real(fd, data, size, offset);
}

int ftruncate(int fd, off_t size)
{
    static const auto real = Real<TruncateFn>("ftruncate");
    if (CountDescriptor("ftruncate", fd, true))
        return -1;
    return real(fd, size);
}

int ftruncate64(int fd, off_t size)
{
    static const auto real = Real<TruncateFn>("ftruncate64");
    if (CountDescriptor("ftruncate", fd, true))
        return -1;
    return real(fd, size);
}

int fsync(int fd)
{
    static const auto real = Real<FdFn>("fsync");
    if (CountDescriptor("fsync", fd, false))
        return -1;
    const int done = real(fd);
    if (done == 0)
        NoteFlush(fd);
    return done;
}

int fdatasync(int fd)
{
    static const auto real = Real<FdFn>("fdatasync");
    if (CountDescriptor("fdatasync", fd, false))
        return -1;
    const int done = real(fd);
    if (done == 0)
        NoteFlush(fd);
    return done;
}

int fchmod(int fd, mode_t mode)
{
    static const auto real = Real<FchmodFn>("fchmod");
    if (CountDescriptor("fchmod", fd, false))
        return -1;
    return real(fd, mode);
}

int futimens(int fd, const struct timespec* times)
{
    static const auto real = Real<FutimensFn>("futimens");
    if (CountDescriptor("futimens", fd, false))
        return -1;
    return real(fd, times);
}

int rename(const char* from, const char* to)
{
    static const auto real = Real<TwoPathFn>("rename");
    if (Count("rename", FullPath(AT_FDCWD, from)) ||
        (!UnderRoot(FullPath(AT_FDCWD, from)) && Count("rename", FullPath(AT_FDCWD, to))))
        return -1;
    return HoldAfter(real(from, to), FullPath(AT_FDCWD, to));
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto real = Real<RenameAtFn>("renameat");
    const std::string source = FullPath(fromFolder, from);
    if (Count("renameat", source) || (!UnderRoot(source) && Count("renameat", FullPath(toFolder, to))))
        return -1;
    return HoldAfter(real(fromFolder, from, toFolder, to), FullPath(toFolder, to));
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    static const auto real = Real<RenameAt2Fn>("renameat2");
    const std::string source = FullPath(fromFolder, from);
    if (Count("renameat2", source) || (!UnderRoot(source) && Count("renameat2", FullPath(toFolder, to))))
        return -1;
    return HoldAfter(real(fromFolder, from, toFolder, to, flags), FullPath(toFolder, to));
}

int link(const char* from, const char* to)
{
    static const auto real = Real<TwoPathFn>("link");
    if (Count("link", FullPath(AT_FDCWD, to)))
        return -1;
    return real(from, to);
}

int symlink(const char* target, const char* path)
{
    static const auto real = Real<TwoPathFn>("symlink");
    if (Count("symlink", FullPath(AT_FDCWD, path)))
        return -1;
    return real(target, path);
}

int unlink(const char* path)
{
    static const auto real = Real<PathFn>("unlink");
    if (Count("unlink", FullPath(AT_FDCWD, path), true))
        return -1;
    return real(path);
}

int unlinkat(int folder, const char* path, int flags)
{
    static const auto real = Real<UnlinkAtFn>("unlinkat");
    if (Count("unlinkat", FullPath(folder, path), true))
        return -1;
    return real(folder, path, flags);
}

int rmdir(const char* path)
{
    static const auto real = Real<PathFn>("rmdir");
    if (Count("rmdir", FullPath(AT_FDCWD, path), true))
        return -1;
    return real(path);
}

int mkdir(const char* path, mode_t mode)
{
    static const auto real = Real<MkdirFn>("mkdir");
    if (Count("mkdir", FullPath(AT_FDCWD, path)))
        return -1;
    return real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    static const auto real = Real<MkdirAtFn>("mkdirat");
    if (Count("mkdirat", FullPath(folder, path)))
        return -1;
    return real(folder, path, mode);
}

int statvfs(const char* path, struct statvfs* answer)
{
    static const auto real = Real<int (*)(const char*, struct statvfs*)>("statvfs");
    const int status = real(path, answer);
    if (status == 0 && g_full && UnderRoot(FullPath(AT_FDCWD, path)))
        answer->f_bavail = answer->f_bfree = 0;
    return status;
}

int chmod(const char* path, mode_t mode)
{
    static const auto real = Real<ChmodFn>("chmod");
    if (Count("chmod", FullPath(AT_FDCWD, path)))
        return -1;
    return real(path, mode);
}

} // extern "C"
