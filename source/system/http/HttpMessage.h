// The transport-independent parts of an HTTP request: the extra request headers, the meaning of a
// response's status and headers, and the byte window that a ranged request takes from a response.
#pragma once

#include "system/http/DownloadCallback.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarnvale::URL {

// What a request asks for, read from its callback once when it starts.
struct RequestPlan {
    const char* method = "GET";
    const char* postData = nullptr;  // the POST body, or null
    int64_t rangeFirst = -1;         // the asked range, -1 for none; a last byte of -1 is open-ended
    int64_t rangeLast = -1;
    std::vector<std::string> headers;  // extra header lines, without line ends
    std::string cookie;                // "name=value", or empty
};

// Reads the request from the callback. False when a header text would hold a line break (it could add
// headers of its own) or the range is malformed; the range (-1, last) asks for bytes 0 to last.
bool PlanRequest(const DownloadCallback& callback, RequestPlan* plan, const char** reason);

// The final status for an HTTP status code.
DownloadStatus StatusForHttpCode(int32_t code);

// A decimal header value as a 64-bit number; false when it is not one (signs, blanks inside, overflow).
bool ParseHeaderNumber(const char* text, size_t length, int64_t* value);

// The first byte of a Content-Range value "bytes first-last/total"; false when malformed.
bool ParseContentRangeFirst(const char* text, size_t length, int64_t* first);

// The bytes of a response body that belong to the asked range. A 206 answer holds just the range. A
// server that ignores the range answers 200 with the whole body: then the bytes before the range are
// skipped and the body ends after its last byte, so the caller still receives exactly the range.
class BodyWindow {
public:
    // For a 200 answer to a ranged request; a default window passes everything through.
    void Select(int64_t first, int64_t last);
    // Takes a piece of the body: *offset and *length become the part of it inside the window.
    void Take(size_t size, size_t* offset, size_t* length);
    bool Complete() const { return remaining_ == 0; }
    // The length the caller will receive, from the response's own length (-1 when unknown).
    int64_t Length(int64_t responseLength) const;

private:
    int64_t skip_ = 0;
    int64_t remaining_ = -1;  // -1: up to the end of the body
};

// The headers of the response being received that the client reports; a new status line starts a new
// set.
struct ResponseHeaders {
    std::string lastModified;
    std::string contentLength;
    std::string contentRange;
    std::string location;
    bool hasLastModified = false;
    bool hasContentLength = false;
    bool hasContentRange = false;
};

// The final response (not a redirect or 1xx) has arrived with its headers: reports its status, its
// Last-Modified and the length the caller will receive, and fits the window to a ranged request.
// Answers kSuccess when the body is to be read, else the request's final status (a 206 answer that
// starts elsewhere than asked holds other bytes than the caller wants: kFailed).
DownloadStatus OnFinalResponse(DownloadCallback* callback, const RequestPlan& plan, int32_t code,
                               const ResponseHeaders& headers, BodyWindow* window);

// Hands a piece of the body to the callback, the part inside the window, in chunks of at most
// kMaxChunk. Answers kSuccess to go on, kRefused or kCancelled to stop; *complete is set once the
// asked range is complete (the answer is then over for the caller, whatever the server still sends).
DownloadStatus DeliverBody(DownloadCallback* callback, BodyWindow* window, const char* data, size_t size,
                           bool* complete);

// How long a request may take, from its time-out (a time-out of 0 sets no limit at all). No pause
// between received bytes may last longer than the time-out before the answer, twice the time-out while
// the body is read. A peer that sends a byte now and then cannot hold a request open either: the
// answer's headers must be complete within twice the time-out of the start, and each stretch of one
// time-out while the body is read must bring at least kMinimumRate bytes a second. Times are the
// caller's monotonic milliseconds.
class TransferClock {
public:
    static constexpr uint64_t kMinimumRate = 1024;

    void Start(uint32_t timeout, uint64_t now);
    // Bytes of the answer (headers or body) have arrived.
    void OnBytes(size_t count, uint64_t now);
    // The final answer's headers are complete: the body is read from now on.
    void OnAnswer(uint64_t now);
    // True when the request has taken longer than it may: it ends as timed out.
    bool Expired(uint64_t now) const;

private:
    bool TooSlow(uint64_t now) const;

    uint32_t timeout_ = 0;
    bool answered_ = false;
    uint64_t started_ = 0;
    uint64_t lastBytes_ = 0;
    uint64_t stretchStart_ = 0;
    uint64_t stretchBytes_ = 0;
};

} // namespace Tarnvale::URL
