// The portable half of the platform's file stack: the operations that need no host and the table.
#include "system/file/FileStack_Platform.h"

#include "system/error/ErrorState.h"
#include "system/file/FileStacks.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"

#include <algorithm>
#include <cstring>

namespace Tarnvale {

namespace PlatformFile {

// Supplies the operations on real files that need no direct system call, and the table that
// assigns a handler to each operation. A handler checks the request, passes system work to helpers
// such as HostTransfer, CloseHandleOf and RefreshInfo, and reports a bad argument through
// FailInvalid. The handlers share the File record: its handle tells whether the file is open, and
// infoValid whether its cached info can be used. TakeOpenedFile fills that record, CloseForReopen
// prepares it for another open, and OpClose frees it.
bool FailInvalid()
{
    ErrorState::Get()->SetLastError(kFileErrorInvalid);
    return false;
}

bool HasHandle(const File* file)
{
    return file != nullptr && file->handle != File::kInvalidHandle;
}

bool CopyText(const char* text, char* buffer, int32_t capacity)
{
    return String::CopyIfFits(buffer, static_cast<size_t>(capacity), text) || FailInvalid();
}

// Returns false without setting an error, so the caller must report the failure.
bool ConvertPath(const char* path, char (&converted)[kConvertedPathCapacity])
{
    size_t length = path != nullptr ? std::strlen(path) : 0;
    if (path == nullptr || length >= kConvertedPathCapacity)
        return false;
    // Runs up to and including length to copy the terminator, which is why a path of exactly
    // kConvertedPathCapacity characters is refused above.
    for (size_t index = 0; index <= length; ++index)
        converted[index] = path[index] == '/' ? '\\' : path[index];
    // A character that decodes to NUL would end the system's wide form of the name there, and the
    // operation would reach another file.
    return !String::Utf8HoldsNul(converted);
}

// A request that already carries a file is a reopen: its record is reused with its old path, so
// pointers to it stay valid. Otherwise a new record is made from the path.
File* TakeOpenedFile(FileRequest* request, const char* path, intptr_t handle)
{
    File* file = request->file != nullptr ? request->file : AllocateFileRecord(path);
    file->handle = handle;
    file->mode = request->mode;
    // Info from an earlier open must not pass as current, so it is dropped before the refresh.
    file->infoValid = 0;
    file->info.name = file->path;
    RefreshInfo(file);
    return file;
}

bool Transfer(FileRequest* request, bool write, bool positioned)
{
    File* file = request->file;
    if (!HasHandle(file))
        return FailInvalid();
    // An empty transfer succeeds without a host call, but only on an open file.
    if (request->size == 0)
        return true;
    // A write can change the size and times. The cached info is dropped beforehand, so it is not
    // trusted after a failed or partial write either.
    if (write)
        file->infoValid = 0;
    return HostTransfer(request, write, positioned);
}

// Closes the handle but keeps the record, and returns the mode to open the file with again.
uint32_t CloseForReopen(File* file, uint32_t mode)
{
    // The old mode bits are kept except write-through, which stays on only if the new mode asks
    // for it.
    file->mode = mode | (file->mode & ~uint32_t{kFileModeWriteThrough});
    if (HasHandle(file))
        CloseHandleOf(file);
    // If the reopen fails, HasHandle then answers false and OpClose will not close the old handle
    // a second time.
    file->handle = File::kInvalidHandle;
    // The file exists by now, so the create bits are removed: repeating them could empty it or
    // make the open fail. Only the returned mode changes; file->mode keeps them.
    return (file->mode & ~uint32_t{kFileModeCreate | kFileModeCreateAlways | kFileModeCreateNew}) |
           kFileModeOpenExisting;
}

// The info pointer leads into the record, so it is valid only until the file is closed. It is set
// even when the result is false.
bool GetOpenFileInfo(FileRequest* request)
{
    if (request->file == nullptr)
        return FailInvalid();
    RefreshInfo(request->file);
    if (request->file->info.name == nullptr)
        request->file->info.name = request->file->path;
    request->infoPtr = &request->file->info;
    return request->file->infoValid != 0;
}

bool ReportSorted(FileRequest* request, std::vector<std::pair<std::string, bool>>& entries)
{
    // Sorts the caller's list in place by the bytes of the names, so the order does not depend on
    // how the entries were gathered.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, directory] : entries) {
        DirectoryEntry entry{request->path, name.c_str(), request->user, static_cast<uint8_t>(directory)};
        // A callback that answers false ends the listing and makes the whole request fail. The
        // entry's name points into the list, so a callback that keeps it must copy it.
        if (request->callback != nullptr && !request->callback(entry))
            return false;
    }
    return true;
}

// Closing no file succeeds. A record without a handle, as a failed reopen leaves it, is still
// freed, and the pointer must not be used afterwards.
bool OpClose(FileStack*, FileRequest* request)
{
    File* file = request->file;
    if (file == nullptr)
        return true;
    if (HasHandle(file))
        CloseHandleOf(file);
    FreeFileRecord(file);
    return true;
}

namespace {

bool OpFailUnsupported(FileStack*, FileRequest*)
{
    ErrorState::Get()->SetLastError(kFileErrorNotSupported);
    return false;
}

// The two flags are write and positioned; the At forms pass true for the second.
bool OpRead(FileStack*, FileRequest* request) { return Transfer(request, false, false); }
bool OpReadAt(FileStack*, FileRequest* request) { return Transfer(request, false, true); }
bool OpWrite(FileStack*, FileRequest* request) { return Transfer(request, true, false); }
bool OpWriteAt(FileStack*, FileRequest* request) { return Transfer(request, true, true); }

bool OpGetRootLength(FileStack*, FileRequest* request)
{
    // The answer travels in the request's position field.
    request->position = WindowsPath::RootLength(request->path);
    return true;
}

bool OpIsAbsolutePath(FileStack*, FileRequest* request)
{
    if (WindowsPath::IsAbsolute(request->path))
        return true;
    return FailInvalid();
}

bool OpShutdown(FileStack*, FileRequest*)
{
    return true;
}

// The template starts with null handlers, so each operation served here needs its own line below.
FileStack MakePlatformStack(const FileStack* self)
{
    FileStack stack = MakeFileStackTemplate(self, nullptr);
    stack.Op(kFileOpSetWorkingDirectory) = OpSetWorkingDirectory;
    stack.Op(kFileOpClose) = OpClose;
    stack.Op(kFileOpUnused) = OpFailUnsupported;
    stack.Op(kFileOpGetWorkingDirectory) = OpGetWorkingDirectory;
    stack.Op(kFileOpEnumerateDirectory) = OpEnumerateDirectory;
    stack.Op(kFileOpGetKind) = OpGetKind;
    stack.Op(kFileOpFlush) = OpFlush;
    stack.Op(kFileOpGetInfo) = OpGetInfo;
    stack.Op(kFileOpGetFreeSpace) = OpGetFreeSpace;
    stack.Op(kFileOpGetPosition) = OpGetPosition;
    stack.Op(kFileOpGetRootLength) = OpGetRootLength;
    stack.Op(kFileOpIsAbsolutePath) = OpIsAbsolutePath;
    stack.Op(kFileOpIsReadOnly) = OpIsReadOnly;
    stack.Op(kFileOpMakeAbsolutePath) = OpMakeAbsolutePath;
    stack.Op(kFileOpCreateDirectory) = OpCreateDirectory;
    stack.Op(kFileOpMove) = OpMove;
    stack.Op(kFileOpCopy) = OpCopy;
    stack.Op(kFileOpOpen) = OpOpen;
    stack.Op(kFileOpRead) = OpRead;
    stack.Op(kFileOpReadAt) = OpReadAt;
    stack.Op(kFileOpRemoveDirectory) = OpRemoveDirectory;
    stack.Op(kFileOpSetMode) = OpSetMode;
    stack.Op(kFileOpSetSize) = OpSetSize;
    stack.Op(kFileOpSetInfo) = OpSetInfo;
    stack.Op(kFileOpSetPosition) = OpSetPosition;
    stack.Op(kFileOpDelete) = OpDelete;
    stack.Op(kFileOpWrite) = OpWrite;
    stack.Op(kFileOpWriteAt) = OpWriteAt;
    stack.Op(kFileOpShutdown) = OpShutdown;
    return stack;
}

} // namespace

// The first keep characters are never stripped, which protects a root. With separator "/" and keep
// 1, "/a//" becomes "/a" and "/" stays. The result "/a" needs a capacity of 3; if it does not fit,
// out is left untouched.
bool CopyWithoutTrailingSeparators(const char* form, size_t keep, char separator, char* out, size_t capacity)
{
    size_t length = std::strlen(form);
    while (length > keep && form[length - 1] == separator)
        --length;
    if (length >= capacity)
        return false;
    std::memcpy(out, form, length);
    out[length] = '\0';
    return true;
}

// Compares the host forms, not the given spellings. False can also mean that one of the paths has
// no host form, so it does not prove that the path lies outside the folder.
bool LiesBelow(const char* folder, const char* path)
{
    char root[kHostFormCapacity];
    char host[kHostFormCapacity];
    return HostForm(folder, root, sizeof root) && HostForm(path, host, sizeof host) && BelowHostForm(host, root) != nullptr;
}

} // namespace PlatformFile

const FileStack* PlatformFileStack()
{
    static const FileStack stack = PlatformFile::MakePlatformStack(&stack);
    return &stack;
}

} // namespace Tarnvale
