// The HTTP download client against the loopback test server: statuses, bodies, ranges, methods,
// redirects, time-outs, refusal, cancellation and exactly one completion per request.
#include "system/http/DownloadCallback.h"

#include "system/error/ErrorState.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarnvale::URL {

// Runs the download client against a local server and compares three things: what the callback was
// told, what the server was set to answer and what request it received. A test registers routes,
// fills in the fields of a Recorder, starts the request and waits in Finish; only then does it
// read the results. The completion may come from another thread, so a mutex and a condition
// variable hand it over. Requests made with RunDownloadURL need no such wait. PrintTo lets
// googletest show a status by its number when a comparison fails.
void PrintTo(DownloadStatus status, std::ostream* out)
{
    *out << "DownloadStatus " << static_cast<int32_t>(status);
}

namespace {

using Testing::HttpRoute;
using Testing::TestHttpServer;

// A callback that asks what its fields say and records everything the client tells it.
class Recorder : public DownloadCallback {
public:
    // These fields are the questions the client asks, and they must be set before the request
    // starts. Left alone, they ask for a plain GET of the whole body. The text pointers are handed
    // out as they are, so the text has to outlive the request.
    bool wantsBody = true;
    const char* postData = nullptr;
    const char* contentType = nullptr;
    const char* modifiedSince = nullptr;
    const char* cookieName = nullptr;
    const char* cookieValue = nullptr;
    // -1 leaves that end of the range open, and -1 for both asks for no range at all. Both ends
    // are inclusive.
    int64_t first = -1;
    int64_t last = -1;
    // In milliseconds.
    uint32_t timeout = 5000;
    int refuseChunk = -1;  // OnData answers false for this chunk (0 is the first)
    int cancelAfter = -1;  // IsCancelled answers true once this many chunks have arrived

    const char* GetIfModifiedSince() const override { return modifiedSince; }
    bool WantsBody() const override { return wantsBody; }
    uint32_t GetTimeout() const override { return timeout; }
    void GetRange(int64_t* f, int64_t* l) const override
    {
        *f = first;
        *l = last;
    }
    // The first condition is needed because the chunk count is at least -1 from the start, which
    // would cancel every request that leaves the field alone.
    bool IsCancelled() const override { return cancelAfter >= 0 && chunks >= cancelAfter; }
    const char* GetPostData() const override { return postData; }
    const char* GetContentType() const override { return contentType; }
    void GetCookie(const char** name, const char** value) const override
    {
        *name = cookieName;
        *value = cookieValue;
    }

    // Makes a copy, so the recorded text does not depend on how long the client keeps its own.
    void OnLastModified(const char* text) override { lastModified = text; }
    void OnContentLength(int64_t length) override { contentLength = length; }
    void OnReceivingResponse() override { ++receiving; }
    void OnStatusCode(int32_t code) override
    {
        statusCode = code;
        ++statusCalls;
        // Stays true only if no chunk had arrived when the status code was reported.
        codeBeforeData = chunks == 0;
    }
    bool OnData(const char* data, int32_t size) override
    {
        dataThread = std::this_thread::get_id();
        // Compares the index of this chunk and then counts it. A refused chunk is therefore
        // included in the count although its bytes are not kept: refusing chunk 0 leaves a count
        // of 1 and an empty body.
        if (chunks++ == refuseChunk)
            return false;
        maxChunk = std::max(maxChunk, size);
        body.append(data, static_cast<size_t>(size));
        return true;
    }
    void OnComplete(DownloadStatus status) override
    {
        // Notifying under the lock keeps Finish from returning, and the test from destroying this
        // object, before notify_all is done. The lock also publishes the unguarded fields: what
        // earlier callbacks wrote is visible to the test once Finish has taken the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        final = status;
        ++completions;
        done_.notify_all();
    }

