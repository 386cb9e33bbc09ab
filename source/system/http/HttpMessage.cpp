// Request headers, response status and the range window of the HTTP client, for every transport.
#include "system/http/HttpMessage.h"

#include "system/string/String.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace Tarnvale::URL {

namespace {

// Null counts as holding no break, so optional texts can be passed unchecked; a lone CR or a lone
// LF is enough to answer true.
bool HoldsLineBreak(const char* text)
{
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

std::string FormatLine(const char* format, ...)
{
    char line[String::kFormatBufferSize];
    va_list arguments;
    va_start(arguments, format);
    String::VFormat(line, sizeof(line), format, arguments);
    va_end(arguments);
    return line;
}

} // namespace

bool PlanRequest(const DownloadCallback& callback, RequestPlan* plan, const char** reason)
{
    // The plan keeps the callback's pointer without copying the body, so the body must outlive the
    // plan.
    plan->postData = callback.GetPostData();
    // Only null means no body: an empty string still makes a POST, and a body takes precedence
    // over WantsBody().
    plan->method = plan->postData ? "POST" : callback.WantsBody() ? "GET" : "HEAD";
    const char* contentType = callback.GetContentType();
    const char* modifiedSince = callback.GetIfModifiedSince();
    const char* cookieName = nullptr;
    const char* cookieValue = nullptr;
    callback.GetCookie(&cookieName, &cookieValue);
    // These texts end up in request lines, so they are tested before any line is built. On false,
    // the method and body are already set while the old header list is still in place.
    if (HoldsLineBreak(contentType) || HoldsLineBreak(modifiedSince) || HoldsLineBreak(cookieName) ||
        HoldsLineBreak(cookieValue)) {
        *reason = "a header text holds a line break";
        return false;
    }

    callback.GetRange(&plan->rangeFirst, &plan->rangeLast);
    // References, so the correction below reaches the plan itself, which OnFinalResponse later
    // reads.
    int64_t& first = plan->rangeFirst;
    int64_t& last = plan->rangeLast;
    // Without this step (-1, 499) would pass the test below yet send no Range header, because a
    // first byte of -1 means no range.
    if (first == -1 && last != -1)
        first = 0;
    // (5, 5) is a valid single byte and (5, -1) is open-ended; (5, 4) and (-2, 10) are refused.
    if (first < -1 || last < -1 || (last != -1 && last < first)) {
        *reason = "the range is malformed";
        return false;
    }

    plan->headers.clear();
    if (plan->postData) {
        plan->headers.push_back(FormatLine("Content-Type: %s", contentType ? contentType : "text/html"));
        // The length is counted from the text itself, so a body cannot carry zero bytes.
        plan->headers.push_back(FormatLine("Content-Length: %u", String::Length(plan->postData)));
    }
    if (modifiedSince)
        plan->headers.push_back(FormatLine("If-Modified-Since: %s", modifiedSince));
    // An open-ended range is written "bytes=first-"; a last byte of -1 in the header would be malformed.
    if (first != -1 && last != -1)
        plan->headers.push_back(FormatLine("Range: bytes=%lld-%lld", static_cast<long long>(first),
                                           static_cast<long long>(last)));
    else if (first != -1)
        plan->headers.push_back(FormatLine("Range: bytes=%lld-", static_cast<long long>(first)));

    plan->cookie.clear();
    // An empty name gives no cookie, but an empty value is still sent, as "name=".
    if (cookieName && *cookieName && cookieValue)
        plan->cookie = std::string(cookieName) + "=" + cookieValue;
    return true;
}

// 206 falls in the success range, so the caller has to tell it from 200 itself. Codes without a
// case, such as 301 or 500, become kFailed.
DownloadStatus StatusForHttpCode(int32_t code)
{
    if (code >= 200 && code <= 299)
        return DownloadStatus::kSuccess;
    switch (code) {
    case 304:
        return DownloadStatus::kNotModified;
    case 400:
        return DownloadStatus::kBadRequest;
    case 403:
        return DownloadStatus::kForbidden;
    case 404:
        return DownloadStatus::kNotFound;
    default:
        return DownloadStatus::kFailed;
    }
}

bool ParseHeaderNumber(const char* text, size_t length, int64_t* value)
{
    while (length > 0 && (*text == ' ' || *text == '\t')) {
        ++text;
        --length;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    // A value that was empty or only blanks ends here; *value is written only on success.
    if (length == 0)
        return false;
    int64_t number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        int digit = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 so
        // far, a digit 7 passes and gives INT64_MAX, while for 8 the limit drops to
        // 922337203685477579 and the number is refused.
        if (number > (INT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

bool ParseContentRangeFirst(const char* text, size_t length, int64_t* first)
{
    constexpr char kUnit[] = "bytes ";
    constexpr size_t kUnitLength = sizeof(kUnit) - 1;
    while (length > 0 && *text == ' ') {
        ++text;
        --length;
    }
    if (length <= kUnitLength || !String::EqualsNI(text, kUnit, kUnitLength))
        return false;
    const char* start = text + kUnitLength;
    const char* dash = static_cast<const char*>(std::memchr(start, '-', length - kUnitLength));
    return dash && ParseHeaderNumber(start, static_cast<size_t>(dash - start), first);
}

// Needs a first byte of at least 0 and a last byte not before it, or -1, which PlanRequest
// ensures. Select(100, 199) skips 100 bytes and then lets 100 through.
void BodyWindow::Select(int64_t first, int64_t last)
{
    skip_ = first;
    remaining_ = last == -1 ? -1 : last - first + 1;
}

// Each call uses up part of the window, so pieces must come in body order. After Select(100, 199),
// a first piece of 150 gives offset 100, length 50; a second of 150 gives offset 0, length 50, and
// the window is complete.
void BodyWindow::Take(size_t size, size_t* offset, size_t* length)
{
    size_t skipped = static_cast<size_t>(std::min<int64_t>(skip_, static_cast<int64_t>(size)));
    skip_ -= static_cast<int64_t>(skipped);
    size_t taken = size - skipped;
    if (remaining_ >= 0 && static_cast<uint64_t>(remaining_) < taken)
        taken = static_cast<size_t>(remaining_);
    if (remaining_ >= 0)
        remaining_ -= static_cast<int64_t>(taken);
    *offset = skipped;
    *length = taken;
}

// Must be asked before Take() has consumed anything. With bytes 100 to 199 selected, a response of
// 1200 gives 100, one of 150 gives 50 and one of 80 gives 0.
int64_t BodyWindow::Length(int64_t responseLength) const
{
    if (responseLength < 0)
        return remaining_;
    int64_t available = responseLength > skip_ ? responseLength - skip_ : 0;
    return remaining_ >= 0 && remaining_ < available ? remaining_ : available;
}

DownloadStatus OnFinalResponse(DownloadCallback* callback, const RequestPlan& plan, int32_t code,
                               const ResponseHeaders& headers, BodyWindow* window)
{
    // Reported before any test, so the callback also learns the code of a failed response.
    callback->OnStatusCode(code);
    DownloadStatus status = StatusForHttpCode(code);
    if (status != DownloadStatus::kSuccess)
        return status;
    int64_t first = plan.rangeFirst;
    if (first != -1) {
        // A 206 must prove where it starts, as its bytes are passed on unskipped. Another success
        // code is taken as the whole body and cut by the window.
        if (code == 206) {
            int64_t answered = -1;
            if (!headers.hasContentRange ||
                !ParseContentRangeFirst(headers.contentRange.data(), headers.contentRange.size(), &answered) ||
                answered != first)
                return DownloadStatus::kFailed;
        } else {
            window->Select(first, plan.rangeLast);
        }
    }
    if (headers.hasLastModified)
        callback->OnLastModified(headers.lastModified.c_str());
    // A length that is no number a signed 64-bit count holds tells nothing about where the body ends.
    int64_t length = -1;
    if (headers.hasContentLength) {
        if (!ParseHeaderNumber(headers.contentLength.data(), headers.contentLength.size(), &length))
            return DownloadStatus::kFailed;
        // The window is already fitted here, so a ranged request reports the length of its part,
        // not of the whole body.
        callback->OnContentLength(window->Length(length));
    }
    return DownloadStatus::kSuccess;
}

DownloadStatus DeliverBody(DownloadCallback* callback, BodyWindow* window, const char* data, size_t size,
                           bool* complete)
{
    size_t offset;
    size_t length;
    // The window moves past the whole piece before delivery, so a stopped piece cannot be offered
    // again. On a stop *complete is left as it was.
    window->Take(size, &offset, &length);
    for (size_t at = offset; at < offset + length;) {
        // The minimum is taken in size_t, before narrowing, so a huge piece cannot turn into a
        // negative chunk.
        int32_t chunk = static_cast<int32_t>(std::min<size_t>(offset + length - at, DownloadCallback::kMaxChunk));
        if (!callback->OnData(data + at, chunk))
            return DownloadStatus::kRefused;
        if (callback->IsCancelled())
            return DownloadStatus::kCancelled;
        at += static_cast<size_t>(chunk);
    }
    *complete = window->Complete();
    return DownloadStatus::kSuccess;
}

void TransferClock::Start(uint32_t timeout, uint64_t now)
{
    *this = TransferClock();
    timeout_ = timeout;
    started_ = lastBytes_ = now;
}

void TransferClock::OnBytes(size_t count, uint64_t now)
{
    lastBytes_ = now;
    // Before the answer, bytes only renew the pause limit; the minimum rate applies to the body
    // alone.
    if (!answered_)
        return;
    stretchBytes_ += count;
    // A stretch that brought enough ends; the next begins.
    if (now - stretchStart_ >= timeout_ && !TooSlow(now)) {
        // A stretch that is too slow is not restarted, so Expired() can still find it.
        stretchStart_ = now;
        stretchBytes_ = 0;
    }
}

void TransferClock::OnAnswer(uint64_t now)
{
    answered_ = true;
    lastBytes_ = stretchStart_ = now;
    stretchBytes_ = 0;
}

bool TransferClock::TooSlow(uint64_t now) const
{
    // Multiplied out to avoid rounding: a stretch of 10000 ms needs 10240 bytes, and 10239 is too
    // slow.
    return stretchBytes_ * 1000 < kMinimumRate * (now - stretchStart_);
}

bool TransferClock::Expired(uint64_t now) const
{
    if (timeout_ == 0)
        return false;
    // Widened first because doubling in 32 bits could wrap: 3000000000 would become 1705032704.
    const uint64_t timeout = timeout_;
    if (now - lastBytes_ > timeout * (answered_ ? 2 : 1))
        return true;
    // Measured from the start, not from the last bytes, so headers that trickle in do not extend
    // it.
    if (!answered_)
        return now - started_ > 2 * timeout;
    return now - stretchStart_ >= timeout && TooSlow(now);
}

} // namespace Tarnvale::URL
