// Downloads of streaming: the HTTP callbacks that carry manifest and range requests,
// `Transport::Download`, which fills a buffer with a byte range of a streamed file from a local
// ("file://") or HTTP ("http://") source, and the background downloads that fetch ranges ahead.
#pragma once

#include "system/http/DownloadCallback.h"
#include "system/thread/Mutex.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarnvale {

namespace System_Streaming {

// Collects a whole body (a manifest) and signals when the request ends.
class HttpCallback : public URL::DownloadCallback {
public:
    HttpCallback();
    ~HttpCallback() override;

    uint32_t GetTimeout() const override { return timeout_; }
    bool Reserved10() const override { return true; }
    bool OnData(const char* data, int32_t size) override;
    void OnComplete(URL::DownloadStatus status) override;
    virtual void SetTimeout(uint32_t milliseconds) { timeout_ = milliseconds; }

    // Waits without limit for the end of the request.
    void Wait();
    // Empties the body for another attempt.
    void Reset();
    const std::string& Body() const { return body_; }
    uint32_t Received() const { return received_; }
    URL::DownloadStatus Status() const { return status_; }

    static constexpr uint32_t kDefaultTimeout = 3000;
    // The longest body kept: a manifest is far smaller, and a peer may send without end (kRefused).
    static constexpr uint32_t kMaxBodySize = 32u << 20;

private:
    std::string body_;
    uint32_t received_ = 0;
    URL::DownloadStatus status_ = URL::DownloadStatus::kSuccess;
    uint32_t timeout_ = kDefaultTimeout;
    Event done_;
};

// Fetches the text at `url` in up to 5 attempts, doubling the time-out after each attempt that timed
// out. True with the body when an attempt ended with status 0; otherwise false with the last status.
bool FetchText(const char* url, std::string* body, URL::DownloadStatus* status);

} // namespace System_Streaming

namespace Transport {

// Receives one byte range into a body of exactly the range's length. A server that ignores the range
// stops being read once the range's length has arrived; that ends as cancelled, which counts as
// success.
class TransportHttpCallback : public URL::DownloadCallback {
public:
    explicit TransportHttpCallback(uint32_t reserve);
    ~TransportHttpCallback() override;

    uint32_t GetTimeout() const override { return timeout_; }
    void GetRange(int64_t* first, int64_t* last) const override;
    bool IsCancelled() const override { return cancel_.load(); }
    bool Reserved10() const override { return true; }
    void GetCookie(const char** name, const char** value) const override;
    bool OnData(const char* data, int32_t size) override;
    void OnComplete(URL::DownloadStatus status) override;
    virtual void SetRange(int64_t first, int64_t last);
    virtual void SetCookie(const char* name, const char* value);
    virtual void SetTimeout(uint32_t milliseconds) { timeout_ = milliseconds; }

    // Lets the body arrive straight in `destination` (of at least the range's length) instead of a
    // body of its own; null goes back to the own body.
    void SetDestination(uint8_t* destination) { destination_ = destination; }

    // Waits without limit for the end of the request.
    void Wait();
    // Empties the body and clears the count and the flags for the next attempt or piece.
    void Reset();
    const std::string& Body() const { return body_; }
    uint64_t Received() const { return received_; }
    bool Succeeded() const { return success_; }
    URL::DownloadStatus Status() const { return status_; }