    // Waits for the completion; then a short while longer to see that no second one follows.
    bool Finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The limit of 20 seconds turns a completion that does not come into a failed test instead
        // of a hang. The predicate covers a completion that arrived before the wait began.
        if (!done_.wait_for(lock, std::chrono::seconds(20), [this] { return completions > 0; }))
            return false;
        // Normally runs its full 20 milliseconds. The result is ignored, since a second completion
        // shows in the count that the tests compare with 1.
        done_.wait_for(lock, std::chrono::milliseconds(20), [this] { return completions > 1; });
        return true;
    }

    std::string lastModified;
    // The -1 here and in the status code means that the client reported nothing, which no real
    // answer can be confused with.
    int64_t contentLength = -1;
    int receiving = 0;
    int32_t statusCode = -1;
    int statusCalls = 0;
    bool codeBeforeData = false;
    int chunks = 0;
    std::thread::id dataThread;
    int32_t maxChunk = 0;
    std::string body;
    // Starts as a failure, so a test that expects kFailed proves something only together with the
    // check that a completion arrived.
    DownloadStatus final = DownloadStatus::kFailed;
    int completions = 0;

private:
    // Guards the final status and the completion count.
    std::mutex mutex_;
    std::condition_variable done_;
};

// Googletest builds a new fixture for each test, so every test has its own server, routes and
// request log, and the first logged request is its own.
class DownloadTest : public ::testing::Test {
protected:
    // Runs one request to completion.
    void Fetch(const std::string& path, Recorder* recorder)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after a Fetch still run and may report follow-on failures.
        ASSERT_TRUE(DownloadURL(server_.Url(path).c_str(), recorder));
        ASSERT_TRUE(recorder->Finish());
        EXPECT_EQ(recorder->completions, 1);
    }
    // Sets nothing but the body; the tests that use such a route unchanged expect status 200.
    HttpRoute Body(std::string body)
    {
        HttpRoute route;
        route.body = std::move(body);
        return route;
    }
    // The character at position i is the last digit of i, so a piece cut at the wrong offset shows
    // in the comparison unless it is wrong by a multiple of ten.
    static std::string Digits(size_t size)
    {
        std::string text;
        for (size_t i = 0; i < size; ++i)
            text += static_cast<char>('0' + i % 10);
        return text;
    }

    TestHttpServer server_;
};

// The 302 in the table has no Location header, so there is nothing to follow and it is judged as
// the final answer.
TEST_F(DownloadTest, StatusCodesMapToTheirStatus)
{
    struct Case {
        int code;
        DownloadStatus expected;
    } cases[] = {
        {200, DownloadStatus::kSuccess},  {201, DownloadStatus::kSuccess},   {304, DownloadStatus::kNotModified},
        {400, DownloadStatus::kBadRequest}, {403, DownloadStatus::kForbidden}, {404, DownloadStatus::kNotFound},
        {500, DownloadStatus::kFailed},   {302, DownloadStatus::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // HTTP gives a 304 answer no body.
        HttpRoute route = Body(c.code == 304 ? "" : "answer");
        route.status = c.code;
        std::string path = "/status" + std::to_string(c.code);
        server_.Route(path, route);
        // A new recorder for each case, since the counters have to start from zero.
        Recorder recorder;
        Fetch(path, &recorder);
        EXPECT_EQ(recorder.final, c.expected);
        EXPECT_EQ(recorder.statusCode, c.code);
        EXPECT_EQ(recorder.receiving, 1);
        // Integer division picks out the 2xx codes: 201 / 100 is 2, 304 / 100 is 3. The body of an
        // error answer must not reach the callback.
        EXPECT_EQ(recorder.body, c.code / 100 == 2 ? "answer" : "");
    }
}

TEST_F(DownloadTest, BodyArrivesInChunksOfAtMost16KiB)
{
    // Five bytes more than 64 chunks of 16 KiB, so the body cannot end on a full chunk.
    constexpr uint64_t kSize = (1 << 20) + 5;
    HttpRoute route;
    route.generatedSize = kSize;
    route.headers = {{"Last-Modified", "Tue, 15 Nov 1994 12:45:26 GMT"}};
    server_.Route("/big", route);
    Recorder recorder;
    Fetch("/big", &recorder);
    EXPECT_EQ(recorder.final, DownloadStatus::kSuccess);
    EXPECT_TRUE(recorder.codeBeforeData);
    EXPECT_EQ(recorder.contentLength, static_cast<int64_t>(kSize));
    EXPECT_EQ(recorder.lastModified, "Tue, 15 Nov 1994 12:45:26 GMT");
    EXPECT_LE(recorder.maxChunk, DownloadCallback::kMaxChunk);
    // A lower limit only: 1048581 / 16384 rounds down to 64, and the client may deliver smaller
    // chunks and so more of them.
    EXPECT_GE(recorder.chunks, static_cast<int>(kSize / DownloadCallback::kMaxChunk));
    ASSERT_EQ(recorder.body.size(), kSize);
    // ASSERT stops at the first wrong byte; otherwise a shifted body would print about a million
    // messages.
    for (uint64_t i = 0; i < kSize; ++i)
        ASSERT_EQ(static_cast<uint8_t>(recorder.body[i]), TestHttpServer::PatternByte(i)) << i;

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("user-agent"), "Tarnvale Web Client");
    EXPECT_FALSE(requests[0].Has("range"));
}

