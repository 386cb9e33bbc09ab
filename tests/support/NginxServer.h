// Debian's nginx serving a host folder on 127.0.0.1, started for one test through the launcher
// tests/support/nginx_server.py, with its access log for looking at the requests that arrived. Under
// Wine the build machine's shell starts it (support/HostTools.h).
#pragma once

#include "support/HostTools.h"

#include "system/net/Socket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace TarnvaleTest {

// One logged request: "METHOD /path \"Range header\" status bytes connection".
struct NginxRequest {
    std::string method;
    std::string path;
    std::string range; // empty without a Range header
    int status = 0;
    long long connection = 0; // the server's serial number of the connection that carried it
};

class NginxServer {
public:
    // Serves `root`; Port() is 0 when the server could not be started. With `limitRate`, every answer
    // is sent at most at that rate (nginx's limit_rate, e.g. "4k").
    explicit NginxServer(const std::string& root, const std::string& limitRate = "")
    {
        // The state folder is the build machine's: nginx writes its configuration and logs there.
        state_ = RunHostCommand("mktemp -d \"${TMPDIR:-/tmp}/tarnvale-nginx-XXXXXX\"");
        while (!state_.empty() && (state_.back() == '\n' || state_.back() == '\r'))
            state_.pop_back();
        if (state_.empty())
            return;
        std::string command = "python3 " + Launcher() + " start '" + root + "' '" + state_ + "'";
        if (!limitRate.empty())
            command += " --limit-rate '" + limitRate + "'";
#if !defined(_WIN32)
        // A test that dies leaves no server behind (a Windows process has no host pid to watch).
        command += " --watch " + std::to_string(getpid());
#endif
        unsigned port = 0;
        int status = -1;
        if (std::sscanf(RunHostCommand(command, &status).c_str(), "%u", &port) == 1 && status == 0)
            port_ = static_cast<uint16_t>(port);
    }

    ~NginxServer()
    {
        if (state_.empty())
            return;
        int status = -1;
        RunHostCommand("python3 " + Launcher() + " stop '" + state_ + "' && rm -rf '" + state_ + "'", &status);
        if (status != 0)
            std::fprintf(stderr, "nginx_server.py stop failed\n");
    }

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Whether the build machine has nginx (scripts/setup installs nginx-light).
    static bool Installed()
    {
        int status = -1;
        RunHostCommand("test -x /usr/sbin/nginx", &status);
        return status == 0;
    }

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The requests answered so far, in order.
    std::vector<NginxRequest> Requests() const
    {
        AwaitLog();
        std::vector<NginxRequest> requests;
        std::istringstream log(RunHostCommand("cat '" + state_ + "/access.log'"));
        std::string line;
        while (std::getline(log, line)) {
            NginxRequest request;
            size_t space = line.find(' ');
            size_t quote = line.find('"');
            size_t close = line.find('"', quote + 1);
            if (space == std::string::npos || quote == std::string::npos || close == std::string::npos)
                continue;
            request.method = line.substr(0, space);
            request.path = line.substr(space + 1, quote - space - 2);
            request.range = line.substr(quote + 1, close - quote - 1);
            if (request.range == "-")
                request.range.clear();
            request.status = std::atoi(line.c_str() + close + 2);
            request.connection = std::atoll(line.c_str() + line.rfind(' ') + 1);
            requests.push_back(request);
        }
        return requests;
    }

private:
    // nginx logs a request in the same turn that sends its last bytes, and it runs as one process: once
    // a later request (the unlogged "/.log-barrier") is answered, every request answered before it is in
    // the log, also those on connections the client keeps open.
    void AwaitLog() const
    {
        using namespace Tarnvale;
        static const bool started = Net::Startup();
        (void)started;
        Net::Socket connection = Net::kNoSocket;
        if (!Net::ConnectTo(&connection, Net::Address{0x7F000001, port_}, true))
            return;
        static const char kRequest[] = "GET /.log-barrier HTTP/1.0\r\n\r\n";
        if (Net::Send(connection, kRequest, sizeof kRequest - 1) == static_cast<int64_t>(sizeof kRequest - 1)) {
            char answer[512];
            while (Net::Receive(connection, answer, sizeof answer) > 0) {
            }
        }
        Net::CloseSocket(&connection, false);
    }

    static std::string Launcher() { return std::string(TARNVALE_SOURCE_DIR) + "/tests/support/nginx_server.py"; }

    std::string state_;
    uint16_t port_ = 0;
};

} // namespace TarnvaleTest
