// The socket helpers over Windows Sockets 2. Sockets are not inherited by child processes, and a send
// to a peer that has gone fails with an error instead of ending the process.
#include "system/net/Socket.h"
#include "system/net/SocketPlatform.h"

#include "system/thread/Thread.h"
#include "system/time/Time.h"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>

// After the system headers, which it needs.
#include "system/net/SocketCommon.h"

namespace Tarnvale::Net {

namespace {

SOCKET Native(Socket socket)
{
    return static_cast<SOCKET>(socket);
}

// Adds the first kSelectCap sockets of a list to a set; answers how many were added.
int AddToSet(const Socket* list, fd_set* set)
{
    FD_ZERO(set);
    int added = 0;
    for (; list && list[added] != kNoSocket && added < kSelectCap; ++added)
        FD_SET(Native(list[added]), set);
    return added;
}

// Rewrites a list to hold its ready sockets.
void KeepReady(Socket* list, int count, const fd_set* ready, const fd_set* failed)
{
    if (!list)
        return;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        SOCKET socket = Native(list[i]);
        if (FD_ISSET(socket, ready) || (failed != nullptr && FD_ISSET(socket, failed)))
            list[kept++] = list[i];
    }
    list[kept] = kNoSocket;
}

} // namespace

int32_t GetLastSocketError()
{
    return WSAGetLastError();
}

bool IsWouldBlock(int32_t socketError)
{
    return socketError == WSAEWOULDBLOCK || socketError == WSAEINPROGRESS;
}

bool Startup()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) == 0)
        return true;
    SetError(kNetErrorStartup);
    return false;
}

bool Cleanup()
{
    return WSACleanup() == 0;
}

bool CreateSocket(Socket* socket)
{
    static bool started = Startup();
    SOCKET native = started ? WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED |
                                         WSA_FLAG_NO_HANDLE_INHERIT)
                            : INVALID_SOCKET;
    // Systems before Windows 7 SP1 do not know the flag; the handle is made not inheritable instead.
    if (native == INVALID_SOCKET && started && WSAGetLastError() == WSAEINVAL) {
        native = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (native != INVALID_SOCKET)
            SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0);
    }
    return Common::TakeCreated(socket, native, native != INVALID_SOCKET);
}

bool SwitchNonBlocking(Socket socket, bool on)
{
    u_long mode = on ? 1 : 0;
    return ioctlsocket(Native(socket), FIONBIO, &mode) == 0;
}

bool CloseSocket(Socket* socket, bool abortive)
{
    if (*socket == kNoSocket)
        return true;
    int kept = WSAGetLastError();
    Common::PrepareClose(*socket, abortive, Native);
    closesocket(Native(*socket));
    *socket = kNoSocket;
    WSASetLastError(kept);
    return true;
}

bool Listen(Socket* socket, uint16_t port)
{
    // Windows lets address reuse take a port another socket listens on; exclusive use is the safe form.
    return Common::ListenWith(socket, port, SO_EXCLUSIVEADDRUSE, Native);
}

bool Accept(Socket listening, Address* peer, Socket* socket)
{
    // An accepted socket takes the listening socket's blocking mode and is not inherited either.
    sockaddr_in native{};
    int length = sizeof(native);
    SOCKET accepted = accept(Native(listening), reinterpret_cast<sockaddr*>(&native), &length);
    if (accepted == INVALID_SOCKET)
        return false;
    SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    if (peer)
        *peer = Common::FromSockaddr(native);
    *socket = static_cast<Socket>(accepted);
    return true;
}

bool Connect(const Address& address, Socket* socket)
{
    return Common::ConnectWith(address, socket, Native);
}

bool WaitForListed(Socket* readList, Socket* writeList, int64_t timeoutMicroseconds)
{
    fd_set reads, writes, failures;
    int readCount = AddToSet(readList, &reads);
    int writeCount = AddToSet(writeList, &writes);
    // A failed non-blocking connect shows in the exception set; it counts as ready for writing.
    AddToSet(writeList, &failures);
    int64_t seconds = std::min<int64_t>(timeoutMicroseconds / 1000000, LONG_MAX);
    timeval timeout{static_cast<long>(seconds), static_cast<long>(timeoutMicroseconds % 1000000)};
    int ready = select(0, readCount ? &reads : nullptr, writeCount ? &writes : nullptr,
                       writeCount ? &failures : nullptr, &timeout);
    if (ready == SOCKET_ERROR)
        return false;
    KeepReady(readList, readCount, &reads, nullptr);
    KeepReady(writeList, writeCount, &writes, &failures);
    return ready > 0;
}

int64_t Send(Socket socket, const void* data, size_t size)
{
    int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
    int sent = send(Native(socket), static_cast<const char*>(data), length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int64_t Receive(Socket socket, void* data, size_t size)
{
    int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
    int received = recv(Native(socket), static_cast<char*>(data), length, 0);
    return received == SOCKET_ERROR ? -1 : received;
}

int32_t GetPendingError(Socket socket)
{
    int error = 0;
    int length = sizeof(error);
    if (getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return -1;
    return error;
}

bool ResolveHost(const char* host, Address* records, int* count)
{
    static bool started = Startup();
    return started && Common::ResolveStarted(host, records, count);
}

} // namespace Tarnvale::Net