TEST_F(DownloadTest, HeadRequestReadsNoBody)
{
    server_.Route("/file", Body("0123456789"));
    Recorder recorder;
    recorder.wantsBody = false;
    Fetch("/file", &recorder);
    EXPECT_EQ(recorder.final, DownloadStatus::kSuccess);
    EXPECT_EQ(recorder.statusCode, 200);
    // The length comes from the header, although no byte of the body is sent.
    EXPECT_EQ(recorder.contentLength, 10);
    EXPECT_EQ(recorder.chunks, 0);
    EXPECT_EQ(server_.Requests().at(0).method, "HEAD");
}

TEST_F(DownloadTest, PostSendsItsBodyAndContentType)
{
    server_.Route("/post", Body("ok"));
    struct Case {
        const char* type;
        // With a null type the client must send text/html of its own accord.
        const char* expected;
    } cases[] = {{nullptr, "text/html"}, {"application/x-www-form-urlencoded", "application/x-www-form-urlencoded"}};
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.postData = "name=value&more=1";
        recorder.contentType = c.type;
        Fetch("/post", &recorder);
        EXPECT_EQ(recorder.final, DownloadStatus::kSuccess);
        EXPECT_EQ(recorder.body, "ok");
        // The log grows with each case, so the request just made is the last one.
        auto request = server_.Requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, "name=value&more=1");
        EXPECT_EQ(request.Header("content-type"), c.expected);
        EXPECT_EQ(request.Header("content-length"), "17");
    }
}

TEST_F(DownloadTest, RequestHeadersFromTheCallback)
{
    server_.Route("/file", Body("x"));
    Recorder recorder;
    recorder.modifiedSince = "Sat, 29 Oct 1994 19:43:31 GMT";
    recorder.cookieName = "session";
    recorder.cookieValue = "abc123";
    Fetch("/file", &recorder);
    auto request = server_.Requests().at(0);
    EXPECT_EQ(request.Header("if-modified-since"), "Sat, 29 Oct 1994 19:43:31 GMT");
    EXPECT_EQ(request.Header("cookie"), "session=abc123");
}

