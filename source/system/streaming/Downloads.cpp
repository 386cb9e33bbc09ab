// The HTTP callbacks of streaming and the range download of a streamed file.
#include "system/streaming/Downloads.h"

#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/log/Log.h"
#include "system/streaming/Manifest.h"
#include "system/string/String.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Tarnvale {

namespace System_Streaming {

HttpCallback::HttpCallback()
{
    body_.reserve(1024);
    EventCreate(&done_);
}

HttpCallback::~HttpCallback()
{
    EventDestroy(&done_);
}

bool HttpCallback::OnData(const char* data, int32_t size)
{
    if (size > 0) {
        body_.append(data, size_t(size));
        received_ += uint32_t(size);
    }
    return true;
}

void HttpCallback::OnComplete(URL::DownloadStatus status)
{
    status_ = status;
    EventSignal(&done_);
}

void HttpCallback::Wait()
{
    EventWait(&done_);
}

void HttpCallback::Reset()
{
    body_.clear();
    received_ = 0;
}

bool FetchText(const char* url, std::string* body, URL::DownloadStatus* status)
{
    auto callback = std::make_unique<HttpCallback>();
    *status = URL::DownloadStatus::kSuccess;
    for (int attempt = 0; attempt < Transport::kDownloadAttempts; ++attempt) {
        bool started = URL::DownloadURL(url, callback.get());
        if (started) {
            callback->Wait();
            *status = callback->Status();
            if (*status == URL::DownloadStatus::kSuccess) {
                *body = callback->Body();
                return true;
            }
        }
        callback->Reset();
        if (started && *status == URL::DownloadStatus::kTimedOut)
            callback->SetTimeout(callback->GetTimeout() * 2);
    }
    return false;
}

} // namespace System_Streaming

