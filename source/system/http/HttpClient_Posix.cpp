// The HTTP download client over libcurl.
//
// `DownloadURL` reads the request from its callback and starts one reader thread, which runs the
// transfer, reports the final response to the callback, feeds it the body in chunks of at most 16 KiB
// and ends with exactly one `OnComplete`. Redirects are followed (http and https only, never from https
// down to http); certificates are checked.
#include "system/http/DownloadCallback.h"
#include "system/http/HttpMessage.h"

#include "system/error/ErrorState.h"
#include "system/string/String.h"
#include "system/thread/Thread.h"
#include "system/time/Time.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace Tarnvale::URL {

namespace {

constexpr char kUserAgent[] = "Tarnvale Web Client";
constexpr long kMaxRedirects = 10;
// The longest the reader sleeps between looks at the transfer when nothing happens.
constexpr int kPollMilliseconds = 100;
// What the reader takes from the connection at a time; the callback still gets pieces of kMaxChunk.
// Fewer, larger receives keep a fast sender and the reader from taking turns at the socket's lock.
constexpr long kReceiveBuffer = 256 * 1024;

enum RequestPhase : int32_t { kPhaseConnecting = 0, kPhaseSending = 1, kPhaseReading = 2 };

// One request, from `DownloadURL` until its completion.
struct HttpRequest {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    RequestPhase phase = kPhaseConnecting;
    bool done = false;              // the client ended the transfer itself; `status` says why
    bool responseNoticed = false;
    CURLcode error = CURLE_OK;
    DownloadStatus status = DownloadStatus::kSuccess;
    DownloadCallback* callback = nullptr;

