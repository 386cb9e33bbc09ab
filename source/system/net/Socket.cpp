// The portable part of the socket helpers: the net error, the would-block translation, the order in
// which resolved addresses are offered, and connecting, blocking modes and select over the twin's
// primitives (SocketPlatform.h).
#include "system/net/Socket.h"

#include "system/net/SocketPlatform.h"
#include "system/thread/Thread.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>

namespace Tarnvale::Net {

namespace {

// Relaxed: the value only describes the most recent failure of any thread.
std::atomic<int32_t> g_netError{0};

bool HoldsSockets(const Socket* list)
{
    return list != nullptr && list[0] != kNoSocket;
}

} // namespace

int32_t GetError()
{
    return g_netError.load(std::memory_order_relaxed);
}

void SetError(int32_t code)
{
    g_netError.store(code, std::memory_order_relaxed);
}

int32_t TranslateWouldBlock(int32_t operation, int32_t socketError)
{
    if (socketError == 0 || !IsWouldBlock(socketError))
        return socketError;
    switch (operation) {
    case kNetOperationConnect:
        return kNetConnectPending;
    case kNetOperationSend:
    case kNetOperationReceive:
        return kNetTransferPending;
    default:
        return socketError;
    }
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

void SortAndShuffle(Address* records, int count, uint32_t seed)
{
    if (count < 2)
        return;
    std::sort(records, records + count, [](const Address& a, const Address& b) { return a.ip < b.ip; });
    // A generator of our own: seeding the runtime's shared one would disturb every other user of it.
    std::minstd_rand random(seed);
    random.discard(5);
    for (int j = 0; j < count - 1; ++j) {
        uint32_t step = static_cast<uint32_t>(random()) % static_cast<uint32_t>(count - j);
        if (step != 0)
            std::swap(records[j], records[j + step]);
    }
}

bool ResolveHostFirst(const char* host, Address* address)
{
    Address records[64];
    int count = 64;
    if (!ResolveHost(host, records, &count))
        return false;
    *address = records[0];
    return true;
}

bool SetNonBlocking(Socket socket, bool on)
{
    if (SwitchNonBlocking(socket, on))
        return true;
    SetError(on ? kNetErrorNonBlocking : kNetErrorBlocking);
    return false;
}

bool Select(Socket* readList, Socket* writeList, int64_t timeoutMicroseconds)
{
    if (timeoutMicroseconds < 0)
        timeoutMicroseconds = 0;
    if (HoldsSockets(readList) || HoldsSockets(writeList))
        return WaitForListed(readList, writeList, timeoutMicroseconds);
    // No socket at all: the time-out is waited out, and no socket is ready.
    if (timeoutMicroseconds >= 1000)
        Thread::Sleep(static_cast<uint32_t>(std::min<int64_t>(timeoutMicroseconds / 1000, UINT32_MAX)));
    return false;
}

} // namespace Tarnvale::Net
