// The socket helpers over POSIX sockets.
#include "system/net/Socket.h"
#include "system/net/SocketPlatform.h"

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

// After the system headers, which it needs.
#include "system/net/SocketCommon.h"

namespace Tarnvale::Net {

namespace {

int Fd(Socket socket)
{
    return static_cast<int>(socket);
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
    return Common::TakeCreated(socket, fd, fd >= 0);
}

bool SwitchNonBlocking(Socket socket, bool on)
{
    int flags = fcntl(Fd(socket), F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(Fd(socket), F_SETFL, flags) == 0;
}

bool CloseSocket(Socket* socket, bool abortive)
{
    if (*socket == kNoSocket)
        return true;
    int kept = errno;
    Common::PrepareClose(*socket, abortive, Fd);
    close(Fd(*socket));
    *socket = kNoSocket;
    errno = kept;
    return true;
}

bool Listen(Socket* socket, uint16_t port)
{
    return Common::ListenWith(socket, port, SO_REUSEADDR, Fd);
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
        *peer = Common::FromSockaddr(native);
    *socket = fd;
    return true;
}

bool Connect(const Address& address, Socket* socket)
{
    return Common::ConnectWith(address, socket, Fd);
}

bool WaitForListed(Socket* readList, Socket* writeList, int64_t timeoutMicroseconds)
{
    pollfd set[2 * kSelectCap];
    int readCount = AddToPollSet(readList, POLLIN, set, 0);
    int writeCount = AddToPollSet(writeList, POLLOUT, set, readCount);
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
    return Common::ResolveStarted(host, records, count);
}

} // namespace Tarnvale::Net
