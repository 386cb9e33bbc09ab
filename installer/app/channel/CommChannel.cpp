// CommChannel.cpp - the local channel over the core library's sockets.
#include "app/channel/CommChannel.h"

#include "system/thread/Thread.h"
#include "system/time/Time.h"

#include <algorithm>
#include <chrono>

namespace CommChannel {

namespace Net = Tarnvale::Net;

namespace {

// Runs one TCP connection that carries framed messages both ways. Start resolves the host,
// connects, exchanges a handshake and only then creates the receiver thread. From there Send
// writes under lock_, and a sender that wants a reply parks a Waiter from its own stack in one of
// the numbered slots. The receiver reads whole messages and Dispatch either fills the waiter whose
// slot number matches the reply's id or calls the callback. lock_ guards the slots and dead_,
// while changed_ wakes waiters when a slot is freed, the connection breaks or the channel closes.
constexpr uint16_t kHandshakeCode = 0x7000;
constexpr int kWouldBlockRetries = 2; // per part of a block written
constexpr int kEmptyReceiveRetries = 3;

uint64_t Now()
{
    return Tarnvale::Time::GetTickMilliseconds();
}

// Select gets a list ended by kNoSocket, and the socket counts as readable only if it still stands
// first in that list afterwards. The cast to 64 bits comes before the multiplication, so a long
// wait can't wrap: 500 becomes 500000.
bool WaitReadable(Net::Socket socket, uint32_t milliseconds)
{
    Net::Socket read[] = {socket, Net::kNoSocket};
    return Net::Select(read, nullptr, int64_t(milliseconds) * 1000) && read[0] == socket;
}

} // namespace

// The texts are indexed by ChannelError, so their order must follow the enum: kErrorSlotsFull is 6
// and gives "Request slot is full". A new error code needs its text at the same position.
const char* GetErrorText(int code)
{
    static const char* const kTexts[] = {
        "No Error",
        "Can't receive the reply",
        "Socket read error",
        "Socket write error",
        "Allocation error",
        "Unknown socket ID error",
        "Request slot is full",
        "Socket initialization failure",
        "Need the receiver function",
        "Invalid argument to call Start()",
    };
    return code >= 0 && code < int(sizeof kTexts / sizeof kTexts[0]) ? kTexts[code] : "";
}

// Reads from the connection: each read waits for the socket to become readable, then receives until
// every byte has come. Every read fails at once while the channel closes, and once the frame's
// deadline has passed.
class CCommChannel::SocketSource : public ByteSource {
public:
    SocketSource(CCommChannel& channel, Net::Socket socket) : channel_(channel), socket_(socket) {}

    // A frame must be whole by the deadline (monotonic milliseconds, 0 for none): one that stays
    // incomplete from a peer that still sends would take the next frame's bytes as its own.
    void SetFrameDeadline(uint64_t deadline) { deadline_ = deadline; }

