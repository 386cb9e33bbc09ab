// The host side of the file units: reads straight from disk and unbuffered (O_DIRECT) transfers.
#include "packages/iounit/IOFilePlatform.h"

#include "system/file/File.h"
#include "system/file/PathLookup.h"
#include "system/file/WindowsPath.h"
#include "system/memory/StackedAllocator.h"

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

int OpenForDirectRead(const char* host)
{
    int fd = open(host, O_RDONLY | O_CLOEXEC | O_DIRECT);
    // A file system without unbuffered reads still serves the bytes on disk, past the file stacks.
    if (fd < 0 && errno == EINVAL)
        fd = open(host, O_RDONLY | O_CLOEXEC);
    return fd;
}

bool ReadFully(int fd, uint8_t* data, size_t length, off_t at, size_t* done)
{
    *done = 0;
    while (*done < length) {
        ssize_t moved = pread(fd, data + *done, length - *done, at + off_t(*done));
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

} // namespace

bool ReadDirect(const char* path, void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    if (count != nullptr)
        *count = 0;
    char host[PathLookup::kHostPathCapacity];
    if (offset < 0 || !HostPathOf(path, host))
        return false;
    int fd = OpenForDirectRead(host);
    if (fd < 0)
        return false;
    uint64_t start = uint64_t(offset) & ~uint64_t(kDirectReadPage - 1);
    uint32_t lead = uint32_t(uint64_t(offset) - start);
    uint64_t length = (uint64_t(lead) + size + kDirectReadPage - 1) & ~uint64_t(kDirectReadPage - 1);
    // Unbuffered reads need a buffer aligned like the range, so the block is over-allocated by a page.
    auto* raw = static_cast<uint8_t*>(
        Memory::Allocate(uint32_t(length + kDirectReadPage), 0, __FILE__, __LINE__, "IOFileUnit"));
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kDirectReadPage - 1) &
                                               ~uintptr_t(kDirectReadPage - 1));
    size_t done = 0;
    bool read = ReadFully(fd, aligned, size_t(length), off_t(start), &done);
    if (read) {
        uint32_t copied = done > lead ? uint32_t(std::min<uint64_t>(size, done - lead)) : 0;
        std::memcpy(buffer, aligned + lead, copied);
        if (count != nullptr)
            *count = copied;
    }
    Memory::Free(raw, 0, __FILE__, __LINE__, "IOFileUnit");
    close(fd);
    return read;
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
