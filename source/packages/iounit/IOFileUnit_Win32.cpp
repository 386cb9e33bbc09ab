// The host side of the file units on Windows: reads straight from disk and unbuffered transfers.
#include "packages/iounit/IOFilePlatform.h"

#include "system/file/File.h"
#include "system/memory/StackedAllocator.h"
#include "system/string/WideText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace Tarnvale::IOFilePlatform {

namespace {

HANDLE OpenForDirectRead(const char* path)
{
    WideText::Wide wide(path);
    HANDLE handle = CreateFileW(wide.Get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING, nullptr);
    // A volume without unbuffered reads still serves the bytes on disk, past the file stacks.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        handle = CreateFileW(wide.Get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle;
}

bool ReadFully(HANDLE handle, uint8_t* data, size_t length, uint64_t at, size_t* done)
{
    *done = 0;
    while (*done < length) {
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at + *done);
        position.OffsetHigh = static_cast<DWORD>((at + *done) >> 32);
        DWORD moved = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(length - *done, 0x40000000));
        if (!ReadFile(handle, data + *done, want, &moved, &position))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (moved == 0)
            break;
        *done += moved;
    }
    return true;
}

} // namespace

bool ReadDirect(const char* path, void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    if (count != nullptr)
        *count = 0;
    char full[1024];
    if (offset < 0 || path == nullptr || !MakeAbsolutePath(path, full, sizeof full))
        return false;
    HANDLE handle = OpenForDirectRead(full);
    if (handle == INVALID_HANDLE_VALUE)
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
    bool read = ReadFully(handle, aligned, size_t(length), start, &done);
    if (read) {
        uint32_t copied = done > lead ? uint32_t(std::min<uint64_t>(size, done - lead)) : 0;
        std::memcpy(buffer, aligned + lead, copied);
        if (count != nullptr)
            *count = copied;
    }
    Memory::Free(raw, 0, __FILE__, __LINE__, "IOFileUnit");
    CloseHandle(handle);
    return read;
}

uint32_t GetSectorSize(File* file)
{
    if (file == nullptr || file->handle == File::kInvalidHandle || file->path == nullptr)
        return 0;
    char full[1024];
    if (!MakeAbsolutePath(file->path, full, sizeof full) || full[0] == '\0' || full[1] != ':')
        return 0;
    wchar_t root[] = {static_cast<wchar_t>(full[0]), L':', L'\\', L'\0'};
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
    if (!GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return 0;
    return bytesPerSector;
}

bool EnableUnbuffered(File* file)
{
    // A Windows handle cannot change its buffering; the file is reopened unbuffered instead.
    if (file == nullptr || file->handle == File::kInvalidHandle)
        return false;
    FileRequest request;
    request.op = kFileOpSetMode;
    request.file = file;
    request.mode = file->mode | kFileModeWriteThrough;
    int64_t position = 0;
    if (!File::GetPosition(file, &position) || !File::Run(&request))
        return false;
    return File::SetPosition(file, position, kFileOriginBegin);
}

} // namespace Tarnvale::IOFilePlatform