    bool Read(void* data, size_t size) override
    {
        uint8_t* out = static_cast<uint8_t*>(data);
        size_t got = 0;
        int empty = 0;
        while (got < size) {
            uint64_t wait = channel_.timing_.readWait;
            if (deadline_ != 0) {
                const uint64_t now = Now();
                if (now >= deadline_)
                    return false;
                // The wait shrinks to what is left of the frame's time. With a read wait of 3000,
                // a frame that has already used 1000 waits at most 2000 more.
                wait = std::min(wait, deadline_ - now);
            }
            if (channel_.closing_ || !WaitReadable(socket_, static_cast<uint32_t>(wait)))
                return false;
            const int64_t count = Net::Receive(socket_, out + got, size - got);
            if (count > 0) {
                got += static_cast<size_t>(count);
                empty = 0;
                continue;
            }
            // Readiness followed by "would block" is not counted as an empty receive; the loop
            // goes back to waiting, where the deadline and the closing flag are checked again.
            if (count < 0 && Net::IsWouldBlock(Net::GetLastSocketError()))
                continue;
            // Counts receives in a row that brought nothing or failed otherwise. Three are
            // followed by a pause and another try, the fourth fails the read, and any byte
            // received starts the count again.
            if (++empty > kEmptyReceiveRetries)
                return false;
            Tarnvale::Thread::Sleep(channel_.timing_.readRetryPause);
        }
        return true;
    }

private:
    CCommChannel& channel_;
    Net::Socket socket_;
    uint64_t deadline_ = 0;
};

CCommChannel::CCommChannel(int mode) : mode_(mode) {}

CCommChannel::~CCommChannel()
{
    closing_ = true;
    {
        // The flag is set first and the notification is made under the lock. A waiter that has
        // just seen closing_ as false still holds the lock until it waits, so it can't miss this
        // wake-up.
        std::lock_guard<std::mutex> guard(lock_);
        changed_.notify_all();
    }
    // The receiver looks at the closing flag at least every poll interval; nothing it uses is freed
    // before it has left.
    if (receiver_ != nullptr) {
        Tarnvale::Thread::Join(receiver_);
        Tarnvale::Thread::Release(receiver_);
    }
    socket_ = Net::kNoSocket;
    for (Connection& connection : connections_) {
        Net::SetNonBlocking(connection.socket, false);
        Net::CloseSocket(&connection.socket, false);
    }
}

// Plain fields that the receiver thread reads without the lock, which is why they must be set
// before Start creates that thread.
void CCommChannel::SetReceiveCallback(ReceiveCallback callback, void* user)
{
    callback_ = callback;
    user_ = user;
}

int CCommChannel::Fail(int error)
{
    lastError_ = error;
    return -1;
}

// Repeats non-blocking attempts until one succeeds or the deadline has passed. On true the caller
// owns the socket; on false it has already been closed here.
bool CCommChannel::Connect(const Net::Address& address, Net::Socket& socket)
{
    const uint64_t started = Now();
    for (;;) {
        socket = Net::kNoSocket;
        if (Net::ConnectTo(&socket, address, false))
            return true;
        if (socket != Net::kNoSocket) {
            // In progress: ready without a pending error is connected; not ready in time, the
            // handshake decides.
            Net::Socket read[] = {socket, Net::kNoSocket};
            Net::Socket write[] = {socket, Net::kNoSocket};
            if (!Net::Select(read, write, int64_t(timing_.connectDeadline) * 1000))
                return true;
            // A pending error means that this attempt was refused or failed. Its socket is closed
            // and the next attempt gets a new one.
            if (Net::GetPendingError(socket) == 0)
                return true;
            Net::SetNonBlocking(socket, false);
            Net::CloseSocket(&socket, false);
        }
        if (Now() - started >= timing_.connectDeadline)
            return false;
        Tarnvale::Thread::Sleep(timing_.connectRetryPause);
        // Checked again after the pause so that no new attempt begins past the deadline. With the
        // defaults, attempts refused at once start at about 0, 500 and so on up to 4500.
        if (Now() - started >= timing_.connectDeadline)
            return false;
    }
}

// Sends a header in which only the code is set and reads the answer directly, which is possible
// because the receiver thread does not exist yet. No frame deadline is set, so each wait gets the
// full read wait. On failure it sets lastError_ and leaves the socket to the caller.
bool CCommChannel::Handshake(Net::Socket socket)
{
    ChannelHeader hello;
    hello.code = kHandshakeCode;
    uint8_t block[kHeaderSize];
    EncodeHeader(hello, block);
    if (!WriteBlock(socket, block, kHeaderSize)) {
        lastError_ = kErrorWrite;
        return false;
    }
    SocketSource source(*this, socket);
    std::vector<uint8_t> answer;
    // Only a whole header whose code is 0 accepts the connection.
    if (ReadBlock(source, kHeaderSize, answer) != kFrameOk || answer.size() != kHeaderSize ||
        DecodeHeader(answer.data()).code != 0) {
        lastError_ = kErrorRead;
        return false;
    }
    return true;
}

int CCommChannel::Start(uint16_t port, const char* host)
{
    if (host == nullptr)
        return Fail(kErrorBadStart);
    if (callback_ == nullptr)
        return Fail(kErrorNoReceiver);
    host_ = std::string(host).substr(0, 99);
    port_ = port;

    Net::Socket socket = Net::kNoSocket;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Net::Address address;
        if (!Net::ResolveHostFirst(host_.c_str(), &address))
            return Fail(kErrorSocketInit);
        address.port = port_;
        if (!Connect(address, socket))
            return Fail(kErrorSocketInit);
    }
    if (!Handshake(socket)) {
        Net::CloseSocket(&socket, false);
        // Returns -1 without Fail, because Handshake has already stored whether writing or reading
        // went wrong.
        return -1;
    }
    // Stored and registered before the receiver exists, so that it never sees a half-made channel.
    {
        std::lock_guard<std::mutex> guard(lock_);
        socket_ = socket;
        // From here the list owns the socket. If creating the thread fails below, the destructor
        // still closes it.
        connections_.push_back({socket, ""});
    }
    if (!Tarnvale::Thread::Create(&CCommChannel::ReceiverThread, this, &receiver_, "Channel Receiver", 0, 0)) {
        receiver_ = nullptr;
        return Fail(kErrorSocketInit);
    }
    return 0;
}

