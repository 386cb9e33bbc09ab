// Tests of the local channel against a peer that speaks the frame format: the handshake, replies and
// their slots, ids, messages of two threads, and hostile frames.
#include "app/ChannelPeer.h"

#include "app/channel/CommChannel.h"

#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using CommChannel::CClientChannel;
using CommChannel::ChannelHeader;
using CommChannel::Message;

// Runs CClientChannel over a local socket against a scripted ChannelPeer, which reads and writes
// raw frames, so both sides of the protocol can be checked. The peer usually acts on a thread of
// its own, because Start and a Send that wants a reply block until it answers. Messages that
// answer no waiting request reach the Received callback, where the tests count them. These short
// timings let the time-outs run out quickly, and a channel needs them and its callback set before
// Start.
CommChannel::Timing FastTiming()
{
    return AppTest::FastChannelTiming();
}

// What the receive callback saw.
struct Received {
    // Guards messages, which the callback fills while the test's thread polls the count.
    std::mutex lock;
    std::vector<Message> messages;
    // The channel takes a plain function and a user pointer, so this is static and finds its
    // object through the pointer.
    static void Callback(const Message& message, void* user)
    {
        auto* received = static_cast<Received*>(user);
        std::lock_guard<std::mutex> guard(received->lock);
        received->messages.push_back(message);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }
    bool WaitFor(size_t count)
    {
        // Polls for up to 200 * 10 ms = 2 s. It returns as soon as enough messages are there and
        // more may follow, so tests that need an exact number compare Count as well.
        for (int i = 0; i < 200 && Count() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return Count() >= count;
    }
};

class CommChannelConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        channel_.SetTiming(FastTiming());
        channel_.SetReceiveCallback(&Received::Callback, &received_);
    }
    // Starts the channel against the peer, which accepts and answers the handshake with the code.
    int Start(uint16_t answer = 0)
    {
        // Start returns only after the handshake is answered, so the peer must accept and answer
        // on another thread. It is joined before this returns, which leaves peer_ free for the
        // test to use.
        std::thread peer([&] { EXPECT_TRUE(peer_.Accept() && peer_.Handshake(answer)); });
        const int started = channel_.Start(peer_.Port(), "127.0.0.1");
        peer.join();
        return started;
    }
    bool WaitUntilDead()
    {
        for (int i = 0; i < 200 && channel_.IsConnectionLive(); ++i)
            std::this_thread::sleep_for(10ms);
        return !channel_.IsConnectionLive();
    }

    AppTest::ChannelPeer peer_;
    Received received_;
    // Declared last and so destroyed first: the channel holds a pointer to received_, which has to
    // outlive it.
    CClientChannel channel_;
};

TEST_F(CommChannelConcurrency, TheHandshakeIsAcceptedOnlyWithAWholeHeaderOfCodeZero)
{
    EXPECT_EQ(Start(0), 0);
    EXPECT_TRUE(channel_.IsConnectionLive());

    CClientChannel refused;
    refused.SetTiming(FastTiming());
    refused.SetReceiveCallback(&Received::Callback, &received_);
    AppTest::ChannelPeer other;
    // The answer is a whole header, but its code is not zero, so the channel counts as refused.
    std::thread peer([&] { EXPECT_TRUE(other.Accept() && other.Handshake(0x0001)); });
    EXPECT_EQ(refused.Start(other.Port(), "127.0.0.1"), -1);
    peer.join();
    EXPECT_EQ(refused.GetLastError(), CommChannel::kErrorRead);

    CClientChannel shortAnswer;
    shortAnswer.SetTiming(FastTiming());
    shortAnswer.SetReceiveCallback(&Received::Callback, &received_);
    AppTest::ChannelPeer third;
    std::thread peer3([&] {
        std::string hello;
        ASSERT_TRUE(third.Accept() && third.ReadBlock(hello));
        // Four zero bytes contain no code other than zero, but they are too short for a header, so
        // the length has to be checked as well.
        third.WriteRaw(AppTest::Block(std::string(4, '\0')));
    });
    EXPECT_EQ(shortAnswer.Start(third.Port(), "127.0.0.1"), -1);
    peer3.join();
    EXPECT_EQ(shortAnswer.GetLastError(), CommChannel::kErrorRead);
}

