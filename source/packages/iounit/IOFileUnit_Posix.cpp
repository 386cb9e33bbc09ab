// The host side of the file units: reads straight from disk and unbuffered (O_DIRECT) transfers.
#include "packages/iounit/IOFilePlatform.h"

#include "system/file/File.h"
#include "system/file/PathLookup.h"
#include "system/file/WindowsPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarnvale::IOFilePlatform {

namespace {

// The host path of a File's path, resolved as the file stack resolves it.
bool HostPathOf(const char* path, char* host)
{
    char working[1024];
    char full[PathLookup::kHostPathCapacity];
    return path != nullptr && File::GetWorkingDirectory(working, sizeof working) &&
           WindowsPath::MakeFull(path, working, full, sizeof full) && PathLookup::Resolve(full, host);
}

} // namespace

DirectFile OpenDirect(const char* path)
{
    char host[PathLookup::kHostPathCapacity];
    if (!HostPathOf(path, host))
        return kNoDirectFile;
    // Only a regular file, as the file stack opens it: what was put in its place since is refused
    // without blocking.
    int fd = open(host, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECT);
    if (fd < 0 && errno == EINVAL)
        fd = open(host, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd < 0 ? kNoDirectFile : fd;
}

bool ReadDirectAt(DirectFile file, uint8_t* data, size_t length, uint64_t at, size_t* done)
{
    *done = 0;
    while (*done < length) {
        ssize_t moved = pread(int(file), data + *done, length - *done, off_t(at + *done));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return false;
        if (moved == 0)
            break;
        *done += size_t(moved);
    }
    return true;
}

void CloseDirect(DirectFile file)
{
    close(int(file));
}

uint32_t GetSectorSize(File* file)
{
    struct statx st;
    if (file == nullptr || file->handle == File::kInvalidHandle ||
        statx(int(file->handle), "", AT_EMPTY_PATH, STATX_DIOALIGN, &st) != 0 || !(st.stx_mask & STATX_DIOALIGN))
        return 0;
    return std::max(st.stx_dio_mem_align, st.stx_dio_offset_align);
}

bool EnableUnbuffered(File* file)
{
    if (file == nullptr || file->handle == File::kInvalidHandle)
        return false;
    int fd = int(file->handle);
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

} // namespace Tarnvale::IOFilePlatform
