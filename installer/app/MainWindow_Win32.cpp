// MainWindow_Win32.cpp - the single-instance lock on Windows: a file in the temporary folder opened
// without sharing, so that a second opener is refused, and held until the process ends.
#include "app/MainWindowPlatform.h"

#include "system/string/WideText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

HANDLE& LockHandle()
{
    static HANDLE handle = INVALID_HANDLE_VALUE;
    return handle;
}

} // namespace

bool TakeInstanceLock(const std::string& hostPath)
{
    HANDLE& held = LockHandle();
    if (held != INVALID_HANDLE_VALUE)
        return true;
    // Opening the link itself rather than its target: the temporary folder is shared, and the lock
    // file is never written.
    const Tarnvale::WideText::Wide path(hostPath.c_str());
    const HANDLE handle = CreateFileW(path.Get(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_SHARING_VIOLATION;
    held = handle;
    return true;
}

void ReleaseInstanceLock()
{
    HANDLE& held = LockHandle();
    if (held == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
}
