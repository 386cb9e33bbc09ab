// The socket helpers over POSIX sockets.
#include "system/net/Socket.h"

#include "system/thread/Thread.h"
#include "system/time/Time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace Tarnvale::Net {

namespace {

constexpr int kBufferSize = 16384;
constexpr int kListenBacklog = 10;

int Fd(Socket socket)
{
    return static_cast<int>(socket);
}

sockaddr_in ToSockaddr(const Address& address)
{
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_port = htons(address.port);
    native.sin_addr.s_addr = htonl(address.ip);
    return native;
}

Address FromSockaddr(const sockaddr_in& native)
{
    return Address{ntohl(native.sin_addr.s_addr), ntohs(native.sin_port)};
}

// Makes a buffer the wanted size unless it already is; a failure is of no consequence.
void SizeBuffer(int fd, int option)
{
    int size = 0;
    socklen_t length = sizeof(size);
    if (getsockopt(fd, SOL_SOCKET, option, &size, &length) == 0 && size == kBufferSize)
        return;
    size = kBufferSize;
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size));
}

// Adds the first kSelectCap sockets of a list to the poll set; answers how many were added.
int AddToPollSet(const Socket* list, short events, pollfd* set, int used)
{
    int added = 0;
    for (; list && list[added] != kNoSocket && added < kSelectCap; ++added)
        set[used + added] = pollfd{Fd(list[added]), events, 0};
    return added;
}

// Rewrites a list to hold the ready sockets of its part of the poll set.
void KeepReady(Socket* list, const pollfd* set, int count, short readyEvents)
{
    if (!list)
        return;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (set[i].revents & readyEvents)
            list[kept++] = set[i].fd;
    }
    list[kept] = kNoSocket;
}

} // namespace

int32_t GetLastSocketError()
{
    return errno;
}

bool IsWouldBlock(int32_t socketError)
{
    return socketError == EWOULDBLOCK || socketError == EAGAIN || socketError == EINPROGRESS;
}

bool Startup()
{
    // POSIX sockets need no start-up.
    return true;
}

bool Cleanup()
{
    return true;
}

bool CreateSocket(Socket* socket)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *socket = kNoSocket;
        SetError(kNetErrorSocket);
        return false;
    }
    SizeBuffer(fd, SO_RCVBUF);
    SizeBuffer(fd, SO_SNDBUF);
    *socket = fd;
    return true;
}

bool SetNonBlocking(Socket socket, bool on)
{
    int flags = fcntl(Fd(socket), F_GETFL);
    if (flags >= 0) {
        flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (fcntl(Fd(socket), F_SETFL, flags) == 0)
            return true;
    }
    SetError(on ? kNetErrorNonBlocking : kNetErrorBlocking);
    return false;
}

bool CloseSocket(Socket* socket, bool abortive)
{
    if (*socket == kNoSocket)
        return true;
    int kept = errno;
    SetNonBlocking(*socket, false);
    if (abortive) {
        linger hard{1, 0};
        setsockopt(Fd(*socket), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    close(Fd(*socket));
    *socket = kNoSocket;
    errno = kept;
    return true;
}

bool Listen(Socket* socket, uint16_t port)
{
    if (!CreateSocket(socket))
        return false;
    int code = 0;
    int on = 1;
    sockaddr_in any = ToSockaddr(Address{INADDR_ANY, port});
    if (setsockopt(Fd(*socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        code = kNetErrorReuseAddress;
    else if (!SetNonBlocking(*socket, true))
        code = kNetErrorNonBlocking;
    else if (bind(Fd(*socket), reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
        code = kNetErrorBind;
    else if (listen(Fd(*socket), kListenBacklog) != 0)
        code = kNetErrorListen;
    if (code == 0)
        return true;
    CloseSocket(socket, false);
    SetError(code);
    return false;
}

bool Accept(Socket listening, Address* peer, Socket* socket)
{
    // An accepted socket takes the listening socket's blocking mode, as it does on Windows.
    int flags = fcntl(Fd(listening), F_GETFL);
    int acceptFlags = SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    sockaddr_in native{};
    socklen_t length = sizeof(native);
    int fd = accept4(Fd(listening), reinterpret_cast<sockaddr*>(&native), &length, acceptFlags);
    if (fd < 0)
        return false;
    if (peer)
        *peer = FromSockaddr(native);
    *socket = fd;
    return true;
}

bool Connect(const Address& address, Socket* socket)
{
    sockaddr_in native = ToSockaddr(address);
    if (connect(Fd(*socket), reinterpret_cast<sockaddr*>(&native), sizeof(native)) == 0)
        return true;
    if (IsWouldBlock(errno))
        return false;
    CloseSocket(socket, false);
    SetError(kNetErrorConnect);
    return false;
}

bool ConnectTo(Socket* socket, const Address& address, bool blocking)
{
    if (!CreateSocket(socket))
        return false;
    if (!SetNonBlocking(*socket, !blocking)) {
        int code = GetError();
        CloseSocket(socket, false);
        SetError(code);
        return false;
    }
    return Connect(address, socket);
}

bool Select(Socket* readList, Socket* writeList, int64_t timeoutMicroseconds)
{
    if (timeoutMicroseconds < 0)
        timeoutMicroseconds = 0;
    pollfd set[2 * kSelectCap];
    int readCount = AddToPollSet(readList, POLLIN, set, 0);
    int writeCount = AddToPollSet(writeList, POLLOUT, set, readCount);
    if (readCount + writeCount == 0) {
        if (timeoutMicroseconds >= 1000)
            Thread::Sleep(static_cast<uint32_t>(std::min<int64_t>(timeoutMicroseconds / 1000, UINT32_MAX)));
        return false;
    }
    timespec timeout{static_cast<time_t>(timeoutMicroseconds / 1000000),
                     static_cast<long>(timeoutMicroseconds % 1000000) * 1000};
    int ready = ppoll(set, static_cast<nfds_t>(readCount + writeCount), &timeout, nullptr);
    if (ready < 0)
        return false;
    for (int i = 0; i < readCount + writeCount; ++i) {
        if (set[i].revents & POLLNVAL) {
            errno = EBADF;
            return false;
        }
    }
    // As with select, a socket with an error or a hang-up counts as ready for either direction.
    KeepReady(readList, set, readCount, POLLIN | POLLERR | POLLHUP);
    KeepReady(writeList, set + readCount, writeCount, POLLOUT | POLLERR | POLLHUP);
    return ready > 0;
}

int64_t Send(Socket socket, const void* data, size_t size)
{
    return send(Fd(socket), data, size, MSG_NOSIGNAL);
}

int64_t Receive(Socket socket, void* data, size_t size)
{
    return recv(Fd(socket), data, size, 0);
}

int32_t GetPendingError(Socket socket)
{
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

bool ResolveHost(const char* host, Address* records, int* count)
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

} // namespace Tarnvale::Net
