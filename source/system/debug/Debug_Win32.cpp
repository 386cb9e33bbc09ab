// Debug_Win32.cpp - the breakpoint trap on Windows.
#include "system/debug/Debug.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Tarnvale::Debug {

// Only with a debugger attached: without one the trap would end the process.
void Break() {
    if (IsDebuggerPresent())
        DebugBreak();
}

} // namespace Tarnvale::Debug