TEST_F(DownloadTest, EachRequestCarriesOnlyItsOwnMethodBodyAndHeaders)
{
    // Requests in turn go over the transfer the one before used: nothing of it may stay.
    server_.Route("/file", Body("0123456789"));
    // The order is what tests the reuse: each request lacks something the one before it had. The
    // HEAD must drop the POST body and the cookie, the GET after it must drop the HEAD method, and
    // the next one must drop the range.
    struct Case {
        const char* post;
        bool body;
        const char* cookie;
        int64_t first;
        const char* method;
    } cases[] = {
        {"a=1", true, "session", -1, "POST"}, {nullptr, false, nullptr, -1, "HEAD"}, {nullptr, true, nullptr, 2, "GET"},
        {nullptr, true, "other", -1, "GET"},  {"b=2", true, nullptr, -1, "POST"},    {nullptr, true, nullptr, -1, "GET"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        Recorder recorder;
        recorder.postData = c.post;
        recorder.wantsBody = c.body;
        recorder.cookieName = c.cookie;
        recorder.cookieValue = c.cookie != nullptr ? "v" : nullptr;
        recorder.first = c.first;
        // The range 2 to 5 includes both ends, so four characters, "2345", are expected.
        recorder.last = c.first >= 0 ? 5 : -1;
        Fetch("/file", &recorder);
        EXPECT_EQ(recorder.final, DownloadStatus::kSuccess);
        const auto request = server_.Requests().back();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.body, c.post != nullptr ? c.post : "");
        // A header that was not sent reads as an empty string.
        EXPECT_EQ(request.Header("cookie"), c.cookie != nullptr ? std::string(c.cookie) + "=v" : "");
        EXPECT_EQ(request.Header("range"), c.first >= 0 ? "bytes=2-5" : "");
        EXPECT_EQ(recorder.body, !c.body ? "" : c.first >= 0 ? "2345" : "0123456789");
    }
}

TEST_F(DownloadTest, RangeHeaderAndBody)
{
    std::string digits = Digits(1000);
    struct Case {
        int64_t first, last;
        const char* header;  // null: no Range line
        size_t from, length;
    } cases[] = {
        {100, 199, "bytes=100-199", 100, 100},
        {-1, -1, nullptr, 0, 1000},
        {900, -1, "bytes=900-", 900, 100},
        {-1, 49, "bytes=0-49", 0, 50},
        {990, 2000, "bytes=990-2000", 990, 10},
    };
    // In the second round the server ignores the Range header and sends all 1000 bytes with status
    // 200. The client then has to cut out the requested part itself.
    for (bool ranges : {true, false}) {
        HttpRoute route = Body(digits);
        route.ranges = ranges;
        server_.Route("/digits", route);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.first << " " << c.last << (ranges ? " ranged" : " whole"));
            Recorder recorder;
            recorder.first = c.first;
            recorder.last = c.last;
            Fetch("/digits", &recorder);
            EXPECT_EQ(recorder.final, DownloadStatus::kSuccess);
            // Only a server that honours ranges, asked for one, answers 206.
            EXPECT_EQ(recorder.statusCode, ranges && c.header ? 206 : 200);
            EXPECT_EQ(recorder.body, digits.substr(c.from, c.length));
            // The length reported is that of the requested piece, even when the server sends the
            // whole: 100 for the range 100 to 199.
            EXPECT_EQ(recorder.contentLength, static_cast<int64_t>(c.length));
            auto request = server_.Requests().back();
            EXPECT_EQ(request.Has("range"), c.header != nullptr);
            if (c.header) {
                EXPECT_EQ(request.Header("range"), c.header);
            }
        }
    }
}

