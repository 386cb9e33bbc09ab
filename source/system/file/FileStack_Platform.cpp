// The portable half of the platform's file stack: the operations that need no host and the table.
#include "system/file/FileStack_Platform.h"

#include "system/error/ErrorState.h"
#include "system/file/FileStacks.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"

namespace Tarnvale {

namespace PlatformFile {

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

namespace {

bool OpFailUnsupported(FileStack*, FileRequest*)
{
    ErrorState::Get()->SetLastError(kFileErrorNotSupported);
    return false;
}

bool OpRead(FileStack*, FileRequest* request) { return Transfer(request, false, false); }
bool OpReadAt(FileStack*, FileRequest* request) { return Transfer(request, false, true); }
bool OpWrite(FileStack*, FileRequest* request) { return Transfer(request, true, false); }
bool OpWriteAt(FileStack*, FileRequest* request) { return Transfer(request, true, true); }

bool OpGetRootLength(FileStack*, FileRequest* request)
{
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

} // namespace PlatformFile

const FileStack* PlatformFileStack()
{
    static const FileStack stack = PlatformFile::MakePlatformStack(&stack);
    return &stack;
}

} // namespace Tarnvale
