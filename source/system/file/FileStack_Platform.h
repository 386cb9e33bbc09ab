// The operations of the platform's file stack. Internal to source/system/file: the portable half
// (FileStack_Platform.cpp) defines the operations that read no host and builds the operation table; the
// twin of this platform (FileStack_Posix.cpp / FileStack_Win32.cpp) defines the rest.
#pragma once

#include "system/file/File.h"

namespace Tarnvale::PlatformFile {

// Portable helpers.

// Sets the thread's last error to kFileErrorInvalid and answers false.
bool FailInvalid();
// Whether the record exists and holds an open host handle.
bool HasHandle(const File* file);
// Copies `text` into the request's buffer when it fits (kFileErrorInvalid otherwise); a path is never cut.
bool CopyText(const char* text, char* buffer, int32_t capacity);

// The host's transfer: reads or writes the request's whole size unless the file ends (reads) or the host
// fails; a positioned transfer leaves the file position behind the bytes moved.
bool Transfer(FileRequest* request, bool write, bool positioned);

// The operations, one for each entry of the table.
bool OpSetWorkingDirectory(FileStack*, FileRequest* request);
bool OpClose(FileStack*, FileRequest* request);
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
