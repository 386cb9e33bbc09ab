// CommChannel.h - the message channel of hidden processing: a TCP client to the controlling program
// that frames messages (ChannelFrame.h), lets a sender wait for the reply to one request while other
// messages keep flowing, and hands every other incoming message to a receive callback on its receiver
// thread.
//
// Senders on any thread write whole messages under the channel's lock; a reply wait happens outside
// it. The receiver thread is the only reader of the socket. Times are monotonic milliseconds
// (Time::GetTickMilliseconds); the waits and retries are settable for tests.
#pragma once

#include "app/channel/ChannelFrame.h"

#include "system/net/Socket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Tarnvale {
class Thread;
}

namespace CommChannel {

enum ChannelError : int {
    kErrorNone = 0,
    kErrorNoReply = 1,
    kErrorRead = 2,
    kErrorWrite = 3,
    kErrorAllocation = 4,
    kErrorUnknownSocket = 5,
    kErrorSlotsFull = 6,
    kErrorSocketInit = 7,
    kErrorNoReceiver = 8,
    kErrorBadStart = 9,
};
// "No Error", "Can't receive the reply", ...; "" for a code outside the table.
const char* GetErrorText(int code);

// Waits and retries, in milliseconds.
struct Timing {
    uint64_t connectDeadline = 5000; // all connection attempts together
    uint32_t connectRetryPause = 500;
    uint64_t replyTimeout = 10000;   // a reserved reply slot is freed after this
    uint32_t pollInterval = 500;     // the receiver's and a reply waiter's look at the closing flag
    uint32_t readWait = 3000;        // for the socket to become readable, and for a whole frame
    uint32_t readRetryPause = 1000;  // after a receive that brought nothing (at most three in a row)
};

// Runs on the receiver thread for every message that is not an awaited reply.
using ReceiveCallback = void (*)(const Message& message, void* user);

class CCommChannel {
public:
    static constexpr int kSlotCount = 100;

    explicit CCommChannel(int mode);
    // Closes the channel: the receiver is stopped and waited for, then the connection is closed.
    virtual ~CCommChannel();
    CCommChannel(const CCommChannel&) = delete;
    CCommChannel& operator=(const CCommChannel&) = delete;

    // Both before Start.
    void SetReceiveCallback(ReceiveCallback callback, void* user);
    void SetTiming(const Timing& timing) { timing_ = timing; }

    // Connects to the host and port, shakes hands and starts the receiver: 0, or -1 with the error.
    int Start(uint16_t port, const char* host);
    // Sends the header and, when header.bodyLength is not 0, that many bytes of body. With reply, waits
    // until the reply has been stored there (0), or fails with error 1 when none came in time. Socket
    // kNoSocket is the channel's own connection. -1 with the error on failure.
    int Send(ChannelHeader& header, const uint8_t* body, Message* reply, Tarnvale::Net::Socket socket = Tarnvale::Net::kNoSocket);
    bool IsConnectionLive(Tarnvale::Net::Socket socket = Tarnvale::Net::kNoSocket);
    int GetLastError() const { return lastError_; }

private:
    // A sender waiting for its reply; lives on the sender's stack while a slot points at it.
    struct Waiter {
        Message* reply;
        bool answered; // set only by the receiver, when it stored the reply
    };
    struct ReplySlot {
        uint32_t id = 0; // the slot's number while reserved, 0 when free
        Waiter* waiter = nullptr;
        Tarnvale::Net::Socket socket = Tarnvale::Net::kNoSocket;
        uint64_t reservedAt = 0;
        uint64_t timeout = 0;
    };
    struct Connection {
        Tarnvale::Net::Socket socket;
        std::string name;
    };
    class SocketSource;

    int Fail(int error);
    bool Connect(const Tarnvale::Net::Address& address, Tarnvale::Net::Socket& socket);
    bool Handshake(Tarnvale::Net::Socket socket);
    bool WriteBlock(Tarnvale::Net::Socket socket, const uint8_t* data, uint32_t size);
    bool WriteMessage(Tarnvale::Net::Socket socket, const ChannelHeader& header, const uint8_t* body);
    // Slot bookkeeping, with the lock held.
    void FreeSlot(ReplySlot& slot);
    bool FreeTimedOutSlots(uint64_t now);
    int ReserveSlot(Waiter& waiter, Tarnvale::Net::Socket socket);
    static int32_t ReceiverThread(void* channel);
    void Receive();
    void Dispatch(Message& message);

    const int mode_;
    Timing timing_;
    std::mutex lock_;
    std::condition_variable changed_;
    ReplySlot slots_[kSlotCount];
    int cursor_ = 0;
    int slotsInUse_ = 0;
    uint32_t messageCounter_ = kSlotCount + 1;
    std::atomic<int> lastError_{kErrorNone};
    ReceiveCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<bool> closing_{false};
    bool dead_ = false; // the receiver found the connection broken; only the owner closes it
    uint16_t port_ = 0;
    std::string host_;
    Tarnvale::Net::Socket socket_ = Tarnvale::Net::kNoSocket;
    std::vector<Connection> connections_;
    Tarnvale::Thread* receiver_ = nullptr;
};

class CClientChannel : public CCommChannel {
public:
    CClientChannel() : CCommChannel(1) {}
};

} // namespace CommChannel
