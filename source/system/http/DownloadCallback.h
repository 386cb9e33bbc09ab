// The callback interface of one HTTP request, and the request's final status.
//
// A request started by `DownloadURL` asks its callback for the method, headers, range and time-out,
// reports the response to it, and ends with exactly one `OnComplete`. The callback object must stay
// valid until `OnComplete` has returned; its operations are called from the client's reader thread, one
// call at a time, so it hands results to other threads itself.
#pragma once

#include <cstdint>

namespace Tarnvale::URL {

enum class DownloadStatus : int32_t {
    kSuccess = 0,        // a 2xx response whose body (when wanted) was read to its end
    kFailed = 1,         // another HTTP status, or a transport error not listed here
    kTimedOut = 2,       // no progress within the time-out (twice the time-out while reading the body), no
                         // answer within twice the time-out, or a body slower than the minimum rate
                         // (TransferClock)
    kNotFound = 3,       // HTTP 404
    kNotModified = 4,    // HTTP 304
    kRefused = 5,        // OnData answered false
    kForbidden = 6,      // HTTP 403
    kHostNotFound = 7,   // the host name cannot be resolved
    kCannotConnect = 8,  // the connection cannot be made
    kCancelled = 9,      // IsCancelled answered true
    kBadRequest = 10,    // HTTP 400
};

class DownloadCallback {
public:
    virtual ~DownloadCallback();

    // A date for an If-Modified-Since header, or null for none.
    virtual const char* GetIfModifiedSince() const;
    // True asks for the body (GET), false for the headers only (HEAD).
    virtual bool WantsBody() const;
    // The Last-Modified header of a 2xx response.
    virtual void OnLastModified(const char* text);
    // The length of the body that a 2xx response will deliver.
    virtual void OnContentLength(int64_t length);
    // Called once, when the first response starts to arrive.
    virtual void OnReceivingResponse();
    // The HTTP status of the final response (after redirects).
    virtual void OnStatusCode(int32_t code);
    // Milliseconds without progress after which the request times out, and from which its other
    // limits follow (TransferClock); 0 waits without limit.
    virtual uint32_t GetTimeout() const;
    // The first and last byte to ask for; -1 for both asks for the whole body, a last byte of -1 for
    // everything from the first byte on.
    virtual void GetRange(int64_t* first, int64_t* last) const;
    // Polled after each chunk of body; true stops the request with kCancelled.
    virtual bool IsCancelled() const;
    // Kept for its place among the operations; the client never calls it.
    virtual bool Reserved10() const;
    // A body text that makes the request a POST, or null.
    virtual const char* GetPostData() const;
    // The content type of the POST body; null means "text/html".
    virtual const char* GetContentType() const;
    // A cookie to send with the request; a null or empty name sends none.
    virtual void GetCookie(const char** name, const char** value) const;
    // One chunk of the body, at most kMaxChunk bytes; false stops the request with kRefused.
    virtual bool OnData(const char* data, int32_t size) = 0;
    // The end of the request, called exactly once.
    virtual void OnComplete(DownloadStatus status) = 0;

    static constexpr int32_t kMaxChunk = 16384;
    static constexpr uint32_t kDefaultTimeout = 60000;
};

// Starts fetching an http or https URL without waiting for it. True when the request has started; the
// callback then receives `OnComplete` exactly once. False when it cannot be started (a URL that cannot be
// parsed, a header text holding a line break, a range whose last byte lies before its first); the callback
// then receives nothing, and the reason is a record in the calling thread's ErrorState (domain HTTP).
bool DownloadURL(const char* url, DownloadCallback* callback);
// `DownloadURL` for a caller that would only wait for the end: the request runs on the calling thread,
// which saves handing it to a reader thread and the end back. True when it ran; the callback has then
// received `OnComplete`.
bool RunDownloadURL(const char* url, DownloadCallback* callback);

} // namespace Tarnvale::URL
