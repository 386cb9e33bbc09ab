// Fetchers.h - HTTP request callbacks that collect a response body as a text or write it into a file.
//
// A fetcher is shared between its caller and its request: `Glint::StartFetch` lends the request a
// reference that it drops after `OnComplete`, so a caller that stops waiting may let go of its own at
// any time. The fetcher owns the event it signals at the end; the caller reads the text or the file
// only after `Wait` answered true.
#pragma once

#include "system/http/DownloadCallback.h"
#include "system/thread/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Tarnvale {
struct File;
}

namespace Glint {

class Fetcher : public Tarnvale::URL::DownloadCallback, public std::enable_shared_from_this<Fetcher> {
public:
    Fetcher(std::string address, int32_t timeout);
    ~Fetcher() override;
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    void OnStatusCode(int32_t code) override;
    bool IsCancelled() const override;
    // Signals the end after `Finish`, then drops the request's reference.
    void OnComplete(Tarnvale::URL::DownloadStatus status) final;

    // The caller's time-out in milliseconds, kept for the caller; the HTTP client does not ask for it.
    virtual int32_t GetFetchTimeout() const { return timeout_; }

    // True when the request ended within the milliseconds.
    bool Wait(uint32_t milliseconds);
    // Makes the request stop after its next chunk (kCancelled) and refuse any further data.
    void Cancel() { cancelled_ = true; }

    const std::string& GetAddress() const { return address_; }
    int32_t GetHttpStatus() const { return httpStatus_; }
    // Read after `Wait` answered true.
    Tarnvale::URL::DownloadStatus GetFinalStatus() const { return finalStatus_; }

protected:
    // The fetcher's own end of the request, before the event is signalled.
    virtual void Finish(Tarnvale::URL::DownloadStatus status) = 0;
    bool IsCancelRequested() const { return cancelled_; }

private:
    friend bool StartFetch(const std::shared_ptr<Fetcher>& fetcher);

    std::string address_;
    Tarnvale::Event event_;
    int32_t httpStatus_ = 0;
    int32_t timeout_;
    Tarnvale::URL::DownloadStatus finalStatus_ = Tarnvale::URL::DownloadStatus::kFailed;
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<Fetcher> request_; // the request's reference, held until it completes
};

// Starts the fetcher's request (`DownloadURL`); false when it did not start, and nothing then calls it.
bool StartFetch(const std::shared_ptr<Fetcher>& fetcher);

// Collects the body as a text of at most maxSize bytes: a longer one stops the request (kRefused).
// A 204 answer leaves it empty.
class TextFetcher final : public Fetcher {
public:
    TextFetcher(std::string address, int32_t timeout, size_t maxSize)
        : Fetcher(std::move(address), timeout), maxSize_(maxSize)
    {
    }
    bool OnData(const char* data, int32_t size) override;
    const std::string& GetText() const { return text_; }

protected:
    void Finish(Tarnvale::URL::DownloadStatus status) override;

private:
    std::string text_;
    size_t maxSize_;
};

// Writes the body into a file, which it creates (or empties) at the first chunk: an answer without a
// body, or one that is not 2xx, creates no file. A body of more than maxSize bytes stops the request
// (kRefused): at once when its stated length is more, else at the chunk that goes beyond; the caller
// removes what was written.
class FileFetcher final : public Fetcher {
public:
    FileFetcher(std::string address, std::string filePath, int32_t timeout, uint64_t maxSize);
    ~FileFetcher() override;
    void OnContentLength(int64_t length) override { contentLength_ = length; }
    bool OnData(const char* data, int32_t size) override;
    int64_t GetContentLength() const { return contentLength_; }

protected:
    void Finish(Tarnvale::URL::DownloadStatus status) override;

private:
    void CloseFile();

    std::string filePath_;
    Tarnvale::File* file_ = nullptr;
    int64_t contentLength_ = -1;
    uint64_t maxSize_;
    uint64_t written_ = 0;
};

// Fetches the address as a text of at most maxSize bytes, waiting at most the milliseconds; empty when
// the request failed, the text is longer, the request did not start or is not over by then (it may
// then complete later, unseen).
std::string FetchText(const std::string& address, uint32_t milliseconds, size_t maxSize);

} // namespace Glint
