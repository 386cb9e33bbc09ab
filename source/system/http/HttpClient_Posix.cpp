// The HTTP download client over libcurl.
//
// `DownloadURL` reads the request from its callback and hands it to a reader thread, which runs the
// transfer, reports the final response to the callback, feeds it the body in chunks of at most 16 KiB
// and ends with exactly one `OnComplete`. Redirects are followed (http and https only, never from https
// down to http); certificates are checked. Reader threads, and finished transfers with their open
// connections, are kept for the next requests.
#include "system/http/HttpClientPlatform.h"

#include "system/string/String.h"
#include "system/thread/Thread.h"
#include "system/time/Time.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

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

} // namespace

// One request, from `DownloadURL` until its completion.
struct HttpRequest {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool added = false;             // the easy handle is in the multi handle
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
    TransferClock clock;
};

namespace {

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

// The transfers of finished requests, kept with the connections that their multi handle holds open:
// the next request to the same server goes over one of those instead of a new connection. A
// connection that the server has closed meanwhile is noticed and replaced by libcurl.
class TransferPool {
public:
    // The transfer used last, or a new one; false when none can be made. A kept transfer keeps the
    // options of its last request (a reset would leave its receive buffer at the default size): the
    // request sets every option it uses.
    static bool Take(CURL** easy, CURLM** multi)
    {
        {
            Kept& kept = Get();
            std::lock_guard<std::mutex> guard(kept.lock);
            if (!kept.idle.empty()) {
                *easy = kept.idle.back().easy;
                *multi = kept.idle.back().multi;
                kept.idle.pop_back();
                return true;
            }
        }
        *easy = curl_easy_init();
        *multi = curl_multi_init();
        return *easy != nullptr && *multi != nullptr &&
               curl_easy_setopt(*easy, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK;
    }

    // Keeps the transfer for the next request; when enough are kept, the one idle longest ends.
    static void GiveBack(CURL* easy, CURLM* multi)
    {
        Transfer ended = {easy, multi};
        if (easy != nullptr && multi != nullptr) {
            Kept& kept = Get();
            std::lock_guard<std::mutex> guard(kept.lock);
            kept.idle.push_back({easy, multi});
            if (kept.idle.size() <= kIdleTransfers)
                return;
            ended = kept.idle.front();
            kept.idle.erase(kept.idle.begin());
        }
        if (ended.multi != nullptr)
            curl_multi_cleanup(ended.multi);
        if (ended.easy != nullptr)
            curl_easy_cleanup(ended.easy);
    }

private:
    // About as many as requests that run at once: the streaming store's readers and fetchers.
    static constexpr size_t kIdleTransfers = 8;

    struct Transfer {
        CURL* easy;
        CURLM* multi;
    };
    struct Kept {
        std::mutex lock;
        std::vector<Transfer> idle;
    };

    // Never destroyed: a reader may still end its request while static objects are torn down at exit.
    static Kept& Get()
    {
        static Kept& kept = *new Kept;
        return kept;
    }
};

void FreeRequest(HttpRequest* request)
{
    if (request->multi != nullptr && request->easy != nullptr && request->added)
        curl_multi_remove_handle(request->multi, request->easy);
    TransferPool::GiveBack(request->easy, request->multi);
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
    request->clock.OnAnswer(Time::GetTickMilliseconds());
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
    request->clock.OnBytes(length, Time::GetTickMilliseconds());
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
    request->clock.OnBytes(size, Time::GetTickMilliseconds());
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

// Runs the transfer to its end and answers the request's status.
DownloadStatus RunTransfer(HttpRequest* request)
{
    request->phase = kPhaseSending;
    request->clock.Start(request->timeout, Time::GetTickMilliseconds());
    if (curl_multi_add_handle(request->multi, request->easy) != CURLM_OK)
        return DownloadStatus::kFailed;
    request->added = true;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(request->multi, &running) != CURLM_OK)
            return DownloadStatus::kFailed;
        if (request->done)
            return request->status;
        if (running == 0)
            break;
        if (request->clock.Expired(Time::GetTickMilliseconds()))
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

void HttpRequestThread(HttpRequest* request)
{
    DownloadStatus status = RunTransfer(request);
    DownloadCallback* callback = request->callback;
    FreeRequest(request);
    callback->OnComplete(status);
}

// The reader threads: each request runs on a reader of its own, as one made for it would, but a reader
// that has finished waits a while for the next request instead of ending, since starting a thread
// costs more than many a request on a busy machine. A request finds an idle reader, or starts one.
class Readers {
public:
    static bool Start(HttpRequest* request)
    {
        Readers& readers = Get();
        std::unique_lock<std::mutex> guard(readers.lock_);
        readers.queue_.push_back(request);
        if (readers.idle_ >= readers.queue_.size()) {
            guard.unlock();
            readers.work_.notify_one();
            return true;
        }
        if (Thread::CreateDetached(Loop, &readers, "HTTP Request"))
            return true;
        readers.queue_.pop_back();
        return false;
    }

private:
    // How long a reader without work waits before it ends.
    static constexpr auto kIdleTime = std::chrono::seconds(5);

    // Never destroyed: readers may still wait on it while static objects are torn down at exit.
    static Readers& Get()
    {
        static Readers& readers = *new Readers;
        return readers;
    }

    static int32_t Loop(void* argument)
    {
        Readers& readers = *static_cast<Readers*>(argument);
        std::unique_lock<std::mutex> guard(readers.lock_);
        for (;;) {
            if (readers.queue_.empty()) {
                ++readers.idle_;
                const bool woken = readers.work_.wait_for(guard, kIdleTime, [&] { return !readers.queue_.empty(); });
                --readers.idle_;
                if (!woken)
                    return 0;
            }
            HttpRequest* request = readers.queue_.front();
            readers.queue_.pop_front();
            guard.unlock();
            HttpRequestThread(request);
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable work_;
    std::deque<HttpRequest*> queue_;
    size_t idle_ = 0;
};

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
               curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->timeout)) == CURLE_OK;
    // The method: a kept transfer still has its last request's body and method, so both are set
    // again (a plain GET first, which also clears a HEAD).
    set = set && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1)) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (set && plan.postData)
        set = curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan.postData) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(String::Length(plan.postData))) == CURLE_OK;
    else if (set && !request->wantsBody)
        set = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    return set && curl_easy_setopt(easy, CURLOPT_COOKIE, plan.cookie.empty() ? nullptr : plan.cookie.c_str()) == CURLE_OK;
}

} // namespace

HttpRequest* NewRequest(const char* url, DownloadCallback* callback)
{
    bool https = false;
    if (!CrackUrl(url, &https))
        return nullptr;
    HttpRequest* request = new HttpRequest;
    request->callback = callback;
    request->url = url;
    request->httpsOnly = https;
    request->wantsBody = callback->WantsBody();
    request->timeout = callback->GetTimeout();
    return request;
}

RequestPlan& RequestPlanOf(HttpRequest* request)
{
    return request->plan;
}

const char* StartTransport(HttpRequest* request)
{
    if (!GetInternetSession())
        return "the transport cannot be started";
    if (!TransferPool::Take(&request->easy, &request->multi) || !SetOptions(request))
        return "the request cannot be set up";
    return nullptr;
}

void DeleteRequest(HttpRequest* request)
{
    FreeRequest(request);
}

bool StartReader(HttpRequest* request)
{
    return Readers::Start(request);
}

void RunRequest(HttpRequest* request)
{
    HttpRequestThread(request);
}

} // namespace Tarnvale::URL
