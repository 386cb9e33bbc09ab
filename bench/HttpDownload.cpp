// Throughput of the HTTP download client: a 256 MiB body from the loopback test server, beside the
// curl command-line tool fetching the same URL from the same server in the same run.
#include "system/http/DownloadCallback.h"

#include "../tests/support/TestHttpServer.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using Tarnvale::URL::DownloadCallback;
using Tarnvale::URL::DownloadStatus;

// Downloads the same generated body with DownloadURL and with curl, and reports bytes per second
// for both. DownloadURL hands its data to a Counter, and the benchmark thread blocks in Wait()
// until OnComplete delivers the final status.
constexpr uint64_t kSize = 256ull << 20;

Tarnvale::Testing::TestHttpServer& Server()
{
    static Tarnvale::Testing::TestHttpServer server;
    // The initializer of this second static adds the route once, before the first caller gets the
    // server.
    static bool routed = [] {
        Tarnvale::Testing::HttpRoute route;
        route.generatedSize = kSize;
        server.Route("/file", route);
        return true;
    }();
    (void)routed;
    return server;
}

class Counter : public DownloadCallback {
public:
    bool OnData(const char*, int32_t size) override
    {
        // Counted without the lock: the benchmark reads the total after Wait() returns, so the
        // calls must come one at a time and before OnComplete.
        received += static_cast<uint64_t>(size);
        return true;
    }
    void OnComplete(DownloadStatus status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        final_ = status;
        done_ = true;
        // Notifying under the lock keeps Wait() from returning, and its caller from destroying
        // this Counter, while wake_ is still in use.
        wake_.notify_all();
    }
    DownloadStatus Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a completion that came before the wait began, as well as spurious
        // wakeups.
        wake_.wait(lock, [this] { return done_; });
        return final_;
    }
    uint64_t received = 0;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    DownloadStatus final_ = DownloadStatus::kFailed;
};

void BM_DownloadURL(benchmark::State& state)
{
    std::string url = Server().Url("/file");
    for (auto _ : state) {
        Counter counter;
        if (!Tarnvale::URL::DownloadURL(url.c_str(), &counter)) {
            state.SkipWithError("DownloadURL did not start");
            return;
        }
        if (counter.Wait() != DownloadStatus::kSuccess || counter.received != kSize) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DownloadURL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlCommand(benchmark::State& state)
{
    std::string command = "curl -s -f -o /dev/null '" + Server().Url("/file") + "'";
    for (auto _ : state) {
        // With -f curl exits non-zero on an HTTP error too, so an error page is not timed as a
        // download.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed (is the curl tool installed?)");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
