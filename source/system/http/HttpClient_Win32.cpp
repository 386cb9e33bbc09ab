// The HTTP download client over WinINet.
//
// One internet session serves every request. `DownloadURL` reads the request from its callback and
// starts one reader thread, which connects (`HttpConnect`), sends the request, follows redirects itself
// (http and https only, never from https down to http), reports the final response, feeds the callback
// the body in chunks of at most 16 KiB and ends with exactly one `OnComplete`. The reader works with
// WinINet's blocking calls, so every send completes on the thread that waits for it: no completion can
// be missed. Certificates are checked.
#include "system/http/HttpClientPlatform.h"

#include "system/string/String.h"
#include "system/string/WideText.h"
#include "system/thread/Thread.h"
#include "system/time/Time.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace Tarnvale::URL {

namespace {

constexpr wchar_t kUserAgent[] = L"Tarnvale Web Client";
constexpr int kMaxRedirects = 10;
constexpr DWORD kReadSize = 16384;

struct Handle {
    HINTERNET value = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET handle) : value(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Reset(nullptr); }
    void Reset(HINTERNET handle)
    {
        if (value != nullptr)
            InternetCloseHandle(value);
        value = handle;
    }
};

} // namespace

// One request, from `DownloadURL` until its completion.
struct HttpRequest {
    DownloadCallback* callback = nullptr;
    std::wstring url;
    RequestPlan plan;
    bool httpsOnly = false; // the request reached https: no redirect down to http
    uint32_t timeout = 0;
    bool responseNoticed = false;
    BodyWindow window;
    TransferClock clock;
};

namespace {

// The process-wide session, opened by the first request; a failed attempt is repeated by the next.
HINTERNET GetInternetSession()
{
    static std::mutex lock;
    static HINTERNET session = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (session == nullptr)
        session = InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    return session;
}

struct Target {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path; // with the query
};

// Splits the URL; only http and https with a host are accepted.
bool CrackUrl(const std::wstring& url, Target* target)
{
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || parts.dwHostNameLength == 0)
        return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;
    target->https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target->host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target->port = parts.nPort;
    target->path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr)
        target->path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target->path.empty())
        target->path = L"/";
    return true;
}

// The status of a failed transport call that waited since `started` for at most `limit` milliseconds
// (0: no limit). A call that gave up after its time-out timed out, whatever error the transport names.
DownloadStatus StatusForTransportError(DWORD error, uint64_t started = 0, uint32_t limit = 0)
{
    if (limit != 0 && Time::GetTickMilliseconds() - started >= uint64_t{limit} * 9 / 10)
        return DownloadStatus::kTimedOut;
    switch (error) {
    case ERROR_INTERNET_TIMEOUT:
        return DownloadStatus::kTimedOut;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return DownloadStatus::kHostNotFound;
    case ERROR_INTERNET_CANNOT_CONNECT:
        return DownloadStatus::kCannotConnect;
    default:
        return DownloadStatus::kFailed;
    }
}

// A response header as UTF-8; false when the response has none.
bool QueryHeader(HINTERNET request, DWORD which, std::string* value)
{
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (!HttpQueryInfoW(request, which, buffer, &size, nullptr))
        return false;
    char text[sizeof buffer];
    if (!WideText::ToUtf8(buffer, text, sizeof text))
        return false;
    *value = text;
    return true;
}

void SetTimeout(HINTERNET handle, uint32_t milliseconds)
{
    // No time-out waits without limit.
    DWORD value = milliseconds != 0 ? milliseconds : 0xFFFFFFFF;
    InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof value);
    InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
    InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
}

std::wstring RequestHeaders(const RequestPlan& plan)
{
    std::string lines;
    for (const std::string& line : plan.headers)
        lines += line + "\r\n";
    if (!plan.cookie.empty())
        lines += "Cookie: " + plan.cookie + "\r\n";
    return WideText::Wide(lines.c_str()).Get();
}

// Reads the body to its end. `announced` is the response's Content-Length, -1 without one: a body that
// ends before it (the connection dropped) is no success.
DownloadStatus ReadBody(HttpRequest* state, HINTERNET request, int64_t announced)
{
    // While the body is read, a stall may last twice the time-out.
    uint32_t limit = state->timeout * 2;
    if (state->timeout != 0)
        SetTimeout(request, limit);
    std::vector<char> buffer(kReadSize);
    int64_t received = 0;
    state->clock.OnAnswer(Time::GetTickMilliseconds());
    for (;;) {
        DWORD read = 0;
        uint64_t started = Time::GetTickMilliseconds();
        // Only what has arrived is read, so that a peer that trickles meets the clock between reads
        // instead of keeping one read waiting for a full buffer.
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request, &available, 0, 0))
            return StatusForTransportError(GetLastError(), started, state->timeout);
        const DWORD wanted = available != 0 ? std::min<DWORD>(available, kReadSize) : kReadSize;
        // A transport that keeps the first time-out for the body still ends by timing out.
        if (!InternetReadFile(request, buffer.data(), wanted, &read))
            return StatusForTransportError(GetLastError(), started, state->timeout);
        if (read == 0)
            return announced >= 0 && received < announced ? DownloadStatus::kFailed : DownloadStatus::kSuccess;
        received += read;
        state->clock.OnBytes(read, Time::GetTickMilliseconds());
        if (state->clock.Expired(Time::GetTickMilliseconds()))
            return DownloadStatus::kTimedOut;
        bool complete = false;
        DownloadStatus status = DeliverBody(state->callback, &state->window, buffer.data(), read, &complete);
        if (status != DownloadStatus::kSuccess || complete)
            return status;
    }
}

