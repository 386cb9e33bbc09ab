// Fetchers.cpp - the text and file fetchers over the HTTP client's callback.
#include "app/replacement/Fetchers.h"

#include "system/file/File.h"

namespace Glint {

using Tarnvale::URL::DownloadStatus;

Fetcher::Fetcher(std::string address, int32_t timeout) : address_(std::move(address)), timeout_(timeout)
{
    Tarnvale::EventCreate(&event_);
}

Fetcher::~Fetcher()
{
    Tarnvale::EventDestroy(&event_);
}

void Fetcher::OnStatusCode(int32_t code)
{
    httpStatus_ = code;
}

bool Fetcher::IsCancelled() const
{
    return cancelled_;
}

void Fetcher::OnComplete(DownloadStatus status)
{
    Finish(status);
    finalStatus_ = status;
    // The caller may drop its reference as soon as the event is signalled: the request's reference
    // keeps the fetcher alive until this call has returned.
    std::shared_ptr<Fetcher> keep = std::move(request_);
    Tarnvale::EventSignal(&event_);
}

bool Fetcher::Wait(uint32_t milliseconds)
{
    return Tarnvale::EventWaitTimeout(milliseconds, &event_);
}

bool StartFetch(const std::shared_ptr<Fetcher>& fetcher)
{
    fetcher->request_ = fetcher;
    if (Tarnvale::URL::DownloadURL(fetcher->address_.c_str(), fetcher.get()))
        return true;
    fetcher->request_.reset();
    return false;
}

bool TextFetcher::OnData(const char* data, int32_t size)
{
    if (data == nullptr || size <= 0)
        return true;
    // A peer may send without end: what is longer than the caller expects is not kept.
    if (static_cast<size_t>(size) > maxSize_ - text_.size())
        return false;
    text_.append(data, static_cast<size_t>(size));
    return true;
}

void TextFetcher::Finish(DownloadStatus status)
{
    if (status == DownloadStatus::kSuccess && GetHttpStatus() == 204)
        text_.clear();
}

FileFetcher::FileFetcher(std::string address, std::string filePath, int32_t timeout, uint64_t maxSize)
    : Fetcher(std::move(address), timeout), filePath_(std::move(filePath)), maxSize_(maxSize)
{
}

FileFetcher::~FileFetcher()
{
    CloseFile();
}

bool FileFetcher::OnData(const char* data, int32_t size)
{
    if (filePath_.empty() || IsCancelRequested())
        return false;
    // A peer may send without end, or state a length no caller expects: neither fills the disk.
    const uint64_t chunk = size > 0 ? static_cast<uint64_t>(size) : 0;
    if ((contentLength_ >= 0 && static_cast<uint64_t>(contentLength_) > maxSize_) || chunk > maxSize_ - written_)
        return false;
    written_ += chunk;
    if (file_ == nullptr &&
        !Tarnvale::File::Open(filePath_.c_str(),
                              Tarnvale::kFileModeRead | Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways,
                              &file_))
        return false;
    return size <= 0 || Tarnvale::File::Write(file_, data, static_cast<uint32_t>(size));
}

void FileFetcher::Finish(DownloadStatus)
{
    CloseFile();
}

void FileFetcher::CloseFile()
{
    if (file_ != nullptr)
        Tarnvale::File::Close(file_);
    file_ = nullptr;
}

std::string FetchText(const std::string& address, uint32_t milliseconds, size_t maxSize)
{
    auto fetcher = std::make_shared<TextFetcher>(address, static_cast<int32_t>(milliseconds), maxSize);
    if (!StartFetch(fetcher) || !fetcher->Wait(milliseconds) || fetcher->GetFinalStatus() != DownloadStatus::kSuccess)
        return {};
    return fetcher->GetText();
}

} // namespace Glint
