// The handler templates that the core library provides: the null stack, the throttle stack and the
// platform's stack.
#pragma once

#include "system/file/File.h"

namespace Tarnvale {

// Builds a template: identity = itself, no next, every entry `fill` (or empty).
FileStack MakeFileStackTemplate(const FileStack* self, FileOperation fill);

// Every operation answers false without touching the request, except Shutdown (true). The bottom of
// the standard stack.
const FileStack* FileStack_Null();

// Passes everything on and paces Read and ReadAt to 56,888 bytes per second. Never pushed by the
// program; kept for measuring slow media.
const FileStack* FileStack_Throttle();

// The POSIX host's stack (FileStack_Posix.cpp), or the Windows one (FileStack_Win32.cpp): only this
// platform's is defined.
const FileStack* FileStack_Posix();
const FileStack* FileStack_Win32();

// The stack that does the real work on this platform (FileStack_Posix.cpp / FileStack_Win32.cpp).
const FileStack* PlatformFileStack();

// Helpers shared by the stacks that open real files.

// A zero-filled record with a copy of `path` ("/" turned into "") behind it, invalid handle; none when
// the path is longer than 1,023 bytes.
File* AllocateFileRecord(const char* path);
void FreeFileRecord(File* file);

// Sets the thread's last error to `code`, adds the error record `format` (one "%s" for `path`, or none)
// with domain 1, and answers false.
bool FailWithRecord(int32_t code, const char* format, const char* path);

// Copies `from` to `to` through the top of the stack: the source opened with mode 0x1005 (error 2),
// the target with 0x402, or 0xC02 unless `overwrite` (error 4); chunks of at most 10 MiB read and
// written at the same offsets. A source that ends before its announced size fails the copy instead of
// looping. After a failure the target is deleted.
bool CopyThroughTop(const char* from, const char* to, bool overwrite);

} // namespace Tarnvale