namespace Transport {

TransportHttpCallback::TransportHttpCallback(uint32_t reserve)
{
    body_.reserve(reserve);
    EventCreate(&done_);
}

TransportHttpCallback::~TransportHttpCallback()
{
    EventDestroy(&done_);
}

void TransportHttpCallback::GetRange(int64_t* first, int64_t* last) const
{
    *first = first_;
    *last = last_;
}

void TransportHttpCallback::GetCookie(const char** name, const char** value) const
{
    *name = cookieName_.c_str();
    *value = cookieValue_.c_str();
}

bool TransportHttpCallback::OnData(const char* data, int32_t size)
{
    uint64_t wanted = uint64_t(last_ - first_ + 1);
    if (received_ >= wanted)
        cancel_.store(true);
    if (size > 0) {
        uint64_t take = std::min<uint64_t>(uint64_t(size), wanted > received_ ? wanted - received_ : 0);
        if (destination_ != nullptr)
            std::memcpy(destination_ + received_, data, size_t(take));
        else
            body_.append(data, size_t(take));
        received_ += take;
        if (take < uint64_t(size))
            cancel_.store(true);
    }
    return true;
}

void TransportHttpCallback::OnComplete(URL::DownloadStatus status)
{
    status_ = status;
    success_ = status == URL::DownloadStatus::kSuccess || status == URL::DownloadStatus::kCancelled;
    EventSignal(&done_);
}

void TransportHttpCallback::SetRange(int64_t first, int64_t last)
{
    first_ = first;
    last_ = last;
}

void TransportHttpCallback::SetCookie(const char* name, const char* value)
{
    cookieName_ = name != nullptr ? name : "";
    cookieValue_ = value != nullptr ? value : "";
}

void TransportHttpCallback::Wait()
{
    EventWait(&done_);
}

void TransportHttpCallback::Reset()
{
    body_.clear();
    received_ = 0;
    cancel_.store(false);
    success_ = false;
}

namespace {

enum DownloadResult : int {
    kDownloaded = 0,
    kNotStarted = 1,
    kShort = 2,
    kRequestFailed = 3,
    kChecksumFailed = 4,
    kCopiedShort = 5,
    kNotSupported = 6,
};

const char* ResultMessage(int result, URL::DownloadStatus status)
{
    switch (result) {
    case kNotStarted:
        return "DownloadURL failed with no error";
    case kShort:
        return "Downloaded smaller than expected";
    case kRequestFailed:
        if (status == URL::DownloadStatus::kTimedOut)
            return "DownloadURL failed - Timed out";
        if (status == URL::DownloadStatus::kNotFound)
            return "DownloadURL failed - File not found";
        return "DownloadURL failed";
    case kChecksumFailed:
        return "MD5 check failed";
    case kCopiedShort:
        return "Copied smaller than expected";
    default:
        return "Unknown error";
    }
}

bool Fail(int result, URL::DownloadStatus status, const char* url)
{
    const char* message = ResultMessage(result, status);
    Log::Printf(Log::kConfigDisabled, "Logs/Streaming_Error.log", "%d - %s - %s\n", int(status), message, url);
    char text[String::kFormatBufferSize];
    String::FormatToBuffer(text, "%s - %s", message, url);
    ErrorState::Get()->AddRecord(text, int32_t(status), kErrorDomainHttp);
    return false;
}

// One attempt at one range into the callback; a DownloadResult.
int FetchRange(const char* url, TransportHttpCallback* callback, int64_t first, int64_t last)
{
    callback->Reset();
    callback->SetRange(first, last);
    if (!URL::DownloadURL(url, callback))
        return kNotStarted;
    callback->Wait();
    if (!callback->Succeeded())
        return kRequestFailed;
    if (callback->Received() != uint64_t(last - first + 1))
        return kShort;
    return kDownloaded;
}

} // namespace

bool DownloadHttp(const char* url, void* destination, int64_t, int64_t offset, uint32_t length)
{
    if (length == 0 || offset < 0)
        return Fail(kShort, URL::DownloadStatus::kSuccess, url);
    // The transport layout (check blocks with their MD5, piece files) is not read yet: its bytes would
    // be taken for file data, so a file that has a transport record is not downloaded at all.
    if (FindRecord(url) != nullptr)
        return Fail(kNotSupported, URL::DownloadStatus::kSuccess, url);
    // One piece, the whole range: its bytes arrive in the destination itself.
    auto callback = std::make_unique<TransportHttpCallback>(0);
    callback->SetDestination(static_cast<uint8_t*>(destination));
    int64_t last = offset + int64_t(length) - 1;
    int result = kNotStarted;
    uint32_t delivered = 0;
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        result = FetchRange(url, callback.get(), offset, last);
        if (result == kDownloaded) {
            delivered += length;
            break;
        }
        bool timedOut = result == kRequestFailed && callback->Status() == URL::DownloadStatus::kTimedOut;
        callback->Reset();
        if (timedOut)
            callback->SetTimeout(callback->GetTimeout() * 2);
    }
    if (result == kDownloaded && delivered != length)
        result = kCopiedShort;
    if (result != kDownloaded)
        return Fail(result, callback->Status(), url);
    return true;
}

bool DownloadFile(const char* url, void* destination, int64_t offset, uint32_t length)
{
    constexpr size_t kScheme = 7; // "file://"
    File* file = nullptr;
    if (!File::Open(url + kScheme, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &file))
        return false;
    uint32_t done = length;
    bool read = File::ReadAt(file, destination, &done, offset);
    File::Close(file);
    return read && done == length;
}

bool Download(const char* url, void* destination, int64_t fileSize, int64_t offset, uint32_t length)
{
    if (url == nullptr)
        return false;
    if (String::EqualsNI(url, "file://", 7))
        return DownloadFile(url, destination, offset, length);
    if (String::EqualsNI(url, "http://", 7))
        return DownloadHttp(url, destination, fileSize, offset, length);
    return Fail(kNotSupported, URL::DownloadStatus::kSuccess, url);
}

} // namespace Transport

} // namespace Tarnvale