    std::string url;
    RequestPlan plan;
    bool wantsBody = true;
    bool httpsOnly = false;         // the request reached https: no redirect down to http
    uint32_t timeout = 0;
    bool finalResponse = false;     // the headers of the answer (not a redirect or 1xx) have arrived
    ResponseHeaders response;
    BodyWindow window;
    uint64_t lastProgress = 0;      // tick milliseconds of the last bytes received
};

// The process-wide transport, opened by the first request; a failed attempt is repeated by the next.
bool GetInternetSession()
{
    static std::mutex lock;
    static bool opened = false;
    std::lock_guard<std::mutex> guard(lock);
    if (!opened)
        opened = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return opened;
}

void FreeRequest(HttpRequest* request)
{
    if (request->multi) {
        if (request->easy)
            curl_multi_remove_handle(request->multi, request->easy);
        curl_multi_cleanup(request->multi);
    }
    if (request->easy)
        curl_easy_cleanup(request->easy);
    curl_slist_free_all(request->headers);
    delete request;
}

// Ends the transfer from inside a libcurl callback with the given status.
size_t Stop(HttpRequest* request, DownloadStatus status)
{
    request->done = true;
    request->status = status;
    return 0;
}

bool HeaderIs(const char* line, size_t length, const char* name, const char** value, size_t* valueLength)
{
    size_t nameLength = String::Length(name);
    if (length <= nameLength || line[nameLength] != ':' || !String::EqualsNI(line, name, nameLength))
        return false;
    const char* start = line + nameLength + 1;
    const char* end = line + length;
    while (start < end && (*start == ' ' || *start == '\t'))
        ++start;
    while (end > start && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t'))
        --end;
    *value = start;
    *valueLength = static_cast<size_t>(end - start);
    return true;
}

void KeepHeader(ResponseHeaders* headers, const char* line, size_t length)
{
    const char* value;
    size_t valueLength;
    if (HeaderIs(line, length, "Last-Modified", &value, &valueLength)) {
        headers->lastModified.assign(value, valueLength);
        headers->hasLastModified = true;
    } else if (HeaderIs(line, length, "Content-Length", &value, &valueLength)) {
        headers->contentLength.assign(value, valueLength);
        headers->hasContentLength = true;
    } else if (HeaderIs(line, length, "Content-Range", &value, &valueLength)) {
        headers->contentRange.assign(value, valueLength);
        headers->hasContentRange = true;
    } else if (HeaderIs(line, length, "Location", &value, &valueLength)) {
        headers->location.assign(value, valueLength);
    }
}

// The headers of the final response are complete: report them and decide whether the body is read.
bool OnFinalResponse(HttpRequest* request, int32_t code)
{
    request->finalResponse = true;
    request->phase = kPhaseReading;
    DownloadStatus status = URL::OnFinalResponse(request->callback, request->plan, code, request->response,
                                                 &request->window);
    if (status == DownloadStatus::kSuccess)
        return true;
    Stop(request, status);
    return false;
}

size_t HeaderCallback(char* line, size_t, size_t length, void* context)
{
    HttpRequest* request = static_cast<HttpRequest*>(context);
    request->lastProgress = Time::GetTickMilliseconds();
    if (!request->responseNoticed) {
        request->responseNoticed = true;
        request->callback->OnReceivingResponse();
    }
    // Trailers of a chunked body come here too; the answer has been reported already.
    if (request->finalResponse)
        return length;
    if (length >= 5 && String::EqualsN(line, "HTTP/", 5)) {
        request->response = ResponseHeaders();
        return length;
    }
    if (!(length == 2 && line[0] == '\r') && !(length == 1 && line[0] == '\n')) {
        KeepHeader(&request->response, line, length);
        return length;
    }

    long code = 0;
    if (curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        code = 0;
    if (code >= 100 && code <= 199)
        return length;
    if (code >= 300 && code <= 399 && !request->response.location.empty()) {
        // libcurl follows this redirect itself; once on https a request never continues over plain http.
        const char* location = request->response.location.c_str();
        if (request->httpsOnly && String::EqualsNI(location, "http:", 5))
            return Stop(request, DownloadStatus::kFailed);
        if (String::EqualsNI(location, "https:", 6))
            request->httpsOnly = true;
        return length;
    }
    return OnFinalResponse(request, static_cast<int32_t>(code)) ? length : 0;
}

size_t WriteCallback(char* data, size_t, size_t size, void* context)
{
    HttpRequest* request = static_cast<HttpRequest*>(context);
    request->lastProgress = Time::GetTickMilliseconds();
    if (!request->finalResponse)
        return size;
    bool complete = false;
    DownloadStatus status = DeliverBody(request->callback, &request->window, data, size, &complete);
    if (status != DownloadStatus::kSuccess)
        return Stop(request, status);
    // The asked range is complete although the server sends more: the answer is over for us.
    if (complete)
        return Stop(request, DownloadStatus::kSuccess);
    return size;
}

DownloadStatus StatusForTransportError(CURLcode error)
{
    switch (error) {
    case CURLE_OK:
        return DownloadStatus::kSuccess;
    case CURLE_OPERATION_TIMEDOUT:
        return DownloadStatus::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
        return DownloadStatus::kHostNotFound;
    case CURLE_COULDNT_CONNECT:
        return DownloadStatus::kCannotConnect;
    default:
        return DownloadStatus::kFailed;
    }
}

// True when the transfer has made no progress for longer than it may: the time-out before the
// answer arrives, twice the time-out while the body is read.
bool Stalled(const HttpRequest* request)
{
    if (request->timeout == 0)
        return false;
    uint64_t limit = uint64_t{request->timeout} * (request->finalResponse ? 2 : 1);
    return Time::GetTickMilliseconds() - request->lastProgress > limit;
}

// Runs the transfer to its end and answers the request's status.
DownloadStatus RunTransfer(HttpRequest* request)
{
    request->phase = kPhaseSending;
    request->lastProgress = Time::GetTickMilliseconds();
    if (curl_multi_add_handle(request->multi, request->easy) != CURLM_OK)
        return DownloadStatus::kFailed;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(request->multi, &running) != CURLM_OK)
            return DownloadStatus::kFailed;
        if (request->done)
            return request->status;
        if (running == 0)
            break;
        if (Stalled(request))
            return DownloadStatus::kTimedOut;
        if (curl_multi_poll(request->multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK)
            return DownloadStatus::kFailed;
    }
    int queued = 0;
    request->error = CURLE_GOT_NOTHING;
    while (CURLMsg* message = curl_multi_info_read(request->multi, &queued)) {
        if (message->msg == CURLMSG_DONE)
            request->error = message->data.result;
    }
    if (request->error != CURLE_OK)
        return StatusForTransportError(request->error);
    // A complete transfer without a final answer (a redirect that led nowhere) is no success.
    return request->finalResponse ? request->status : DownloadStatus::kFailed;
}

int32_t HttpRequestThread(void* argument)
{
    HttpRequest* request = static_cast<HttpRequest*>(argument);
    DownloadStatus status = RunTransfer(request);
    DownloadCallback* callback = request->callback;
    FreeRequest(request);
    callback->OnComplete(status);
    return 0;
}

// Splits the URL; only http and https with a host are accepted.
bool CrackUrl(const char* url, bool* https)
{
    CURLU* parts = curl_url();
    if (!parts)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool usable = curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
                  curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
                  (String::EqualsI(scheme, "http") || String::EqualsI(scheme, "https"));
    *https = usable && String::EqualsI(scheme, "https");
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parts);
    return usable;
}

bool SetOptions(HttpRequest* request)
{
    CURL* easy = request->easy;
    const RequestPlan& plan = request->plan;
    for (const std::string& line : plan.headers) {
        curl_slist* extended = curl_slist_append(request->headers, line.c_str());
        if (!extended)
            return false;
        request->headers = extended;
    }
    // A POST body is sent at once, without waiting for the server to invite it.
    if (plan.postData) {
        curl_slist* extended = curl_slist_append(request->headers, "Expect:");
        if (!extended)
            return false;
        request->headers = extended;
    }
    bool set = curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str()) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_HEADERDATA, request) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_WRITEDATA, request) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK;
    if (set && request->timeout != 0)
        set = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->timeout)) == CURLE_OK;
    if (set && plan.postData)
        set = curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan.postData) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(String::Length(plan.postData))) == CURLE_OK;
    else if (set && !request->wantsBody)
        set = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    if (set && !plan.cookie.empty())
        set = curl_easy_setopt(easy, CURLOPT_COOKIE, plan.cookie.c_str()) == CURLE_OK;
    return set;
}