TEST_F(DownloadTest, RunDownloadURLEndsTheRequestOnTheCallingThreadBeforeItAnswers)
{
    server_.Route("/digits", Body(Digits(100000)));
    HttpRoute missing;
    missing.status = 404;
    server_.Route("/missing", missing);
    HttpRoute stalled = Body("x");
    stalled.stallBeforeResponse = true;
    server_.Route("/stalled", stalled);
    struct Case {
        const char* path;
        int64_t first, last;
        DownloadStatus status;
        size_t from, length; // of the digits delivered
    } cases[] = {
        {"/digits", 70000, 89999, DownloadStatus::kSuccess, 70000, 20000},
        {"/digits", -1, -1, DownloadStatus::kSuccess, 0, 100000},
        {"/missing", -1, -1, DownloadStatus::kNotFound, 0, 0},
        {"/stalled", -1, -1, DownloadStatus::kTimedOut, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder recorder;
        recorder.first = c.first;
        recorder.last = c.last;
        // Applies to every case, but only the stalled route is meant to reach it.
        recorder.timeout = 300;
        // There is no Finish here: the completion must have been counted by the time the call
        // returns.
        ASSERT_TRUE(RunDownloadURL(server_.Url(c.path).c_str(), &recorder));
        EXPECT_EQ(recorder.completions, 1);
        EXPECT_EQ(recorder.final, c.status);
        EXPECT_EQ(recorder.body, Digits(100000).substr(c.from, c.length));
        // The thread is recorded only when a chunk arrives, so cases without a body have none to
        // compare.
        if (c.length > 0) {
            EXPECT_EQ(recorder.dataThread, std::this_thread::get_id());
        }
    }
    Recorder refused;
    EXPECT_FALSE(RunDownloadURL("not a url", &refused));
    // A request that did not start is reported by the return value alone, without a completion.
    EXPECT_EQ(refused.completions, 0);
}

TEST_F(DownloadTest, LengthsAndOffsetsBeyond4GiB)
{
    // 5368709120 bytes, more than 32 bits can count. The server makes up the bytes as they are
    // asked for, and the test transfers only 300 of them.
    constexpr uint64_t kSize = 5ull << 30;
    HttpRoute route;
    route.generatedSize = kSize;
    server_.Route("/huge", route);

    Recorder head;
    // Asks for the length by HEAD, so the 5 GiB are not sent.
    head.wantsBody = false;
    Fetch("/huge", &head);
    EXPECT_EQ(head.final, DownloadStatus::kSuccess);
    EXPECT_EQ(head.contentLength, static_cast<int64_t>(kSize));

    Recorder tail;
    // Gives 5368708820. An offset cut to 32 bits would be 1073741524 and would fetch other bytes.
    tail.first = static_cast<int64_t>(kSize) - 300;
    tail.last = static_cast<int64_t>(kSize) - 1;
    Fetch("/huge", &tail);
    EXPECT_EQ(tail.final, DownloadStatus::kSuccess);
    EXPECT_EQ(server_.Requests().back().Header("range"), "bytes=5368708820-5368709119");
    ASSERT_EQ(tail.body.size(), 300u);
    for (uint64_t i = 0; i < 300; ++i)
        ASSERT_EQ(static_cast<uint8_t>(tail.body[i]), TestHttpServer::PatternByte(kSize - 300 + i)) << i;
}

TEST_F(DownloadTest, RangeAnswersThatMissTheRangeFail)
{
    // Claims success with a 206, but for bytes 0 to 99 when 500 to 599 were asked for. The client
    // has to compare Content-Range with its request.
    HttpRoute otherBytes = Body(Digits(100));
    otherBytes.status = 206;
    otherBytes.headers = {{"Content-Range", "bytes 0-99/1000"}};
    server_.Route("/wrong", otherBytes);
    // Three bytes, so a range that starts at 500 lies past the end and is answered with 416.
    server_.Route("/short", Body("abc"));
    struct Case {
        const char* path;
        int32_t code;
    } cases[] = {{"/wrong", 206}, {"/short", 416}};
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.first = 500;
        recorder.last = 599;
        Fetch(c.path, &recorder);
        EXPECT_EQ(recorder.final, DownloadStatus::kFailed) << c.path;
        EXPECT_EQ(recorder.statusCode, c.code);
        // The failure must be noticed before any wrong byte is handed to the callback.
        EXPECT_EQ(recorder.chunks, 0);
    }
}

TEST_F(DownloadTest, RedirectsAreFollowed)
{
    // The first hop names its target by path only and the second by full address, so both forms of
    // Location are followed. The text "elsewhere" must not show up in the result.
    HttpRoute moved;
    moved.status = 302;
    moved.body = "elsewhere";
    moved.headers = {{"Location", "/second"}};
    server_.Route("/first", moved);
    moved.status = 301;
    moved.headers = {{"Location", server_.Url("/target")}};
    server_.Route("/second", moved);
    server_.Route("/target", Body("arrived"));
    Recorder recorder;
    Fetch("/first", &recorder);
    EXPECT_EQ(recorder.final, DownloadStatus::kSuccess);
    EXPECT_EQ(recorder.statusCode, 200);
    EXPECT_EQ(recorder.body, "arrived");
    // One request for each of /first, /second and /target.
    EXPECT_EQ(server_.Requests().size(), 3u);
}

