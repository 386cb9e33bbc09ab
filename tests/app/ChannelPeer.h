// A controlling program for tests: listens on a free loopback port, accepts the installer and speaks
// the channel's frame format, written here from the format itself (a 32-bit little-endian length,
// then the bytes; a message is a 52-byte header block and an optional body block).
#pragma once

#include "app/channel/CommChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#if defined(_WIN32)
#include "system/net/Socket.h"

#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace AppTest {

// The few socket calls the peer makes, the same on both systems but for their names.
#if defined(_WIN32)
using PeerSocket = SOCKET;
inline constexpr PeerSocket kNoPeerSocket = INVALID_SOCKET;
inline void ClosePeerSocket(PeerSocket socket) { closesocket(socket); }
inline int PollPeerSocket(PeerSocket socket, int milliseconds)
{
    WSAPOLLFD entry{socket, POLLRDNORM, 0};
    return WSAPoll(&entry, 1, milliseconds);
}
inline constexpr int kPeerSendFlags = 0;
#else
using PeerSocket = int;
inline constexpr PeerSocket kNoPeerSocket = -1;
inline void ClosePeerSocket(PeerSocket socket) { close(socket); }
inline int PollPeerSocket(PeerSocket socket, int milliseconds)
{
    pollfd entry{socket, POLLIN, 0};
    return poll(&entry, 1, milliseconds);
}
inline constexpr int kPeerSendFlags = MSG_NOSIGNAL;
#endif

struct PeerMessage {
    uint8_t flags = 0;
    uint16_t code = 0;
    uint32_t argument1 = 0;
    uint32_t argument2 = 0;
    uint32_t id = 0;
    uint32_t connection = 0;
    uint32_t bodyLength = 0;
    uint32_t bodyPointer = 0;
    std::string body;
};

inline void Put32(std::string& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

inline uint32_t Get32(const std::string& in, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    return value;
}

// A header block's bytes as the format lays them out.
inline std::string HeaderBytes(const PeerMessage& message)
{
    std::string header(52, '\0');
    header[1] = static_cast<char>(message.flags);
    header[4] = static_cast<char>(message.code & 0xFF);
    header[5] = static_cast<char>(message.code >> 8);
    Put32(header, 8, message.argument1);
    Put32(header, 12, message.argument2);
    Put32(header, 36, message.id);
    Put32(header, 40, message.connection);
    Put32(header, 44, message.bodyLength);
    Put32(header, 48, message.bodyPointer);
    return header;
}

inline std::string Block(const std::string& data)
{
    std::string block(4, '\0');
    Put32(block, 0, static_cast<uint32_t>(data.size()));
    return block + data;
}

// The channel's waits shortened, so that time-outs and retries come within a test's patience.
inline CommChannel::Timing FastChannelTiming()
{
    CommChannel::Timing timing;
    timing.connectDeadline = 600;
    timing.connectRetryPause = 50;
    timing.replyTimeout = 400;
    timing.pollInterval = 20;
    timing.readWait = 300;
    timing.readRetryPause = 20;
    return timing;
}

class ChannelPeer {
public:
    ChannelPeer()
    {
#if defined(_WIN32)
        static const bool started = Tarnvale::Net::Startup();
        (void)started;
#endif
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
#if defined(_WIN32)
        int length = sizeof address;
#else
        socklen_t length = sizeof address;
#endif
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ChannelPeer()
    {
        Close();
        ClosePeerSocket(listener_);
    }

    uint16_t Port() const { return port_; }

    bool Accept(int milliseconds = 5000)
    {
        if (PollPeerSocket(listener_, milliseconds) <= 0)
            return false;
        connection_ = accept(listener_, nullptr, nullptr);
        return connection_ != kNoPeerSocket;
    }
    void Close()
    {
        if (connection_ != kNoPeerSocket)
            ClosePeerSocket(connection_);
        connection_ = kNoPeerSocket;
    }

    // Exactly size bytes within the time, else false.
    bool ReadBytes(std::string& out, size_t size, int milliseconds = 5000)
    {
        out.clear();
        while (out.size() < size) {
            if (PollPeerSocket(connection_, milliseconds) <= 0)
                return false;
            char chunk[4096];
            const int count = static_cast<int>(
                recv(connection_, chunk, static_cast<int>(std::min(sizeof chunk, size - out.size())), 0));
            if (count <= 0)
                return false;
            out.append(chunk, static_cast<size_t>(count));
        }
        return true;
    }
    // True when the other side closes the connection within the time; what it still sends is dropped.
    bool WaitClosed(int milliseconds = 5000)
    {
        for (;;) {
            if (PollPeerSocket(connection_, milliseconds) <= 0)
                return false;
            char chunk[4096];
            if (recv(connection_, chunk, static_cast<int>(sizeof chunk), 0) <= 0)
                return true;
        }
    }
    bool ReadBlock(std::string& out, int milliseconds = 5000)
    {
        std::string length;
        return ReadBytes(length, 4, milliseconds) && ReadBytes(out, Get32(length, 0), milliseconds);
    }
    bool ReadMessage(PeerMessage& message, int milliseconds = 5000)
    {
        std::string header;
        if (!ReadBlock(header, milliseconds) || header.size() != 52)
            return false;
        message = PeerMessage();
        message.flags = static_cast<uint8_t>(header[1]);
        message.code = static_cast<uint16_t>(static_cast<uint8_t>(header[4]) | static_cast<uint8_t>(header[5]) << 8);
        message.argument1 = Get32(header, 8);
        message.argument2 = Get32(header, 12);
        message.id = Get32(header, 36);
        message.connection = Get32(header, 40);
        message.bodyLength = Get32(header, 44);
        message.bodyPointer = Get32(header, 48);
        return message.bodyLength == 0 || ReadBlock(message.body, milliseconds);
    }

    void WriteRaw(const std::string& bytes)
    {
        EXPECT_EQ(static_cast<size_t>(send(connection_, bytes.data(), static_cast<int>(bytes.size()), kPeerSendFlags)),
                  bytes.size());
    }
    void WriteMessage(const PeerMessage& message)
    {
        WriteRaw(Block(HeaderBytes(message)) + (message.body.empty() ? "" : Block(message.body)));
    }
    // The installer's 0x7000 block, answered with the given code at offset 4 (0 accepts).
    bool Handshake(uint16_t answer = 0)
    {
        std::string hello;
        if (!ReadBlock(hello) || hello.size() != 52 || hello[4] != 0x00 || static_cast<uint8_t>(hello[5]) != 0x70)
            return false;
        PeerMessage reply;
        reply.code = answer;
        WriteRaw(Block(HeaderBytes(reply)));
        return true;
    }
    // The controller's 0x7001 with the argument, as the reply to the request of that id.
    void Accept7001(uint32_t id, uint32_t argument = 0)
    {
        PeerMessage reply;
        reply.flags = 0x2;
        reply.code = 0x7001;
        reply.argument1 = argument;
        reply.id = id;
        WriteMessage(reply);
    }
    // Reads a request and answers it with 0x7001 and the argument.
    bool Accepting(PeerMessage& request, uint32_t argument = 0)
    {
        if (!ReadMessage(request))
            return false;
        Accept7001(request.id, argument);
        return true;
    }

private:
    PeerSocket listener_ = kNoPeerSocket;
    PeerSocket connection_ = kNoPeerSocket;
    uint16_t port_ = 0;
};

} // namespace AppTest
