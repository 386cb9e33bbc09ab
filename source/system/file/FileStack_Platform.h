// The operations of the platform's file stack. Internal to source/system/file: the portable half
// (FileStack_Platform.cpp) defines the operations that read no host and builds the operation table; the
// twin of this platform (FileStack_Posix.cpp / FileStack_Win32.cpp) defines the rest.
#pragma once

#include "system/file/File.h"

#include <string>
#include <utility>
#include <vector>

namespace Tarnvale::PlatformFile {

// Portable helpers.

// Sets the thread's last error to kFileErrorInvalid and answers false.
bool FailInvalid();
// Whether the record exists and holds an open host handle.
bool HasHandle(const File* file);
// Copies `text` into the request's buffer when it fits (kFileErrorInvalid otherwise); a path is never cut.
bool CopyText(const char* text, char* buffer, int32_t capacity);

// The capacity of a path in Windows form handed to the host.
constexpr size_t kConvertedPathCapacity = 1024;
// The path with every "/" turned into "\"; false when it is missing, does not fit, or holds a character
// that decodes to NUL (an overlong form such as C0 80), at which the wide form of the name would end.
bool ConvertPath(const char* path, char (&converted)[kConvertedPathCapacity]);
// Open's record for a file the host opened: the request's own or a new one for `path`, holding the
// handle, the mode and fresh information.
File* TakeOpenedFile(FileRequest* request, const char* path, intptr_t handle);

// Closes the record's host handle (the twin's).
void CloseHandleOf(File* file);
// Brings the File's cached information up to date from the host; it stays stale when the file cannot be
// examined (the twin's).
void RefreshInfo(File* file);
// SetMode's first half: takes the new mode (write-through stays as it was), closes the handle and
// answers the mode to open the file again with: as it stands, never created or truncated.
uint32_t CloseForReopen(File* file, uint32_t mode);
// GetInfo of an open file: its information, refreshed, in the record.
bool GetOpenFileInfo(FileRequest* request);
// Hands the listed entries (name, is a folder) to the request's callback in byte order; false when the
// callback stops the listing.
bool ReportSorted(FileRequest* request, std::vector<std::pair<std::string, bool>>& entries);

// Read, ReadAt, Write and WriteAt: the request's whole size unless the file ends (reads) or the host
// fails; a positioned transfer leaves the file position behind the bytes moved. Refuses a record without
// handle; a write makes the cached information stale.
bool Transfer(FileRequest* request, bool write, bool positioned);
// The host's part of Transfer, for an open record and a size above zero (the twin's).
bool HostTransfer(FileRequest* request, bool write, bool positioned);

// The host's error of the calling thread: cleared before each request, and asked after one failed
// whether the host ran out of space on the disk, refused an open because another open holds the
// file without sharing it, or denied the access (the twin's).
void ClearHostError();
bool HostErrorIsDiskFull();
bool HostErrorIsSharingViolation();
bool HostErrorIsAccessDenied();
// The kind of the FIFO, device or socket an open refused; kFileKindNone for any other failure.
int32_t HostErrorSpecialKind();

// File::GetVolumePath (the twin's).
bool VolumePath(const char* path, char* out, size_t capacity);
// File::LiesBelow.
bool LiesBelow(const char* folder, const char* path);
// File::IsWrittenByTrustedUser of an open record: fills in the owners and answers whether it is
// trusted (the twin's).
bool WrittenByTrustedUser(File* file, const char* gameFolder, FileWriters& writers);
// File::IsOwnedByFolderOwnerOrUser of an open record; `owner` gets the file's owner (the twin's).
bool OwnedByFolderOwnerOrUser(File* file, const char* folder, std::string& owner);
// Windows only: whether the access list (an ACL; none: everyone may do everything) grants any of the
// `rights` (an ACCESS_MASK) to a user other than the `count` trusted SIDs, so that they could change
// what it guards. Entries that only pass down to what a folder will hold are not counted; a granting
// entry of another kind than the plain one counts as granting all.
bool AccessListLetsOthersChange(const void* list, uint32_t rights, const void* const* trusted, size_t count);
// Windows only: whether a reparse point below a held folder may be followed as far as who made it and
// who may change it go: its owner (a SID) is this user or the folder's owner (none: unknown), and its
// access list lets none but its owner, this user, the system and the administrators change it or its
// target.
bool LinkIsTrusted(const void* owner, const void* folderOwner, const void* list);
// The capacity of a host form.
constexpr size_t kHostFormCapacity = 4096;
// The form in which the host names a path, for telling whether one place lies below another: on
// POSIX its host path after the lookup that ignores case, on Windows its full path; without trailing
// separators (a root keeps its one). False when it cannot be had (the twin's).
bool HostForm(const char* path, char* out, size_t capacity);
// The part of a host form below a folder's host form, or null when it does not lie strictly below
// it: compared exactly on POSIX, ignoring case on Windows (the twin's).
const char* BelowHostForm(const char* host, const char* folder);
// Copies a host form without its trailing separators, keeping at least its first `keep` characters (a
// root's separator); false when it does not fit.
bool CopyWithoutTrailingSeparators(const char* form, size_t keep, char separator, char* out, size_t capacity);

// The operations, one for each entry of the table.
bool OpSetWorkingDirectory(FileStack*, FileRequest* request);
bool OpClose(FileStack*, FileRequest* request); // portable
bool OpGetWorkingDirectory(FileStack*, FileRequest* request);
bool OpEnumerateDirectory(FileStack*, FileRequest* request);
bool OpGetKind(FileStack*, FileRequest* request);
bool OpFlush(FileStack*, FileRequest* request);
bool OpGetInfo(FileStack*, FileRequest* request);
bool OpGetFreeSpace(FileStack*, FileRequest* request);
bool OpGetPosition(FileStack*, FileRequest* request);
bool OpIsReadOnly(FileStack*, FileRequest* request);
bool OpMakeAbsolutePath(FileStack*, FileRequest* request);
bool OpCreateDirectory(FileStack*, FileRequest* request);
bool OpMove(FileStack*, FileRequest* request);
bool OpCopy(FileStack*, FileRequest* request);
bool OpOpen(FileStack*, FileRequest* request);
bool OpRemoveDirectory(FileStack*, FileRequest* request);
bool OpSetMode(FileStack*, FileRequest* request);
bool OpSetSize(FileStack*, FileRequest* request);
bool OpSetInfo(FileStack*, FileRequest* request);
bool OpSetPosition(FileStack*, FileRequest* request);
bool OpDelete(FileStack*, FileRequest* request);

} // namespace Tarnvale::PlatformFile
