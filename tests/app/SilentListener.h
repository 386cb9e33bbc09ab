// A listener on 127.0.0.1 that takes connections and never answers: requests to it wait until it
// closes, which refuses them.
#pragma once

#include "ChannelPeer.h"

#include <cstdint>
#include <string>

namespace AppTest {

// Gives tests a loopback URL whose requests hang. The constructor listens but nothing accepts, so
// the system completes connections from the backlog and no reply follows until Close or the
// destructor runs.
class SilentListener {
public:
    SilentListener()
    {
#if defined(_WIN32)
        static const bool started = Tarnvale::Net::Startup();
        (void)started;
        int length = sizeof(sockaddr_in);
#else
        socklen_t length = sizeof(sockaddr_in);
#endif
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the address makes the system pick a free one, which getsockname reads back for
        // Url; port_ stays 0 if a step fails.
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(socket_, 8) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { Close(); }
    void Close()
    {
        if (socket_ != kNoPeerSocket)
            ClosePeerSocket(socket_);
        // Lets the destructor run after an explicit Close without closing the socket twice.
        socket_ = kNoPeerSocket;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/key"; }

private:
    PeerSocket socket_ = kNoPeerSocket;
    uint16_t port_ = 0;
};

} // namespace AppTest