bool Fail(const char* reason, const char* url)
{
    char message[String::kFormatBufferSize];
    String::Format(message, sizeof(message), "DownloadURL - %s - %s", reason, url ? url : "");
    ErrorState::Get()->AddRecord(message, static_cast<int32_t>(DownloadStatus::kFailed), kErrorDomainHttp);
    return false;
}

} // namespace

bool DownloadURL(const char* url, DownloadCallback* callback)
{
    bool https = false;
    if (!url || !callback || !CrackUrl(url, &https))
        return Fail("the URL cannot be parsed", url);
    HttpRequest* request = new HttpRequest;
    request->callback = callback;
    request->url = url;
    request->httpsOnly = https;
    request->wantsBody = callback->WantsBody();
    request->timeout = callback->GetTimeout();
    const char* reason = nullptr;
    if (!PlanRequest(*callback, &request->plan, &reason)) {
        FreeRequest(request);
        return Fail(reason, url);
    }
    if (!GetInternetSession()) {
        FreeRequest(request);
        return Fail("the transport cannot be started", url);
    }
    request->easy = curl_easy_init();
    request->multi = curl_multi_init();
    if (!request->easy || !request->multi || !SetOptions(request)) {
        FreeRequest(request);
        return Fail("the request cannot be set up", url);
    }
    if (!Thread::CreateDetached(HttpRequestThread, request, "HTTP Request")) {
        FreeRequest(request);
        return Fail("the reader thread cannot be started", url);
    }
    return true;
}

} // namespace Tarnvale::URL
