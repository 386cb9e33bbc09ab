// What each socket twin (Socket_Posix.cpp, Socket_Win32.cpp) provides to the portable Socket.cpp.
// Internal to source/system/net.
#pragma once

#include "system/net/Socket.h"

#include <cstdint>

namespace Tarnvale::Net {

// Sets or clears the socket's non-blocking mode; answers whether the system did.
bool SwitchNonBlocking(Socket socket, bool on);

// Select over lists of which at least one holds a socket; the time-out is not negative.
bool WaitForListed(Socket* readList, Socket* writeList, int64_t timeoutMicroseconds);

} // namespace Tarnvale::Net
