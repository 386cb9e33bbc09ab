// The portable half of the HTTP download client: a request's checks before it starts, the record of
// one that cannot start, and the two ways to run it. The transport is the platform's
// (HttpClient_<platform>.cpp).
#include "system/http/HttpClientPlatform.h"

#include "system/error/ErrorState.h"
#include "system/string/String.h"

namespace Tarnvale::URL {

namespace {

bool Fail(const char* reason, const char* url)
{
    char message[String::kFormatBufferSize];
    String::Format(message, sizeof(message), "DownloadURL - %s - %s", reason, url ? url : "");
    ErrorState::Get()->AddRecord(message, static_cast<int32_t>(DownloadStatus::kFailed), kErrorDomainHttp);
    return false;
}

// The request of `DownloadURL` and `RunDownloadURL`, set up to run; null (with the reason recorded) when
// it cannot be started.
HttpRequest* PrepareRequest(const char* url, DownloadCallback* callback)
{
    HttpRequest* request = url && callback ? NewRequest(url, callback) : nullptr;
    if (request == nullptr) {
        Fail("the URL cannot be parsed", url);
        return nullptr;
    }
    const char* reason = nullptr;
    const bool planned = PlanRequest(*callback, &RequestPlanOf(request), &reason);
    if (planned)
        reason = StartTransport(request);
    if (!planned || reason != nullptr) {
        DeleteRequest(request);
        Fail(reason, url);
        return nullptr;
    }
    return request;
}

} // namespace

bool DownloadURL(const char* url, DownloadCallback* callback)
{
    HttpRequest* request = PrepareRequest(url, callback);
    if (request == nullptr)
        return false;
    if (!StartReader(request)) {
        DeleteRequest(request);
        return Fail("the reader thread cannot be started", url);
    }
    return true;
}

bool RunDownloadURL(const char* url, DownloadCallback* callback)
{
    HttpRequest* request = PrepareRequest(url, callback);
    if (request == nullptr)
        return false;
    RunRequest(request);
    return true;
}

} // namespace Tarnvale::URL
