// The socket helpers that read the same over both socket interfaces. Internal to source/system/net:
// included by Socket_Posix.cpp and Socket_Win32.cpp after their system's socket headers, which declare
// every system name used here; the twin hands in its conversion to the native socket.
#pragma once

#include "system/net/Socket.h"
#include "system/time/Time.h"

#include <algorithm>
#include <cstdint>

namespace Tarnvale::Net::Common {

constexpr int kBufferSize = 16384;
constexpr int kListenBacklog = 10;

inline sockaddr_in ToSockaddr(const Address& address)
{
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_port = htons(address.port);
    native.sin_addr.s_addr = htonl(address.ip);
    return native;
}

inline Address FromSockaddr(const sockaddr_in& native)
{
    return Address{ntohl(native.sin_addr.s_addr), ntohs(native.sin_port)};
}

// Makes a buffer the wanted size unless it already is; a failure is of no consequence.
template <typename NativeSocket>
void SizeBuffer(NativeSocket socket, int option)
{
    int size = 0;
    socklen_t length = sizeof(size);
    if (getsockopt(socket, SOL_SOCKET, option, reinterpret_cast<char*>(&size), &length) == 0 && size == kBufferSize)
        return;
    size = kBufferSize;
    setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&size), sizeof(size));
}

// Hands out a socket that the system made (`made`), with the buffer sizes every socket gets, or
// records that none was made.
template <typename NativeSocket>
bool TakeCreated(Socket* socket, NativeSocket native, bool made)
{
    if (!made) {
        *socket = kNoSocket;
        SetError(kNetErrorSocket);
        return false;
    }
    SizeBuffer(native, SO_RCVBUF);
    SizeBuffer(native, SO_SNDBUF);
    *socket = static_cast<Socket>(native);
    return true;
}

// Before a socket is closed: blocking again, so that the close sends what is queued, or, for an
// abortive close, with a linger time of zero, so that the close resets the connection.
template <typename NativeSocket>
void PrepareClose(Socket socket, bool abortive, NativeSocket (*native)(Socket))
{
    SetNonBlocking(socket, false);
    if (abortive) {
        linger hard{1, 0};
        setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
    }
}

// Listen over the system's option `reuseOption`, which decides who else may take the port.
template <typename NativeSocket>
bool ListenWith(Socket* socket, uint16_t port, int reuseOption, NativeSocket (*native)(Socket))
{
    if (!CreateSocket(socket))
        return false;
    int code = 0;
    int on = 1;
    sockaddr_in any = ToSockaddr(Address{INADDR_ANY, port});
    if (setsockopt(native(*socket), SOL_SOCKET, reuseOption, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
        code = kNetErrorReuseAddress;
    else if (!SetNonBlocking(*socket, true))
        code = kNetErrorNonBlocking;
    else if (bind(native(*socket), reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
        code = kNetErrorBind;
    else if (listen(native(*socket), kListenBacklog) != 0)
        code = kNetErrorListen;
    if (code == 0)
        return true;
    CloseSocket(socket, false);
    SetError(code);
    return false;
}

template <typename NativeSocket>
bool ConnectWith(const Address& address, Socket* socket, NativeSocket (*native)(Socket))
{
    sockaddr_in target = ToSockaddr(address);
    if (connect(native(*socket), reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0)
        return true;
    if (IsWouldBlock(GetLastSocketError()))
        return false;
    CloseSocket(socket, false);
    SetError(kNetErrorConnect);
    return false;
}

// ResolveHost once the socket interface is started.
inline bool ResolveStarted(const char* host, Address* records, int* count)
{
    char name[256];
    if (!host) {
        if (gethostname(name, sizeof(name)) != 0)
            return false;
        name[sizeof(name) - 1] = '\0';
        host = name;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
        return false;
    int copied = 0;
    for (addrinfo* entry = found; entry && copied < *count; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in))
            records[copied++] = Address{ntohl(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr), 0};
    }
    freeaddrinfo(found);
    *count = copied;
    if (copied == 0)
        return false;
    SortAndShuffle(records, copied, static_cast<uint32_t>(Time::GetTickMilliseconds()));
    return true;
}

} // namespace Tarnvale::Net::Common
