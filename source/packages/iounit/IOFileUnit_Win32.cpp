// The host side of the file units on Windows: reads straight from disk and unbuffered transfers.
#include "packages/iounit/IOFilePlatform.h"

#include "system/file/File.h"
#include "system/string/WideText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace Tarnvale::IOFilePlatform {

DirectFile OpenDirect(const char* path)
{
    char full[1024];
    if (path == nullptr || !MakeAbsolutePath(path, full, sizeof full))
        return kNoDirectFile;
    WideText::Wide wide(full);
    // Sharing both reads and writes lets this second handle open while the unit's own File still
    // holds the same file.
    HANDLE handle = CreateFileW(wide.Get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING, nullptr);
    // A volume without unbuffered reads still serves the bytes on disk, past the file stacks.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        handle = CreateFileW(wide.Get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // INVALID_HANDLE_VALUE is -1 as an integer, the same value as kNoDirectFile.
    return handle == INVALID_HANDLE_VALUE ? kNoDirectFile : reinterpret_cast<DirectFile>(handle);
}

bool ReadDirectAt(DirectFile file, uint8_t* data, size_t length, uint64_t at, size_t* done)
{
    *done = 0;
    while (*done < length) {
        // The offset travels with each call, split into two 32-bit halves, so the read does not
        // depend on the handle's file pointer.
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at + *done);
        position.OffsetHigh = static_cast<DWORD>((at + *done) >> 32);
        DWORD moved = 0;
        // ReadFile takes a 32-bit length. The cap of 1 GiB is a multiple of kDirectReadPage, so a
        // longer range is still split at page boundaries.
        DWORD want = static_cast<DWORD>(std::min<size_t>(length - *done, 0x40000000));
        // Reaching the end of the file is a success; *done then tells how much came before it.
        if (!ReadFile(reinterpret_cast<HANDLE>(file), data + *done, want, &moved, &position))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (moved == 0)
            break;
        *done += moved;
    }
    return true;
}

void CloseDirect(DirectFile file)
{
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

uint32_t GetSectorSize(File* file)
{
    if (file == nullptr || file->handle == File::kInvalidHandle || file->path == nullptr)
        return 0;
    char full[1024];
    // Only a path with a drive letter names a root to ask about. Others, such as network paths,
    // return 0, and the aligned unit uses its fallback alignment.
    if (!MakeAbsolutePath(file->path, full, sizeof full) || full[0] == '\0' || full[1] != ':')
        return 0;
    // For D:\data\a.bin this builds D:\, the form of root that GetDiskFreeSpaceW expects.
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
    // Keeps the file's present mode bits and adds the unbuffered one.
    request.mode = file->mode | kFileModeWriteThrough;
    int64_t position = 0;
    // The position is saved before the mode change because the reopened handle does not carry it
    // over; it is restored below.
    if (!File::GetPosition(file, &position) || !File::Run(&request))
        return false;
    return File::SetPosition(file, position, kFileOriginBegin);
}

} // namespace Tarnvale::IOFilePlatform