TEST_F(DownloadTest, EndlessRedirectsFail)
{
    HttpRoute loop;
    loop.status = 307;
    loop.headers = {{"Location", "/loop"}};
    server_.Route("/loop", loop);
    Recorder recorder;
    Fetch("/loop", &recorder);
    // The route points at itself, so the request can end only because the client limits how many
    // redirects it follows.
    EXPECT_EQ(recorder.final, DownloadStatus::kFailed);
    EXPECT_EQ(recorder.chunks, 0);
}

TEST_F(DownloadTest, StalledServerTimesOut)
{
    HttpRoute beforeAnswer = Body("never");
    beforeAnswer.stallBeforeResponse = true;
    server_.Route("/silent", beforeAnswer);
    HttpRoute inBody = Body(Digits(5000));
    // The other place to stall: headers and 1000 of the 5000 bytes arrive, then nothing. Bytes
    // already delivered do not turn the time-out into a success.
    inBody.stallAfter = 1000;
    server_.Route("/slow", inBody);
    for (const char* path : {"/silent", "/slow"}) {
        SCOPED_TRACE(path);
        Recorder recorder;
        recorder.timeout = 200;
        Fetch(path, &recorder);
        EXPECT_EQ(recorder.final, DownloadStatus::kTimedOut);
    }
}

