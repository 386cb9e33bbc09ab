// LockFile_Win32.cpp - lock files on Windows: the file opened through the file interface sharing
// nothing, so that every other open of it, in any process, is refused while the lock is held; the
// holder closes it and deletes it, and a delete that comes after another holder's open is refused.
// The file grants access to its owner alone, so that a user who may only read the folder cannot open
// it (an open for reading that shares nothing would block every holder).
#include "system/file/LockFile.h"

#include "system/file/File.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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

// Gives the open file a protected access list that grants its owner (and the system) full access and
// nobody else any; a file system without access lists keeps what it has. Changing the access list
// touches no data: a second handle for it is opened beside the first, which shares nothing.
void GrantOwnerAlone(HANDLE file)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    HANDLE access = ReOpenFile(file, WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (access != INVALID_HANDLE_VALUE) {
        if (GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) && present)
            SetSecurityInfo(access, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr);
        CloseHandle(access);
    }
    LocalFree(descriptor);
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
    GrantOwnerAlone(reinterpret_cast<HANDLE>(file->handle));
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
