// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests and benchmark.
//
// Each route answers with a status, headers and a body (held or generated), honours byte ranges unless
// told not to, and can stall, drop the connection part way or redirect. One request per connection;
// every request is recorded so that tests can look at what the client sent. It runs on the core
// library's sockets, so the same server serves the tests on every platform; its sockets never block,
// so that stopping the server ends every connection at once.
#pragma once

#include "system/net/Socket.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Tarnvale::Testing {

struct HttpRoute {
    int status = 200;
    std::string body;
    uint64_t generatedSize = 0;      // when not 0, the body is this many pattern bytes (PatternByte)
    bool ranges = true;              // answer Range requests with 206; false ignores them (200, whole body)
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
    bool stallBeforeResponse = false; // read the request, then send nothing until the server stops
    int64_t stallAfter = -1;         // send this many body bytes, then nothing until the server stops
    int64_t dropAfter = -1;          // send this many body bytes, then close (the full length announced)
    bool omitLength = false;         // no Content-Length: the body ends when the connection closes
    bool chunked = false;            // the body in chunks of up to 1000 bytes, then a trailer header
    int headPause = 0;               // when not 0, the status line and headers go one byte at a time,
                                     // this many milliseconds apart
    int bodyPause = 0;               // the same for the body (not a generated one)
};

struct HttpRecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    bool Has(const std::string& name) const { return headers.count(name) != 0; }
};

class TestHttpServer {
public:
    static uint8_t PatternByte(uint64_t offset) { return static_cast<uint8_t>(offset % kPatternPeriod); }

    TestHttpServer()
    {
        // A free port picked at random: test programs running side by side each find their own.
        std::mt19937 random{std::random_device{}()};
        for (int attempt = 0; attempt < 200 && listening_ == Net::kNoSocket; ++attempt) {
            uint16_t port = static_cast<uint16_t>(20000 + random() % 40000);
            if (Net::Listen(&listening_, port))
                port_ = port;
        }
        if (listening_ == Net::kNoSocket)
            std::abort();
        for (size_t i = 0; i < sizeof(pattern_); ++i)
            pattern_[i] = PatternByte(i);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~TestHttpServer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        acceptor_.join();
        for (std::thread& worker : workers_)
            worker.join();
        Net::CloseSocket(&listening_, false);
    }

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void Route(const std::string& path, HttpRoute route)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(route);
    }

    std::vector<HttpRecordedRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // Waits until the server has recorded at least count requests, at most about five seconds.
    bool WaitForRequests(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= count; });
    }