// Runs the request, its redirects included, to its end and answers its status.
DownloadStatus RunTransfer(HttpRequest* state)
{
    HINTERNET session = GetInternetSession();
    if (session == nullptr)
        return DownloadStatus::kFailed;
    std::wstring url = state->url;
    std::wstring method(WideText::Wide(state->plan.method).Get());
    std::wstring headers = RequestHeaders(state->plan);
    const char* body = state->plan.postData;
    DWORD bodyLength = body != nullptr ? String::Length(body) : 0;
    for (int redirects = 0;; ++redirects) {
        Target target;
        if (!CrackUrl(url, &target) || (state->httpsOnly && !target.https))
            return DownloadStatus::kFailed;
        state->httpsOnly = state->httpsOnly || target.https;
        Handle connection(InternetConnectW(session, target.host.c_str(), target.port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0));
        if (connection.value == nullptr)
            return StatusForTransportError(GetLastError());
        DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE |
                      (target.https ? INTERNET_FLAG_SECURE : 0);
        Handle request(HttpOpenRequestW(connection.value, method.c_str(), target.path.c_str(), nullptr, nullptr,
                                        nullptr, flags, 0));
        if (request.value == nullptr)
            return StatusForTransportError(GetLastError());
        SetTimeout(request.value, state->timeout);
        uint64_t started = Time::GetTickMilliseconds();
        if (redirects == 0)
            state->clock.Start(state->timeout, started);
        if (!HttpSendRequestW(request.value, headers.empty() ? nullptr : headers.c_str(),
                              static_cast<DWORD>(headers.size()), const_cast<char*>(body), bodyLength))
            return StatusForTransportError(GetLastError(), started, state->timeout);
        if (!state->responseNoticed) {
            state->responseNoticed = true;
            state->callback->OnReceivingResponse();
        }
        DWORD code = 0;
        DWORD size = sizeof code;
        if (!HttpQueryInfoW(request.value, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
            return DownloadStatus::kFailed;
        ResponseHeaders response;
        if (code >= 300 && code <= 399 && QueryHeader(request.value, HTTP_QUERY_LOCATION, &response.location) &&
            !response.location.empty()) {
            if (redirects == kMaxRedirects)
                return DownloadStatus::kFailed;
            wchar_t next[4096];
            DWORD length = 4096;
            if (!InternetCombineUrlW(url.c_str(), WideText::Wide(response.location.c_str()).Get(), next, &length,
                                     ICU_NO_ENCODE))
                return DownloadStatus::kFailed;
            url.assign(next, length);
            continue;
        }
        response.hasLastModified = QueryHeader(request.value, HTTP_QUERY_LAST_MODIFIED, &response.lastModified);
        response.hasContentLength = QueryHeader(request.value, HTTP_QUERY_CONTENT_LENGTH, &response.contentLength);
        response.hasContentRange = QueryHeader(request.value, HTTP_QUERY_CONTENT_RANGE, &response.contentRange);
        DownloadStatus status = OnFinalResponse(state->callback, state->plan, static_cast<int32_t>(code), response,
                                                &state->window);
        if (status != DownloadStatus::kSuccess || method == L"HEAD")
            return status;
        int64_t announced = -1;
        if (!response.hasContentLength ||
            !ParseHeaderNumber(response.contentLength.data(), response.contentLength.size(), &announced))
            announced = -1;
        return ReadBody(state, request.value, announced);
    }
}

int32_t HttpRequestThread(void* argument)
{
    HttpRequest* request = static_cast<HttpRequest*>(argument);
    DownloadStatus status = RunTransfer(request);
    DownloadCallback* callback = request->callback;
    delete request;
    callback->OnComplete(status);
    return 0;
}

} // namespace

HttpRequest* NewRequest(const char* url, DownloadCallback* callback)
{
    Target target;
    std::wstring wide(WideText::Wide(url).Get());
    if (!CrackUrl(wide, &target))
        return nullptr;
    HttpRequest* request = new HttpRequest;
    request->callback = callback;
    request->url = wide;
    request->httpsOnly = target.https;
    request->timeout = callback->GetTimeout();
    return request;
}

RequestPlan& RequestPlanOf(HttpRequest* request)
{
    return request->plan;
}

const char* StartTransport(HttpRequest*)
{
    return GetInternetSession() == nullptr ? "the transport cannot be started" : nullptr;
}

void DeleteRequest(HttpRequest* request)
{
    delete request;
}

bool StartReader(HttpRequest* request)
{
    return Thread::CreateDetached(HttpRequestThread, request, "HTTP Request");
}

void RunRequest(HttpRequest* request)
{
    HttpRequestThread(request);
}

} // namespace Tarnvale::URL