    static constexpr uint32_t kDefaultTimeout = 10000;

private:
    std::string cookieName_;
    std::string cookieValue_;
    std::string body_;
    uint8_t* destination_ = nullptr;
    uint64_t received_ = 0;
    int64_t first_ = 0;
    int64_t last_ = -1;
    uint32_t timeout_ = kDefaultTimeout;
    std::atomic<bool> cancel_{false};
    URL::DownloadStatus status_ = URL::DownloadStatus::kSuccess;
    bool success_ = false;
    Event done_;
};

// Fills `destination` with `length` bytes of the file at `offset`: "file://" reads a local file,
// "http://" asks the server for the range (5 attempts per piece, the time-out doubled after each that
// timed out). A URL with a transport record is read in its transport layout: whole check blocks, each
// verified by the MD5 behind it, from the piece files when the record has a piece size. On failure the
// thread gets an error record "message - URL" (domain 21).
bool Download(const char* url, void* destination, int64_t fileSize, int64_t offset, uint32_t length);
bool DownloadFile(const char* url, void* destination, int64_t offset, uint32_t length);
bool DownloadHttp(const char* url, void* destination, int64_t fileSize, int64_t offset, uint32_t length);

constexpr int kDownloadAttempts = 5;
// The hex MD5 behind every check block of the transport layout.
constexpr uint32_t kHexDigestSize = 32;

// One ranged request of a download: bytes [first, last] of `url`, of whose verified data `copyLength`
// bytes go to the caller.
struct TransportPiece {
    std::string url;
    int64_t first = 0;
    int64_t last = 0;
    uint32_t copyLength = 0;
};

// Widens the data range [*start, *end] (inclusive) to the server bytes of the check blocks it touches:
// *start becomes the server offset of its block, *end the last hex character of the end's block (the
// file's last block may be short). Answers the start's offset inside its block. `blockSize` > 0.
uint32_t CheckBlockRange(int64_t* start, int64_t* end, int64_t fileSize, uint32_t blockSize);
// Cuts the server range [serverStart, serverEnd] into requests of the piece files "URL.n", each piece
// holding `pieceSize` data bytes in whole slots. False when the range touches more than two pieces.
bool SplitRequest(const char* url, int64_t serverStart, int64_t serverEnd, uint32_t inBlockOffset, uint32_t pieceSize,
                  uint32_t blockSize, uint32_t length, std::vector<TransportPiece>* pieces);
// Verifies the downloaded slots (blocks of `blockSize` bytes, the last one possibly shorter, each
// followed by its hex MD5) and answers their data without the hex text. False at the first mismatch or
// for a slot too short to hold its digest.
bool CheckMD5(uint32_t blockSize, const uint8_t* slots, size_t size, std::string* data);

} // namespace Transport

struct File;
struct FileStack;
struct ReadPlanItem;

// The background downloads: four job queues (queue 0 first) served by the two threads
// "Stream BG DL 0" and "Stream BG DL 1". A fetch job runs FileStack_Streaming::FetchDeferred for its
// range; each thread pauses bgpreloadsleep milliseconds after a job, except after a read-ahead piece,
// which a reader waits for.
constexpr int kBackgroundQueues = 4;
constexpr int kBackgroundThreads = 2;

// Makes the queues and starts the threads; true when both run (or ran already).
bool StartStreamingDownloads();
// Queues a fetch of the item's chunk range of a streamed File; false while the threads do not run or
// for a queue number out of range.
bool QueueBackgroundFetch(int queue, FileStack* below, File* file, const ReadPlanItem& item);
// Cancels every queued fetch of `file` (the jobs stay queued and are skipped) and waits for one that
// runs.
void CancelBackgroundFetches(File* file);
// Queues a read-ahead of the item's chunk range in queue 0, for the window `stream` of a reader of
// `file`: like a fetch, but with no pause after it. False while the threads do not run.
bool QueueReadAhead(FileStack* below, File* file, const ReadPlanItem& item, uint64_t stream);
// Takes the first queued read-ahead piece of `file` out of the queue, for a reader that would only wait
// otherwise; false when none is queued.
bool TakeReadAhead(File* file, ReadPlanItem* item);
// Drops the queued read-ahead of one window; what runs finishes.
void CancelReadAhead(File* file, uint64_t stream);
// Cancels every queued job of `file` and waits for one that runs: no job outlives its File.
void CancelBackgroundJobs(File* file);
// Queued jobs, cancelled ones included.
size_t QueuedBackgroundJobs();
// Stops the threads, frees the queues and clears the streaming-active flag.
void ShutdownStreamingDownloads();
// The body of a background thread.
int32_t StreamingDownloadThread(void* threadNumber);

} // namespace Tarnvale