private:
    static constexpr uint64_t kPatternPeriod = 251;

    void AcceptLoop()
    {
        for (;;) {
            Net::Socket watch[] = {listening_, Net::kNoSocket};
            bool ready = Net::Select(watch, nullptr, 50000);
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            Net::Socket fd = Net::kNoSocket;
            if (!ready || !Net::Accept(listening_, nullptr, &fd))
                continue;
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    using Socket = Net::Socket;

    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

    // Waits until the socket can be read (or written); false once the server stops.
    bool WaitUntilReady(Socket fd, bool write)
    {
        while (!Stopping()) {
            Socket watch[] = {fd, Net::kNoSocket};
            if (Net::Select(write ? nullptr : watch, write ? watch : nullptr, 50000))
                return true;
        }
        return false;
    }

    // One receive; 0 at the peer's end, -1 on failure or once the server stops.
    int64_t ReceiveSome(Socket fd, char* buffer, size_t size)
    {
        for (;;) {
            int64_t got = Net::Receive(fd, buffer, size);
            if (got >= 0 || !Net::IsWouldBlock(Net::GetLastSocketError()) || !WaitUntilReady(fd, false))
                return got < 0 ? -1 : got;
        }
    }

    void Serve(Socket fd)
    {
        HttpRecordedRequest request;
        if (ReadRequest(fd, &request))
            Answer(fd, request);
        Net::CloseSocket(&fd, false);
    }

    bool ReadRequest(Socket fd, HttpRecordedRequest* request)
    {
        std::string data;
        size_t end;
        char buffer[4096];
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            int64_t got = ReceiveSome(fd, buffer, sizeof(buffer));
            if (got <= 0 || data.size() > 65536)
                return false;
            data.append(buffer, static_cast<size_t>(got));
        }
        size_t lineEnd = data.find("\r\n");
        std::string line = data.substr(0, lineEnd);
        size_t space1 = line.find(' ');
        size_t space2 = line.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos)
            return false;
        request->method = line.substr(0, space1);
        request->target = line.substr(space1 + 1, space2 - space1 - 1);
        for (size_t at = lineEnd + 2; at < end;) {
            size_t next = data.find("\r\n", at);
            std::string header = data.substr(at, next - at);
            size_t colon = header.find(':');
            if (colon != std::string::npos) {
                std::string name = header.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                size_t value = header.find_first_not_of(' ', colon + 1);
                request->headers[name] = value == std::string::npos ? "" : header.substr(value);
            }
            at = next + 2;
        }
        request->body = data.substr(end + 4);
        size_t wanted = std::strtoull(request->Header("content-length").c_str(), nullptr, 10);
        while (request->body.size() < wanted) {
            int64_t got = ReceiveSome(fd, buffer, sizeof(buffer));
            if (got <= 0)
                return false;
            request->body.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    // Parses "bytes=a-b", "bytes=a-" and "bytes=-n" against a body of total bytes into [first, last].
    static bool ParseRange(const std::string& text, uint64_t total, uint64_t* first, uint64_t* last)
    {
        if (text.rfind("bytes=", 0) != 0)
            return false;
        std::string spec = text.substr(6);
        size_t dash = spec.find('-');
        if (dash == std::string::npos || spec.find_first_not_of("0123456789-") != std::string::npos ||
            spec.find('-', dash + 1) != std::string::npos)
            return false;
        std::string a = spec.substr(0, dash);
        std::string b = spec.substr(dash + 1);
        if (a.empty() && b.empty())
            return false;
        if (a.empty()) {
            uint64_t suffix = std::strtoull(b.c_str(), nullptr, 10);
            *first = total - std::min(suffix, total);
            *last = total - 1;
        } else {
            *first = std::strtoull(a.c_str(), nullptr, 10);
            *last = b.empty() ? total - 1 : std::min<uint64_t>(std::strtoull(b.c_str(), nullptr, 10), total - 1);
            if (!b.empty() && std::strtoull(b.c_str(), nullptr, 10) < *first)
                return false;
        }
        return true;
    }

    void Answer(Socket fd, const HttpRecordedRequest& request)
    {
        HttpRoute route;
        bool known;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            auto found = routes_.find(request.target);
            known = found != routes_.end();
            if (known)
                route = found->second;
        }
        wake_.notify_all();
        if (!known) {
            route.status = 404;
            route.body = "not found";
        }
        if (route.stallBeforeResponse) {
            StallUntilStopped();
            return;
        }

        uint64_t total = route.generatedSize ? route.generatedSize : route.body.size();
        uint64_t first = 0;
        uint64_t last = total - 1;
        int status = route.status;
        std::string head;
        if (status == 200 && route.ranges && request.Has("range")) {
            if (total > 0 && ParseRange(request.Header("range"), total, &first, &last) && first < total) {
                status = 206;
                head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(total) + "\r\n";
            } else if (total == 0 || first >= total) {
                status = 416;
                head += "Content-Range: bytes */" + std::to_string(total) + "\r\n";
            }
        }
        uint64_t length = status == 416 ? 0 : (total == 0 ? 0 : last - first + 1);
        if (status == 304 || status == 416 || status / 100 == 1)
            length = 0;
        for (const auto& [name, value] : route.headers)
            head += name + ": " + value + "\r\n";
        if (route.chunked)
            head += "Transfer-Encoding: chunked\r\nTrailer: X-Trailer\r\n";
        else if (!route.omitLength)
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        std::string response = "HTTP/1.1 " + std::to_string(status) + " Test\r\n" + head + "Connection: close\r\n\r\n";
        const bool headSent = route.headPause != 0 ? SendSlowly(fd, response.data(), response.size(), route.headPause)
                                                   : SendAll(fd, response.data(), response.size());
        if (!headSent || request.method == "HEAD")
            return;

        uint64_t limit = length;
        if (route.stallAfter >= 0)
            limit = std::min<uint64_t>(limit, static_cast<uint64_t>(route.stallAfter));
        if (route.dropAfter >= 0)
            limit = std::min<uint64_t>(limit, static_cast<uint64_t>(route.dropAfter));
        if (route.chunked) {
            SendChunked(fd, route.body);
            return;
        }
        if (route.bodyPause != 0) {
            SendSlowly(fd, route.body.data() + first, limit, route.bodyPause);
            return;
        }
        if (!SendBody(fd, route, first, limit))
            return;
        if (route.stallAfter >= 0)
            StallUntilStopped();
    }

    bool SendBody(Socket fd, const HttpRoute& route, uint64_t first, uint64_t length)
    {
        if (!route.generatedSize)
            return SendAll(fd, route.body.data() + first, length);
        constexpr uint64_t kChunk = sizeof(pattern_) - kPatternPeriod;
        for (uint64_t sent = 0; sent < length;) {
            uint64_t offset = first + sent;
            uint64_t piece = std::min(kChunk, length - sent);
            if (!SendAll(fd, pattern_ + offset % kPatternPeriod, piece))
                return false;
            sent += piece;
        }
        return true;
    }

    void SendChunked(Socket fd, const std::string& body)
    {
        std::string data;
        for (size_t at = 0; at < body.size(); at += 1000) {
            size_t piece = std::min<size_t>(1000, body.size() - at);
            char size[32];
            std::snprintf(size, sizeof(size), "%zx\r\n", piece);
            data += size + body.substr(at, piece) + "\r\n";
        }
        data += "0\r\nX-Trailer: done\r\n\r\n";
        SendAll(fd, data.data(), data.size());
    }

    bool SendAll(Socket fd, const void* data, uint64_t size)
    {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            int64_t sent = Net::Send(fd, at, static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
            if (sent < 0 && Net::IsWouldBlock(Net::GetLastSocketError()) && WaitUntilReady(fd, true))
                continue;
            if (sent <= 0)
                return false;
            at += sent;
            size -= static_cast<uint64_t>(sent);
        }
        return true;
    }

    // One byte at a time with the pause after each; false when the peer has gone or the server stops.
    bool SendSlowly(Socket fd, const char* data, uint64_t size, int pause)
    {
        for (uint64_t at = 0; at < size; ++at) {
            if (!SendAll(fd, data + at, 1))
                return false;
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(pause), [this] { return stopping_; }))
                return false;
        }
        return true;
    }

    void StallUntilStopped()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_; });
    }

    Socket listening_ = Net::kNoSocket;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::map<std::string, HttpRoute> routes_;
    std::vector<HttpRecordedRequest> requests_;
    uint8_t pattern_[kPatternPeriod * 1024];
};

} // namespace Tarnvale::Testing
