// The default behaviour of the download callback's operations.
#include "system/http/DownloadCallback.h"

namespace Tarnvale::URL {

// The client frees its own request but never the callback, so the owner deletes it, at the
// earliest after OnComplete has returned.
DownloadCallback::~DownloadCallback() = default;

const char* DownloadCallback::GetIfModifiedSince() const
{
    return nullptr;
}

bool DownloadCallback::WantsBody() const
{
    // With the null from GetPostData, this makes an unchanged callback's request a plain GET.
    return true;
}

void DownloadCallback::OnLastModified(const char*)
{
}

void DownloadCallback::OnContentLength(int64_t)
{
}

void DownloadCallback::OnReceivingResponse()
{
}

void DownloadCallback::OnStatusCode(int32_t)
{
}

uint32_t DownloadCallback::GetTimeout() const
{
    // 60000 ms is one minute; a stall while the body is read may last two.
    return kDefaultTimeout;
}

// Both pointers are written unchecked, so neither may be null.
void DownloadCallback::GetRange(int64_t* first, int64_t* last) const
{
    *first = -1;
    *last = -1;
}

bool DownloadCallback::IsCancelled() const
{
    return false;
}

bool DownloadCallback::Reserved10() const
{
    return false;
}

const char* DownloadCallback::GetPostData() const
{
    return nullptr;
}

const char* DownloadCallback::GetContentType() const
{
    return nullptr;
}

void DownloadCallback::GetCookie(const char** name, const char** value) const
{
    *name = nullptr;
    *value = nullptr;
}

} // namespace Tarnvale::URL
