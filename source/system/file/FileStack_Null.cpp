// The null stack: the bottom of the standard stack, where every request ends unanswered.
#include "system/file/FileStacks.h"

namespace Tarnvale {

namespace {

bool Refuse(FileStack*, FileRequest*)
{
    return false;
}

bool Accept(FileStack*, FileRequest*)
{
    return true;
}

FileStack MakeNullStack(const FileStack* self)
{
    FileStack stack = MakeFileStackTemplate(self, Refuse);
    stack.Op(kFileOpShutdown) = Accept;
    return stack;
}

} // namespace

const FileStack* FileStack_Null()
{
    static const FileStack stack = MakeNullStack(&stack);
    return &stack;
}

} // namespace Tarnvale
