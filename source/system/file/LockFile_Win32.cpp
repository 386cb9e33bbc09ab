// LockFile_Win32.cpp - lock files on Windows: the file opened through the file interface sharing
// nothing, so that every other open of it, in any process, is refused while the lock is held; the
// holder closes it and deletes it, and a delete that comes after another holder's open is refused.
#include "system/file/LockFile.h"

#include "system/file/File.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Tarnvale {

namespace {

File* Opened(intptr_t handle)
{
    return reinterpret_cast<File*>(handle);
}

bool FullForm(const char* path, std::string& full)
{
    char buffer[1024];
    if (path == nullptr || !WindowsPath::MakeFull(path, nullptr, buffer, sizeof buffer))
        return false;
    full = buffer;
    return true;
}

} // namespace

LockTaken LockFile::Take(const char* path, uint32_t)
{
    if (IsHeld())
        return Holds(path) ? LockTaken::kTaken : LockTaken::kUnusable;
    std::string full;
    File* file = nullptr;
    if (!FullForm(path, full))
        return LockTaken::kUnusable;
    if (!File::Open(full.c_str(), kFileModeRead | kFileModeWrite, &file))
        return File::LastFailureWasSharingViolation() ? LockTaken::kHeldByAnother
               : File::LastFailureWasAccessDenied()   ? LockTaken::kDenied
                                                      : LockTaken::kUnusable;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file->handle), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || info.nNumberOfLinks != 1) {
        File::Close(file);
        return LockTaken::kUnusable;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    path_ = full;
    return LockTaken::kTaken;
}

// Windows names are compared without regard to case.
bool LockFile::Holds(const char* path) const
{
    std::string full;
    return IsHeld() && FullForm(path, full) && String::EqualsI(full.c_str(), path_.c_str());
}

void LockFile::SetInheritedByLaunchedPrograms(bool) {}

void LockFile::Release()
{
    if (!IsHeld())
        return;
    File::Close(Opened(handle_));
    File::Delete(path_.c_str());
    handle_ = kNoHandle;
    path_.clear();
}

} // namespace Tarnvale
