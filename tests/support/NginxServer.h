// Debian's nginx serving a host folder on 127.0.0.1, started for one test through the launcher
// tests/support/nginx_server.py, with its access log for looking at the requests that arrived.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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
    // Serves `root`; Port() is 0 when the server could not be started.
    explicit NginxServer(const std::string& root)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarnvale-nginx-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        state_ = pattern;
        std::string command = "python3 " + Launcher() + " start '" + root + "' '" + state_ + "' --watch " +
                              std::to_string(getpid());
        if (FILE* out = popen(command.c_str(), "r")) {
            unsigned port = 0;
            if (std::fscanf(out, "%u", &port) == 1)
                port_ = static_cast<uint16_t>(port);
            pclose(out);
        }
    }

    ~NginxServer()
    {
        if (state_.empty())
            return;
        std::string command = "python3 " + Launcher() + " stop '" + state_ + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "nginx_server.py stop failed\n");
        std::error_code ignored;
        std::filesystem::remove_all(state_, ignored);
    }

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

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
        std::ifstream log(state_ + "/access.log");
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
        const int connection = socket(AF_INET, SOCK_STREAM, 0);
        if (connection < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static const char kRequest[] = "GET /.log-barrier HTTP/1.0\r\n\r\n";
        if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(connection, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
            char answer[512];
            while (recv(connection, answer, sizeof answer, 0) > 0) {
            }
        }
        close(connection);
    }

    static std::string Launcher() { return std::string(TARNVALE_SOURCE_DIR) + "/tests/support/nginx_server.py"; }

    std::string state_;
    uint16_t port_ = 0;
};

} // namespace TarnvaleTest
