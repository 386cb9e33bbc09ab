// LockFile_Win32.cpp - lock files on Windows: the file opened without sharing, never through a
// reparse point, and marked for deletion by its holder before the handle closes.
#include "system/file/LockFile.h"

#include "system/string/WideText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Tarnvale {

namespace {

HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    return CreateFileW(WideText::Wide(path).Get(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool SameFile(HANDLE first, HANDLE second)
{
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    return GetFileInformationByHandle(first, &a) && GetFileInformationByHandle(second, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

LockTaken LockFile::Take(const char* path, uint32_t)
{
    if (IsHeld())
        return Holds(path) ? LockTaken::kTaken : LockTaken::kUnusable;
    // Deleting is asked for so that the holder can remove the file; a file that this user may not
    // delete still holds the lock.
    HANDLE file = Open(path, GENERIC_READ | DELETE, 0, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = Open(path, GENERIC_READ, 0, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? LockTaken::kHeldByAnother : LockTaken::kUnusable;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
        CloseHandle(file);
        return LockTaken::kUnusable;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    return LockTaken::kTaken;
}

bool LockFile::Holds(const char* path) const
{
    if (!IsHeld())
        return false;
    // Asking for no access is not kept out by the holder's sharing.
    HANDLE named = Open(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    const bool same = SameFile(reinterpret_cast<HANDLE>(handle_), named);
    CloseHandle(named);
    return same;
}

void LockFile::Release()
{
    if (!IsHeld())
        return;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    handle_ = kNoHandle;
}

} // namespace Tarnvale
