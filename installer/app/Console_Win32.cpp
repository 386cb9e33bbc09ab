// Console_Win32.cpp - terminal test, writes and waiting reads on the C runtime's descriptors over
// Windows handles: a console, a pipe or a file.
#include "app/Console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

namespace {

HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

bool IsConsoleHandle(HANDLE handle)
{
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

} // namespace

bool IsTerminalDescriptor(int descriptor)
{
    const HANDLE handle = HandleOf(descriptor);
    return handle != INVALID_HANDLE_VALUE && IsConsoleHandle(handle);
}

void WriteToDescriptor(int descriptor, std::string_view text)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    while (!text.empty()) {
        const DWORD piece = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), piece, &written, nullptr) || written == 0)
            return; // an output that is gone loses what the program shows, nothing more
        text.remove_prefix(written);
    }
}

int WaitForInput(int descriptor, int milliseconds)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE: {
        // A pipe has no waitable readiness: its content is looked at every few milliseconds.
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
                return GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1; // the read then sees the end
            if (available > 0)
                return 1;
            if (GetTickCount64() >= end)
                return 0;
            Sleep(5);
        }
    }
    case FILE_TYPE_CHAR:
        // A console is signalled by any input event; the read then waits for a whole line.
        if (IsConsoleHandle(handle)) {
            const DWORD waited = WaitForSingleObject(handle, static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds));
            return waited == WAIT_OBJECT_0 ? 1 : waited == WAIT_TIMEOUT ? 0 : -1;
        }
        return 1;
    default:
        return 1; // a file is always ready
    }
}

long ReadFromDescriptor(int descriptor, char* buffer, unsigned long capacity)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DWORD count = 0;
    if (!ReadFile(handle, buffer, capacity > 0x10000 ? 0x10000 : static_cast<DWORD>(capacity), &count, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(count);
}