// Writes the length and then the data, continuing after partial sends. A size of 52 goes out as
// the bytes 52, 0, 0, 0.
bool CCommChannel::WriteBlock(Net::Socket socket, const uint8_t* data, uint32_t size)
{
    const uint8_t length[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    for (const auto& [bytes, count] : {std::pair<const uint8_t*, size_t>{length, 4}, {data, size}}) {
        size_t sent = 0;
        int retries = 0;
        while (sent < count) {
            const int64_t written = Net::Send(socket, bytes + sent, count - sent);
            if (written > 0) {
                sent += static_cast<size_t>(written);
                continue;
            }
            // The count is not reset by progress: within one part, two "would block" answers are
            // tolerated and the third fails the block. Any other error or a zero result fails at
            // once.
            if (written < 0 && Net::IsWouldBlock(Net::GetLastSocketError()) && retries++ < kWouldBlockRetries)
                continue;
            return false;
        }
    }
    return true;
}

// An empty body sends no second block at all, since the reader expects one only when the header
// announces a length. The caller holds the lock, so no other message gets between header and body.
bool CCommChannel::WriteMessage(Net::Socket socket, const ChannelHeader& header, const uint8_t* body)
{
    uint8_t block[kHeaderSize];
    EncodeHeader(header, block);
    if (!WriteBlock(socket, block, kHeaderSize))
        return false;
    return header.bodyLength == 0 || WriteBlock(socket, body, header.bodyLength);
}

// Resetting the slot also clears its waiter pointer, which is how a waiting sender learns that it
// lost the slot. The test for id 0 keeps slotsInUse_ from being lowered twice for one reservation.
void CCommChannel::FreeSlot(ReplySlot& slot)
{
    if (slot.id == 0)
        return;
    slot = ReplySlot();
    --slotsInUse_;
    changed_.notify_all();
}

// The comparison is strict: with a timeout of 10000, a slot is kept at an age of 10000 and freed
// at 10001. The result tells ReserveSlot whether another search is worthwhile.
bool CCommChannel::FreeTimedOutSlots(uint64_t now)
{
    bool freed = false;
    for (ReplySlot& slot : slots_) {
        if (slot.id != 0 && now - slot.reservedAt > slot.timeout) {
            FreeSlot(slot);
            freed = true;
        }
    }
    return freed;
}

// Searches from the last slot taken and wraps around: with the cursor at 99 and that slot busy,
// slot 0 is tried next and gives id 1. When all are taken, timed-out slots are freed and the
// search repeats; if none could be freed, the answer is -1.
int CCommChannel::ReserveSlot(Waiter& waiter, Net::Socket socket)
{
    do {
        if (slotsInUse_ < kSlotCount) {
            for (int step = 0; step < kSlotCount; ++step) {
                const int index = (cursor_ + step) % kSlotCount;
                ReplySlot& slot = slots_[index];
                if (slot.id != 0)
                    continue;
                cursor_ = index;
                slot.id = static_cast<uint32_t>(index + 1);
                slot.waiter = &waiter;
                slot.socket = socket;
                slot.reservedAt = Now();
                slot.timeout = timing_.replyTimeout;
                ++slotsInUse_;
                return index;
            }
        }
    } while (FreeTimedOutSlots(Now()));
    return -1;
}

// Changes the caller's header: it fills in the id and, when a reply is wanted, the flag. A header
// that is itself a reply keeps the id the caller set, so that the other side can match it.
int CCommChannel::Send(ChannelHeader& header, const uint8_t* body, Message* reply, Net::Socket socket)
{
    std::unique_lock<std::mutex> guard(lock_);
    FreeTimedOutSlots(Now());
    if (socket == Net::kNoSocket) {
        if (mode_ == 0)
            return Fail(kErrorUnknownSocket);
        socket = socket_;
    }
    if (socket == Net::kNoSocket || dead_)
        return Fail(kErrorWrite);
    header.byteOrder = 0;

    Waiter waiter{reply, false};
    int index = -1;
    if (reply != nullptr) {
        *reply = Message();
        header.flags |= kFlagWantsReply;
        index = ReserveSlot(waiter, socket);
        if (index < 0)
            return Fail(kErrorSlotsFull);
        header.id = static_cast<uint32_t>(index + 1);
    } else if ((header.flags & kFlagIsReply) == 0) {
        // One-way messages take ids above the slot numbers 1 to 100, so they can't be mistaken for
        // a reserved slot. The first is 102, and after UINT32_MAX the count goes on at 101.
        messageCounter_ = messageCounter_ == UINT32_MAX ? kSlotCount + 1 : messageCounter_ + 1;
        header.id = messageCounter_;
    }
    if (!WriteMessage(socket, header, body)) {
        if (index >= 0 && slots_[index].waiter == &waiter)
            FreeSlot(slots_[index]);
        return Fail(kErrorWrite);
    }
    if (reply == nullptr)
        return 0;

    while (!closing_) {
        // Must be tested before the slot: Dispatch frees the slot once it has stored the reply, so
        // the test below would report an answered request as timed out.
        if (waiter.answered)
            return 0;
        ReplySlot& slot = slots_[index];
        // Freed by another sender's sweep: timed out, not answered.
        if (slot.waiter != &waiter)
            return Fail(kErrorNoReply);
        if (dead_ || Now() - slot.reservedAt > slot.timeout) {
            FreeSlot(slot);
            return Fail(kErrorNoReply);
        }
        // Gives up the lock while waiting, which lets the receiver store the reply and other
        // senders write. Nothing signals a timeout, so the interval bounds how late it is noticed:
        // with the defaults, up to about 500 ms.
        changed_.wait_for(guard, std::chrono::milliseconds(timing_.pollInterval));
    }
    // Closing: the buffer stays as it is, and the slot no longer points at this stack.
    if (slots_[index].waiter == &waiter)
        FreeSlot(slots_[index]);
    return 0;
}

bool CCommChannel::IsConnectionLive(Net::Socket socket)
{
    std::lock_guard<std::mutex> guard(lock_);
    return !dead_ && socket_ != Net::kNoSocket && (socket == Net::kNoSocket || socket == socket_);
}

int32_t CCommChannel::ReceiverThread(void* channel)
{
    static_cast<CCommChannel*>(channel)->Receive();
    return 0;
}

// Runs until the channel closes or a message can't be read whole. After a failed read the position
// in the stream is unknown, so the loop ends instead of trying the next frame.
void CCommChannel::Receive()
{
    const Net::Socket socket = socket_;
    SocketSource source(*this, socket);
    while (!closing_) {
        if (!WaitReadable(socket, timing_.pollInterval))
            continue;
        // The frame has begun: it has the read wait to arrive whole.
        source.SetFrameDeadline(Now() + timing_.readWait);
        Message message;
        if (ReadMessage(source, message) != kFrameOk) {
            if (!closing_)
                lastError_ = kErrorRead;
            break;
        }
        Dispatch(message);
    }
    // A broken connection: later sends fail; the socket itself is closed by the owner.
    std::lock_guard<std::mutex> guard(lock_);
    dead_ = true;
    // Wakes the waiting senders, who then see dead_ and fail with kErrorNoReply without sitting
    // out their timeout.
    changed_.notify_all();
}

// A reply that no slot is waiting for goes to the callback like other messages. The callback runs
// without the lock, so it may send; a send that waits for a reply would block this thread, the one
// that reads replies, until it times out.
void CCommChannel::Dispatch(Message& message)
{
    const uint32_t id = message.header.id;
    if ((message.header.flags & kFlagIsReply) != 0 && id >= 1 && id <= kSlotCount) {
        std::lock_guard<std::mutex> guard(lock_);
        ReplySlot& slot = slots_[id - 1];
        if (slot.id == id && slot.waiter != nullptr) {
            *slot.waiter->reply = std::move(message);
            // Set before FreeSlot, which clears the pointer to the waiter.
            slot.waiter->answered = true;
            FreeSlot(slot);
            return;
        }
    }
    callback_(message, user_);
}

} // namespace CommChannel
