// Thin TCP helpers over the system's sockets, with one process-wide net error code.
//
// Every function answers false on failure. The reason is either the net error below (for the failures
// that the socket layer does not report itself) or the socket layer's own last error
// (`Net::GetLastSocketError`). Sends never raise a signal when the peer has gone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale::Net {

// A socket handle; kNoSocket means that there is none. Lists of sockets end with kNoSocket.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// An IPv4 address and port, both in host byte order (127.0.0.1 is 0x7F000001).
struct Address {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// Values of the net error.
enum NetError : int32_t {
    kNetErrorSocket = 8000,         // creating a socket failed
    kNetErrorNonBlocking = 8001,    // switching a socket to non-blocking failed
    kNetErrorBlocking = 8002,       // switching a socket to blocking failed
    kNetErrorReuseAddress = 8005,   // setting address reuse failed
    kNetErrorBind = 8007,
    kNetErrorListen = 8008,
    kNetErrorConnect = 8009,        // connect failed with anything but "in progress"
    kNetErrorStartup = 8010,        // the socket layer could not be started
};

// Operation codes and results of `TranslateWouldBlock`.
enum NetOperation : int32_t {
    kNetOperationConnect = 7000,
    kNetOperationSend = 7001,
    kNetOperationReceive = 7002,
};
inline constexpr int32_t kNetConnectPending = 9000;
inline constexpr int32_t kNetTransferPending = 9001;

// The net error: one value for the whole process, not per thread and not locked, so it describes the
// most recent failure of any thread.
int32_t GetError();
void SetError(int32_t code);

// Translates a socket-layer error for an operation: "would block" reads as kNetConnectPending for a
// connect and as kNetTransferPending for a send or receive; other errors pass unchanged, 0 stays 0.
int32_t TranslateWouldBlock(int32_t operation, int32_t socketError);

// The calling thread's last socket-layer error, and whether it means "would block / in progress".
int32_t GetLastSocketError();
bool IsWouldBlock(int32_t socketError);

bool Startup();
bool Cleanup();

// Creates a TCP socket with 16,384-byte send and receive buffers; on failure the socket is kNoSocket.
bool CreateSocket(Socket* socket);
bool SetNonBlocking(Socket socket, bool on);
// Closes and clears the socket (nothing for kNoSocket); abortive closes reset the connection. Keeps the
// socket layer's last error as it was. Always true.
bool CloseSocket(Socket* socket, bool abortive);

// Creates a non-blocking socket listening on every local address at the port (backlog 10).
bool Listen(Socket* socket, uint16_t port);
bool Accept(Socket listening, Address* peer, Socket* socket);
// Connects an existing socket. False without closing it while a non-blocking connect is in progress;
// any other failure closes the socket (it becomes kNoSocket) and sets kNetErrorConnect.
bool Connect(const Address& address, Socket* socket);
// Creates a socket, makes it blocking or not as asked, and connects it (see `Connect`).
bool ConnectTo(Socket* socket, const Address& address, bool blocking);

// Waits until a socket of either list (each ended by kNoSocket, or null) is ready, at most timeout
// microseconds. Only the first kSelectCap sockets of each list are watched. When it answers true each
// given list holds only its ready sockets, still ended by kNoSocket. With no socket at all it sleeps
// for the time-out and answers false.
inline constexpr int kSelectCap = 64;
bool Select(Socket* readList, Socket* writeList, int64_t timeoutMicroseconds);

// Sends or receives at most size bytes; the count moved, or -1 on failure (see GetLastSocketError).
int64_t Send(Socket socket, const void* data, size_t size);
int64_t Receive(Socket socket, void* data, size_t size);
// The error pending on a socket (0 when none), as after a non-blocking connect; -1 when unreadable.
int32_t GetPendingError(Socket socket);

// Looks up the IPv4 addresses of a host (null: this machine). At most *count records are filled; *count
// becomes the number found. The records come sorted and then shuffled, so repeated look-ups spread
// connections over every address of the host.
bool ResolveHost(const char* host, Address* records, int* count);
bool ResolveHostFirst(const char* host, Address* address);

// Orders address records by address, then shuffles them with the given seed (the shuffle of ResolveHost).
void SortAndShuffle(Address* records, int count, uint32_t seed);

} // namespace Tarnvale::Net