TEST_F(CommChannelConcurrency, StartFailsWithoutAListenerWithinTheDeadlineAndWithoutACallback)
{
    uint16_t port = 0;
    {
        AppTest::ChannelPeer closed;
        // The peer closes at the end of this block, which leaves a port number that was just in
        // use and now has no listener.
        port = closed.Port();
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(channel_.Start(port, "127.0.0.1"), -1);
    EXPECT_EQ(channel_.GetLastError(), CommChannel::kErrorSocketInit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    CClientChannel bare;
    EXPECT_EQ(bare.Start(port, "127.0.0.1"), -1);
    EXPECT_EQ(bare.GetLastError(), CommChannel::kErrorNoReceiver);
    // This channel has no callback either, yet the error is that of the bad address, so the
    // address is checked first.
    EXPECT_EQ(bare.Start(port, nullptr), -1);
    EXPECT_EQ(bare.GetLastError(), CommChannel::kErrorBadStart);
    EXPECT_STREQ(CommChannel::GetErrorText(CommChannel::kErrorSlotsFull), "Request slot is full");
}

TEST_F(CommChannelConcurrency, AReplyEchoingTheIdFillsTheBufferAndOtherMessagesCountFrom102)
{
    ASSERT_EQ(Start(), 0);
    std::thread peer([&] {
        AppTest::PeerMessage message;
        ASSERT_TRUE(peer_.ReadMessage(message));
        // Messages that want no reply are numbered from 102 upwards, clear of the ids 1 to 100
        // that belong to the reply slots.
        EXPECT_EQ(message.id, 102u);
        // The header's connection and body pointer mean something only inside one process, so they
        // go over the wire as zero.
        EXPECT_EQ(message.connection, 0u);
        EXPECT_EQ(message.bodyPointer, 0u);
        ASSERT_TRUE(peer_.ReadMessage(message));
        EXPECT_EQ(message.id, 103u);
        EXPECT_EQ(message.body, std::string("abc", 3));
        AppTest::PeerMessage request;
        ASSERT_TRUE(peer_.Accepting(request, 42));
        // The request takes the first slot, whose id is 1, and leaves the other count alone. Flag
        // 0x1 marks a message that waits for a reply; replies carry 0x2.
        EXPECT_EQ(request.id, 1u);
        EXPECT_EQ(request.flags, 0x1);
    });
    ChannelHeader first;
    first.code = 0x8003;
    EXPECT_EQ(channel_.Send(first, nullptr, nullptr), 0);
    ChannelHeader second;
    second.code = 0x8004;
    second.bodyLength = 3;
    EXPECT_EQ(channel_.Send(second, reinterpret_cast<const uint8_t*>("abc"), nullptr), 0);
    ChannelHeader request;
    request.code = 0x8001;
    Message reply;
    // Passing a reply buffer is what makes Send wait. The two sends above passed null and returned
    // without an answer.
    EXPECT_EQ(channel_.Send(request, nullptr, &reply), 0);
    peer.join();
    EXPECT_EQ(reply.header.code, 0x7001);
    EXPECT_EQ(reply.header.argument1, 42u);
    // The reply went to the waiting Send alone and was not handed to the callback as well.
    EXPECT_EQ(received_.Count(), 0u);
}

TEST_F(CommChannelConcurrency, AMissingReplyFailsAfterTheTimeOutAndALateOneIsAnOrdinaryMessage)
{
    ASSERT_EQ(Start(), 0);
    ChannelHeader request;
    request.code = 0x8001;
    Message reply;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(channel_.Send(request, nullptr, &reply), -1);
    EXPECT_EQ(channel_.GetLastError(), CommChannel::kErrorNoReply);
    // A lower bound, so that a Send that failed at once could not pass for one that timed out.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
    AppTest::PeerMessage seen;
    // The request has been lying unread in the socket. The peer answers its id only now, when no
    // one waits on that slot any more, so the reply goes to the callback.
    ASSERT_TRUE(peer_.ReadMessage(seen));
    peer_.Accept7001(seen.id);
    ASSERT_TRUE(received_.WaitFor(1));
    EXPECT_EQ(received_.messages[0].header.code, 0x7001);
}

TEST_F(CommChannelConcurrency, MessagesOfTwoThreadsNeverMix)
{
    ASSERT_EQ(Start(), 0);
    constexpr int kEach = 200;
    std::vector<std::string> seen;
    std::thread peer([&] {
        AppTest::PeerMessage message;
        // A failed read ends the loop early, so the count of bodies is checked after the join.
        // Until then only this thread touches seen.
        for (int i = 0; i < 2 * kEach && peer_.ReadMessage(message); ++i) {
            EXPECT_EQ(message.bodyLength, message.body.size());
            seen.push_back(message.body);
        }
    });
    auto sender = [&](char name) {
        for (int i = 0; i < kEach; ++i) {
            // The body names its sender and number and varies in length: for 'a' and i = 53 it is
            // "a53" plus 53 % 50 = 3 more letters, "a53aaa". Bytes of two messages that mixed
            // would break this pattern or the frame lengths.
            const std::string body = std::string(1, name) + std::to_string(i) + std::string(static_cast<size_t>(i % 50), name);
            ChannelHeader header;
            header.code = 0x8004;
            header.bodyLength = static_cast<uint32_t>(body.size());
            EXPECT_EQ(channel_.Send(header, reinterpret_cast<const uint8_t*>(body.data()), nullptr), 0);
        }
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');
    a.join();
    b.join();
    peer.join();
    ASSERT_EQ(seen.size(), size_t(2 * kEach));
    int next[2] = {0, 0};
    for (const std::string& body : seen) {
        const int who = body[0] == 'a' ? 0 : 1;
        // The two senders may interleave in any way, but the messages of each must arrive in the
        // order it sent them, so each has its own counter.
        const int i = next[who]++;
        EXPECT_EQ(body, std::string(1, body[0]) + std::to_string(i) + std::string(static_cast<size_t>(i % 50), body[0]));
    }
}

TEST_F(CommChannelConcurrency, HostileFramesEndTheConnectionOrAreIgnored)
{
    AppTest::PeerMessage plain;
    plain.code = 0x8004;
    plain.bodyLength = 2;
    plain.body = "ok";
    AppTest::PeerMessage forged = plain;
    // These fields are set by the peer and must have no effect: the message has to arrive with its
    // real body, "ok", as if both were zero.
    forged.connection = 0xDEADBEEF;
    forged.bodyPointer = 0x41414141;
    AppTest::PeerMessage huge;
    huge.code = 0x8004;
    // The announced length must not be believed: the connection has to end without waiting for, or
    // making room for, nearly 4 GiB.
    huge.bodyLength = 0xFFFFFFFF;
    AppTest::PeerMessage twoAnnounced;
    twoAnnounced.code = 0x8004;
    twoAnnounced.bodyLength = 2;
    AppTest::PeerMessage freeSlotReply;
    freeSlotReply.flags = 0x2;
    freeSlotReply.code = 0x7001;
    // No request is waiting on slot 7, so this reply has nobody to wake and is delivered as an
    // ordinary message.
    freeSlotReply.id = 7;
    AppTest::PeerMessage unknown;
    unknown.code = 0x1234;
    struct Case {
        const char* what;
        std::string bytes;
        bool ends;        // error 2, the connection is dead
        size_t delivered; // messages handed to the callback
        int bytePause = 0; // milliseconds between single bytes, 0 sends all at once
    };
    // The cut frame stops after 30 of its 56 bytes while the peer stays connected, so only the
    // read wait can end it. The trickling one takes about 56 * 20 = 1120 ms in all, so the wait
    // must cover the whole frame and not start again with each byte.
    const Case cases[] = {
        {"a 60-byte header block", AppTest::Block(std::string(60, '\0')), true, 0},
        {"an empty header block", AppTest::Block(""), true, 0},
        {"a body longer than announced", AppTest::Block(AppTest::HeaderBytes(twoAnnounced)) + AppTest::Block("abcd"), true, 0},
        {"0xFFFFFFFF announced", AppTest::Block(AppTest::HeaderBytes(huge)) + AppTest::Block("x"), true, 0},
        {"a cut frame", AppTest::Block(AppTest::HeaderBytes(plain)).substr(0, 30), true, 0},
        // Each byte well within the read wait, the whole frame not (56 bytes, 20 ms apart).
        {"a frame that trickles past the read wait", AppTest::Block(AppTest::HeaderBytes(unknown)), true, 0, 20},
        {"peer-set connection and body pointer", AppTest::Block(AppTest::HeaderBytes(forged)) + AppTest::Block("ok"), false, 1},
        {"a reply for a free slot", AppTest::Block(AppTest::HeaderBytes(freeSlotReply)), false, 1},
        {"an unknown code", AppTest::Block(AppTest::HeaderBytes(unknown)), false, 1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // Each case gets its own peer, channel and receiver, because a connection that has ended
        // cannot serve the next case.
        AppTest::ChannelPeer peer;
        Received received;
        CClientChannel channel;
        channel.SetTiming(FastTiming());
        channel.SetReceiveCallback(&Received::Callback, &received);
        std::thread accept([&] { EXPECT_TRUE(peer.Accept() && peer.Handshake()); });
        ASSERT_EQ(channel.Start(peer.Port(), "127.0.0.1"), 0);
        accept.join();
        if (each.bytePause == 0)
            peer.WriteRaw(each.bytes);
        for (size_t i = 0; each.bytePause != 0 && i < each.bytes.size(); ++i) {
            peer.WriteRaw(each.bytes.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(each.bytePause));
        }
        if (each.ends) {
            for (int i = 0; i < 200 && channel.IsConnectionLive(); ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_FALSE(channel.IsConnectionLive());
            // Checked before the next Send, whose failure replaces the last error with
            // kErrorWrite.
            EXPECT_EQ(channel.GetLastError(), CommChannel::kErrorRead);
            ChannelHeader after;
            after.code = 0x8003;
            EXPECT_EQ(channel.Send(after, nullptr, nullptr), -1);
            EXPECT_EQ(channel.GetLastError(), CommChannel::kErrorWrite);
        } else {
            ASSERT_TRUE(received.WaitFor(each.delivered));
            EXPECT_TRUE(channel.IsConnectionLive());
            // Of the cases that survive, only the one with the forged fields has this code and a
            // body to compare.
            if (each.delivered != 0 && received.messages[0].header.code == 0x8004) {
                EXPECT_EQ(received.messages[0].body, std::vector<uint8_t>({'o', 'k'}));
            }
        }
        // Also catches a message handed over from a frame that ended the connection, where the
        // count must stay 0.
        EXPECT_EQ(received.Count(), each.delivered);
    }
}

TEST_F(CommChannelConcurrency, OnlyAReplyWithTheWaitersIdAnswersIt)
{
    ASSERT_EQ(Start(), 0);
    std::thread peer([&] {
        AppTest::PeerMessage request;
        ASSERT_TRUE(peer_.ReadMessage(request));
        ASSERT_EQ(request.id, 1u);
        AppTest::PeerMessage wrong;
        wrong.flags = 0x2;
        wrong.code = 0x7001;
        wrong.argument1 = 9;
        // The id belongs to a slot with no waiter, so this goes to the callback and must not wake
        // the request in slot 1.
        wrong.id = 2; // another slot's id
        peer_.WriteMessage(wrong);
        AppTest::PeerMessage notAReply;
        notAReply.code = 0x8002;
        notAReply.id = 1; // the waiter's id, but no reply
        peer_.WriteMessage(notAReply);
        // Keeps the reply flag and the code, so only the id and the argument differ. It is sent
        // last, so both strays have passed while the request was still waiting.
        AppTest::PeerMessage right = wrong;
        right.argument1 = 0;
        right.id = 1;
        peer_.WriteMessage(right);
    });
    ChannelHeader request;
    request.code = 0x8001;
    Message reply;
    EXPECT_EQ(channel_.Send(request, nullptr, &reply), 0);
    peer.join();
    EXPECT_EQ(reply.header.argument1, 0u);
    ASSERT_TRUE(received_.WaitFor(2));
    // The callback gets the two strays in the order they were sent, and the 9 shows that the first
    // is the reply with the wrong id.
    EXPECT_EQ(received_.messages[0].header.argument1, 9u);
    EXPECT_EQ(received_.messages[1].header.code, 0x8002);
}

// The tick source is a plain function and can carry no state, so the clock is a global. It is
// atomic because the threads waiting in Send may read it while the test moves it on.
std::atomic<uint32_t> g_ticks{1000};
uint32_t FakeTicks() { return g_ticks; }

TEST_F(CommChannelConcurrency, The101stWaitingRequestFindsNoSlotUntilOneTimesOut)
{
    Tarnvale::Time::SetTickSource(&FakeTicks);
    CommChannel::Timing timing = FastTiming();
    // Measured on the fake clock, which stands still until the test advances it, so no request can
    // time out while the slots are being filled.
    timing.replyTimeout = 60000;
    channel_.SetTiming(timing);
    ASSERT_EQ(Start(), 0);
    std::atomic<int> read{0};
    std::atomic<bool> answerNext{false};
    std::thread peer([&] {
        AppTest::PeerMessage message;
        while (peer_.ReadMessage(message)) {
            ++read;
            // The peer only counts the first requests and leaves them unanswered; just the later
            // one with code 0x9999 gets a reply, which also ends this thread.
            if (answerNext && message.code == 0x9999) {
                peer_.Accept7001(message.id);
                return;
            }
        }
    });
    // Each thread writes only its own element, so no lock is needed; the results are read after
    // all of them are joined.
    std::vector<int> results(CommChannel::CCommChannel::kSlotCount, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < CommChannel::CCommChannel::kSlotCount; ++i)
        waiters.emplace_back([&, i] {
            ChannelHeader request;
            request.code = 0x8001;
            Message reply;
            results[static_cast<size_t>(i)] = channel_.Send(request, nullptr, &reply);
        });
    // Once the peer has read every request, each has taken its slot, so the table is certainly
    // full before the extra one is tried. The wait is at most 500 * 10 ms = 5 s.
    for (int i = 0; i < 500 && read < CommChannel::CCommChannel::kSlotCount; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(read, CommChannel::CCommChannel::kSlotCount);
    ChannelHeader extra;
    extra.code = 0x8001;
    Message reply;
    // With all slots waiting, the request fails at once with its own error and does not queue for
    // a free one.
    EXPECT_EQ(channel_.Send(extra, nullptr, &reply), -1);
    EXPECT_EQ(channel_.GetLastError(), CommChannel::kErrorSlotsFull);

    // Past the reply time-out the next request takes a slot that timed out.
    g_ticks += 60001;
    // Has to be set before the Send below, or the peer would read that request without answering
    // it.
    answerNext = true;
    ChannelHeader again;
    again.code = 0x9999;
    EXPECT_EQ(channel_.Send(again, nullptr, &reply), 0);
    // Send writes the id it chose into the caller's header. An id from 1 to 100 shows that an
    // expired slot was reused.
    EXPECT_GE(again.id, 1u);
    EXPECT_LE(again.id, 100u);
    for (std::thread& waiter : waiters)
        waiter.join();
    peer.join();
    // The results began as 0, which would mean success, so -1 shows that each waiter failed,
    // including the one whose slot was taken over.
    for (int result : results)
        EXPECT_EQ(result, -1);
    // Takes the fake clock away again, once no waiter uses it, so that it does not stand still for
    // later tests in this process.
    Tarnvale::Time::SetTickSource(nullptr);
}

} // namespace
