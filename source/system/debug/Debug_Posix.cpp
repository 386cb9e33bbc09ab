// Debug_Posix.cpp - the breakpoint trap on POSIX.
#include "system/debug/Debug.h"

#include <signal.h>

namespace Tarnvale::Debug {

// SIGTRAP is ignored for the moment of the trap: a tracing debugger still sees the signal and stops,
// while a process without one continues instead of dumping core.
void Break() {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTRAP, &ignore, &previous);
    raise(SIGTRAP);
    sigaction(SIGTRAP, &previous, nullptr);
}

} // namespace Tarnvale::Debug