// A peer that sends its answer a byte at a time holds a request for a few time-outs at most,
// however steadily the bytes come: the headers must be complete within twice the time-out, and the
// body must come at the minimum rate. The bounds are generous to a loaded machine, no speed goals.
TEST_F(DownloadTest, APeerThatTricklesItsHeadersMeetsTheAnswersDeadline)
{
    // Each header line within the time-out, the whole head (about 60 bytes) not within twice it.
    HttpRoute head = Body("x");
    // At 100 milliseconds a byte, some 60 bytes take about 6 seconds, past the 5 seconds that
    // twice the time-out allows.
    head.headPause = 100;
    server_.Route("/trickle-head", head);
    Recorder recorder;
    recorder.timeout = 2500;
    const auto started = std::chrono::steady_clock::now();
    Fetch("/trickle-head", &recorder);
    EXPECT_EQ(recorder.final, DownloadStatus::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(DownloadTest, APeerThatTricklesItsBodyFailsTheMinimumRate)
{
    // A byte every half second: no pause reaches the time-out, the rate is two bytes a second.
    HttpRoute body = Body(Digits(100));
    // The whole body would take about 50 seconds, so ending within the 15 allowed below shows that
    // the rate stopped it.
    body.bodyPause = 500;
    server_.Route("/trickle-body", body);
    Recorder recorder;
    recorder.timeout = 1000;
    const auto started = std::chrono::steady_clock::now();
    Fetch("/trickle-body", &recorder);
    EXPECT_EQ(recorder.final, DownloadStatus::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(DownloadTest, DroppedConnectionIsNoSuccess)
{
    HttpRoute dropped = Body(Digits(5000));
    // The length announces 5000 bytes and the connection ends after 1000. The callback keeps what
    // came, but the status has to tell that it is incomplete.
    dropped.dropAfter = 1000;
    server_.Route("/dropped", dropped);
    HttpRoute closeDelimited = Body(Digits(3000));
    // Without a Content-Length the closing of the connection is the regular end of the body, so
    // here the same event is a success.
    closeDelimited.omitLength = true;
    server_.Route("/close", closeDelimited);

    Recorder truncated;
    Fetch("/dropped", &truncated);
    EXPECT_EQ(truncated.final, DownloadStatus::kFailed);
    EXPECT_EQ(truncated.body, Digits(1000));

    Recorder untilClose;
    Fetch("/close", &untilClose);
    EXPECT_EQ(untilClose.final, DownloadStatus::kSuccess);
    EXPECT_EQ(untilClose.body, Digits(3000));

    // A length that no signed 64-bit count holds, or that is no number, is malformed.
    for (const char* length : {"18446744073709551615", "9223372036854775808", "12abc"}) {
        HttpRoute malformed = Body(Digits(300));
        // Keeps the server from adding a correct length beside the malformed one. The values tried
        // are the largest unsigned 64-bit number, the signed maximum plus one, and a text that a
        // parser stopping at the first letter would read as 12.
        malformed.omitLength = true;
        malformed.headers = {{"Content-Length", length}};
        server_.Route("/malformed", malformed);
        Recorder answer;
        Fetch("/malformed", &answer);
        EXPECT_EQ(answer.final, DownloadStatus::kFailed) << length;
    }
}

TEST_F(DownloadTest, ChunkedBodyWithTrailer)
{
    HttpRoute route = Body(Digits(2500));
    route.chunked = true;
    server_.Route("/chunked", route);
    Recorder recorder;
    Fetch("/chunked", &recorder);
    EXPECT_EQ(recorder.final, DownloadStatus::kSuccess);
    EXPECT_EQ(recorder.body, Digits(2500));
    // The trailer lines come after the body and look like headers; they must not cause a second
    // report of the status.
    EXPECT_EQ(recorder.statusCalls, 1);
    // A chunked answer does not announce its length, so the callback is not told one.
    EXPECT_EQ(recorder.contentLength, -1);
}

TEST_F(DownloadTest, CallbackStopsTheRequest)
{
    HttpRoute route;
    // More than twelve chunks of the largest size, so the body cannot end before the callback
    // stops it.
    route.generatedSize = 200000;
    server_.Route("/big", route);
    struct Case {
        int refuseChunk;
        int cancelAfter;
        DownloadStatus expected;
        int chunks;
    } cases[] = {
        {0, -1, DownloadStatus::kRefused, 1},
        {-1, 2, DownloadStatus::kCancelled, 2},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.refuseChunk = c.refuseChunk;
        recorder.cancelAfter = c.cancelAfter;
        Fetch("/big", &recorder);
        EXPECT_EQ(recorder.final, c.expected);
        EXPECT_EQ(recorder.chunks, c.chunks);
    }
}

TEST(DownloadFailures, UnknownHostAndRefusedConnection)
{
    Recorder unknown;
    // The top-level domain .invalid is reserved and does not resolve.
    ASSERT_TRUE(DownloadURL("http://no-such-host.invalid/file", &unknown));
    ASSERT_TRUE(unknown.Finish());
    EXPECT_EQ(unknown.final, DownloadStatus::kHostNotFound);
    EXPECT_EQ(unknown.statusCode, -1);

    std::string url;
    {
        // The server lives only inside this block. Once it is gone, the address names a port where
        // nothing is expected to listen.
        TestHttpServer gone;
        url = gone.Url("/file");
    }
    Recorder refused;
    ASSERT_TRUE(DownloadURL(url.c_str(), &refused));
    ASSERT_TRUE(refused.Finish());
    EXPECT_EQ(refused.final, DownloadStatus::kCannotConnect);
    EXPECT_EQ(refused.completions, 1);
}

// A server whose certificate nobody signed answers "trusted" to whoever completes the handshake: a
// client that checks certificates never gets that far.
TEST(DownloadFailures, UntrustedCertificateIsRefused)
{
    // The random suffix keeps test runs that share the temporary folder apart.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("tarnvale-tls-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    std::string cert = (folder / "cert.pem").string();
    std::string key = (folder / "key.pem").string();
    std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                       "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" +
                       cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        // GTEST_SKIP returns from the test, so the folder has to be removed first.
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "openssl cannot make a test certificate";
    }
    std::string serve = "python3 '" TARNVALE_SOURCE_DIR "/tests/tools/tls_test_server.py' '" + cert + "' '" + key + "'";
    FILE* server = popen(serve.c_str(), "r");
    ASSERT_NE(server, nullptr);
    char port[16] = {};
    // The first line the script prints is its port. Reading it also makes the test wait until the
    // script has come that far.
    ASSERT_NE(std::fgets(port, sizeof(port), server), nullptr);

    Recorder recorder;
    // The line ends in a newline, which strcspn finds and the length cuts off.
    std::string url = "https://127.0.0.1:" + std::string(port, std::strcspn(port, "\n")) + "/";
    ASSERT_TRUE(DownloadURL(url.c_str(), &recorder));
    ASSERT_TRUE(recorder.Finish());
    EXPECT_EQ(recorder.final, DownloadStatus::kFailed);
    EXPECT_EQ(recorder.body, "");
    // Waits for the script to exit, so the certificate files are still there for as long as it
    // runs.
    pclose(server);
    std::filesystem::remove_all(folder);
}

TEST(DownloadFailures, RequestsThatCannotStart)
{
    // The first five addresses have no scheme, another scheme, no host, a port without a host, and
    // no text at all. The last three have a proper address, so only the other fields can be the
    // reason: a line break in a header value, which would add a header of its own, a range that
    // ends before it starts, and a negative start other than -1.
    struct Case {
        const char* url;
        const char* modifiedSince;
        int64_t first, last;
    } cases[] = {
        {"not a url", nullptr, -1, -1},
        {"ftp://127.0.0.1/file", nullptr, -1, -1},
        {"http://", nullptr, -1, -1},
        {"http://:80/file", nullptr, -1, -1},
        {nullptr, nullptr, -1, -1},
        {"http://127.0.0.1:1/file", "today\r\nX-Injected: 1", -1, -1},
        {"http://127.0.0.1:1/file", nullptr, 200, 100},
        {"http://127.0.0.1:1/file", nullptr, -5, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null)");
        // Clears what earlier cases left, so the record found below must come from this one.
        ErrorState::Get()->SetRecords(nullptr);
        Recorder recorder;
        recorder.modifiedSince = c.modifiedSince;
        recorder.first = c.first;
        recorder.last = c.last;
        EXPECT_FALSE(DownloadURL(c.url, &recorder));
        ASSERT_NE(ErrorState::Get()->GetRecords(), nullptr);
        EXPECT_EQ(ErrorState::Get()->GetRecords()->domain, kErrorDomainHttp);
        EXPECT_EQ(recorder.completions, 0);
    }
}

TEST(DownloadConcurrency, EveryRequestCompletesOnce)
{
    TestHttpServer server;
    HttpRoute big;
    big.generatedSize = 300000;
    server.Route("/big", big);
    HttpRoute missing;
    missing.status = 404;
    server.Route("/missing", missing);
    HttpRoute stalled;
    stalled.body = "x";
    stalled.stallBeforeResponse = true;
    server.Route("/stalled", stalled);

    // Six requests of each of the four kinds, all started before the first one is waited for.
    constexpr int kRequests = 24;
    // The client is given plain pointers, so each recorder needs an address that stays the same
    // while the vector grows.
    std::vector<std::unique_ptr<Recorder>> recorders;
    const char* paths[] = {"/big", "/missing", "/stalled", "/big"};
    for (int i = 0; i < kRequests; ++i) {
        recorders.push_back(std::make_unique<Recorder>());
        // Only the stalled requests get a short limit. The others get 20 seconds, so that a busy
        // machine does not turn them into time-outs.
        recorders.back()->timeout = i % 4 == 2 ? 300 : 20000;
        if (i % 4 == 3)
            recorders.back()->cancelAfter = 3;
        ASSERT_TRUE(DownloadURL(server.Url(paths[i % 4]).c_str(), recorders.back().get()));
    }
    // Indexed by the same remainder as the paths: the fourth kind fetches the same file as the
    // first but cancels.
    const DownloadStatus expected[] = {DownloadStatus::kSuccess, DownloadStatus::kNotFound, DownloadStatus::kTimedOut,
                                       DownloadStatus::kCancelled};
    for (int i = 0; i < kRequests; ++i) {
        // Waits in starting order, whatever order they end in: for a request already completed,
        // the first wait in Finish returns at once.
        ASSERT_TRUE(recorders[i]->Finish());
        EXPECT_EQ(recorders[i]->completions, 1);
        EXPECT_EQ(recorders[i]->final, expected[i % 4]) << i;
    }
}

} // namespace
} // namespace Tarnvale::URL
