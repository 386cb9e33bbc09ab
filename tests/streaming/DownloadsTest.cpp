// Range downloads of streamed files from local files and HTTP servers that misbehave: ranges ignored,
// files missing, bodies dropped, answers that never come.
#include "streaming/StreamingFixture.h"

#include "support/TestHttpServer.h"
#include "system/streaming/Downloads.h"
#include "system/streaming/Md5Digest.h"
#include "system/time/Time.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>


using namespace Tarnvale;
using Tarnvale::Testing::HttpRoute;
using Tarnvale::Testing::TestHttpServer;
using TarnvaleTest::PatternData;

namespace {

// Ranges are downloaded through Transport::Download from local files, a scripted HTTP server and
// nginx, and the bytes, the requests the servers saw and the newest error record are compared with
// what is expected. The plain tests go through Fetch, for sources without a block record. The
// derived fixture publishes files cut into check blocks with their MD5 and registers a record for
// each, so that a data range has to be translated into a range of the longer server file.
class Downloads : public TarnvaleTest::StreamingFixture {
protected:
    // One test installs a fast clock for the whole process; it is taken out before the base class
    // tears down, so nothing after that test runs on it.
    void TearDown() override
    {
        Time::SetTickSource(nullptr);
        StreamingFixture::TearDown();
    }

    // The file size passed is 1 MiB whatever the source really holds, so a range beyond the
    // source's end is found out only by the download itself. The buffer has its full length
    // beforehand because the download writes straight into it.
    static std::string Fetch(const std::string& url, int64_t offset, uint32_t length)
    {
        std::string data(length, '\0');
        if (!Transport::Download(url.c_str(), data.data(), 1 << 20, offset, length))
            return "<failed>";
        return data;
    }

    // The head of the record list; it is null while nothing was recorded, so tests assert it
    // before reading fields.
    static const ErrorRecord* Newest() { return ErrorState::Get()->GetRecords(); }
};

// Each byte depends on its absolute offset in the generated file, so a body that starts at the
// wrong place does not compare equal.
std::string Pattern(uint64_t offset, size_t length)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i)
        data[i] = char(TestHttpServer::PatternByte(offset + i));
    return data;
}

} // namespace

TEST_F(Downloads, LocalSourcesAndOtherSchemes)
{
    Serve("a.bin", "0123456789");
    EXPECT_EQ(Fetch("file://C:\\server\\a.bin", 2, 5), "23456");
    EXPECT_EQ(Fetch("FILE://C:\\server\\a.bin", 0, 10), "0123456789");
    EXPECT_EQ(Fetch("file://C:\\server\\a.bin", 8, 5), "<failed>"); // the file ends first
    EXPECT_EQ(Fetch("file://C:\\server\\none.bin", 0, 1), "<failed>");
    // A scheme that is not supported still leaves a record, in the HTTP domain and with the whole
    // URL in its message.
    EXPECT_EQ(Fetch("ftp://host/a.bin", 0, 1), "<failed>");
    ASSERT_NE(Newest(), nullptr);
    EXPECT_STREQ(Newest()->message, "Unknown error - ftp://host/a.bin");
    EXPECT_EQ(Newest()->domain, kErrorDomainHttp);
}

TEST_F(Downloads, RangesFromServersThatHonourOrIgnoreThem)
{
    TestHttpServer server;
    HttpRoute honours;
    honours.generatedSize = 100000;
    server.Route("/honours.bin", honours);
    HttpRoute ignores = honours;
    ignores.ranges = false;
    server.Route("/ignores.bin", ignores);
    EXPECT_EQ(Fetch(server.Url("/honours.bin"), 40000, 20000), Pattern(40000, 20000));
    // The end of an HTTP range is inclusive: 40000 + 20000 - 1 = 59999.
    EXPECT_EQ(server.Requests().back().Header("range"), "bytes=40000-59999");
    // The whole file comes back: exactly the range is kept and the rest is not read.
    EXPECT_EQ(Fetch(server.Url("/ignores.bin"), 0, 5000), Pattern(0, 5000));
    // Here the first 70000 bytes of the body have to be passed over before the wanted 3000 begin.
    EXPECT_EQ(Fetch(server.Url("/ignores.bin"), 70000, 3000), Pattern(70000, 3000));
    // One request for each fetch: a server that ignores the range counts as a success and is not
    // tried again.
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(Downloads, RequestsInTurnToOneServerGoOverOneConnection)
{
    ASSERT_NE(Nginx().Port(), 0);
    const std::string data = PatternData(300000, 9);
    Serve("reused.bin", data);
    // Ranges one after another, a missing file between them, and ranges from two threads at once.
    const std::string url = Nginx().Url("/reused.bin");
    for (int64_t offset : {0, 100000, 250000})
        EXPECT_TRUE(Fetch(url, offset, 40000) == data.substr(size_t(offset), 40000)) << offset;
    EXPECT_EQ(Fetch(Nginx().Url("/missing.bin"), 0, 10), "<failed>");
    EXPECT_TRUE(Fetch(url, 5, 10) == data.substr(5, 10));
    std::vector<std::thread> readers;
    // Both threads add to this count, hence the atomic; the comparisons are reported after the
    // join.
    std::atomic<int> bad{0};
    for (int t = 0; t < 2; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // Thread 0 reads at 0, 50000, 100000 and 150000, thread 1 at 1000 more, so each makes four
        // requests.
        readers.emplace_back([&, t] {
            for (int64_t offset = t * 1000; offset < 200000; offset += 50000)
                bad += Fetch(url, offset, 30000) == data.substr(size_t(offset), 30000) ? 0 : 1;
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);

    std::vector<TarnvaleTest::NginxRequest> requests = Nginx().Requests();
    // The log line may be written after the client has its answer, so the log is read again for up
    // to 200 x 10 ms.
    for (int wait = 0; requests.size() < 17 && wait < 200; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        requests = Nginx().Requests();
    }
    // 3 ranges, the missing file's 5 attempts (an answer that is not read ends its connection), 1
    // range, then 2 x 4 from the threads.
    ASSERT_EQ(requests.size(), 17u);
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_EQ(requests[2].connection, requests[0].connection);
    std::set<long long> connections;
    // Requests 0 to 2 are the first ranges and 3 to 7 the missing file, so 8 is the single range
    // and 9 to 16 are the threads'. Two threads at once need at most two connections, one of which
    // may be the one request 8 used.
    for (size_t i = 8; i < requests.size(); ++i)
        connections.insert(requests[i].connection);
    EXPECT_LE(connections.size(), 2u);
}

TEST_F(Downloads, FailuresAreTriedFiveTimesAndRecordedWithTheUrl)
{
    TestHttpServer server;
    HttpRoute dropped;
    dropped.generatedSize = 100000;
    // The connection ends after 100 bytes, so the 1000 bytes asked for below never arrive in full.
    dropped.dropAfter = 100;
    server.Route("/dropped.bin", dropped);

    const std::string missing = server.Url("/missing.bin");
    EXPECT_EQ(Fetch(missing, 0, 100), "<failed>");
    EXPECT_EQ(server.Requests().size(), 5u);
    ASSERT_NE(Newest(), nullptr);
    EXPECT_EQ(std::string(Newest()->message), "DownloadURL failed - File not found - " + missing);
    EXPECT_EQ(Newest()->code, 3);
    EXPECT_EQ(Newest()->domain, kErrorDomainHttp);

    EXPECT_EQ(Fetch(server.Url("/dropped.bin"), 0, 1000), "<failed>");
    // The server's count runs on: five attempts for the missing file and five for the dropped one.
    EXPECT_EQ(server.Requests().size(), 10u);
    EXPECT_EQ(Newest()->domain, kErrorDomainHttp);
    EXPECT_EQ(std::string(Newest()->message).find("DownloadURL failed"), 0u);
}

// A manifest's answer is kept up to a limit far above any manifest: one without end is refused
// instead of growing the program until it fails.
TEST_F(Downloads, AManifestAnswerBeyondTheLimitIsRefused)
{
    TestHttpServer server;
    HttpRoute endless;
    // 1 TiB, far more than could be kept in memory.
    endless.generatedSize = uint64_t(1) << 40;
    server.Route("/endless.mfil", endless);
    HttpRoute exact;
    // A body of exactly the limit must still be accepted; only more than that is refused.
    exact.generatedSize = System_Streaming::HttpCallback::kMaxBodySize;
    server.Route("/exact.mfil", exact);
    std::string body;
    URL::DownloadStatus status = URL::DownloadStatus::kSuccess;
    EXPECT_TRUE(System_Streaming::FetchText(server.Url("/exact.mfil").c_str(), &body, &status));
    EXPECT_EQ(body.size(), System_Streaming::HttpCallback::kMaxBodySize);
    // Emptied so that the last check speaks of the refused answer alone: no part of it may be
    // handed out.
    body.clear();
    EXPECT_FALSE(System_Streaming::FetchText(server.Url("/endless.mfil").c_str(), &body, &status));
    EXPECT_EQ(status, URL::DownloadStatus::kRefused);
    EXPECT_TRUE(body.empty());
}

TEST_F(Downloads, EachTimedOutAttemptDoublesTheTimeOut)
{
    TestHttpServer server;
    HttpRoute stall;
    stall.stallBeforeResponse = true;
    server.Route("/stall.bin", stall);
    // The time outs are measured on this clock, so minutes of waiting pass in far less real time.
    // The elapsed time below is read from the same clock.
    Time::SetTickSource(TarnvaleTest::FastClock);
    uint32_t start = TarnvaleTest::FastClock();
    EXPECT_EQ(Fetch(server.Url("/stall.bin"), 0, 100), "<failed>");
    // Unsigned subtraction stays right even when the tick count wraps between the two readings.
    uint32_t elapsed = TarnvaleTest::FastClock() - start;
    EXPECT_EQ(server.Requests().size(), 5u);
    ASSERT_NE(Newest(), nullptr);
    EXPECT_EQ(std::string(Newest()->message), "DownloadURL failed - Timed out - " + server.Url("/stall.bin"));
    EXPECT_EQ(Newest()->code, 2);
    // 10 + 20 + 40 + 80 + 160 seconds; the fifth attempt waited 160.
    EXPECT_GE(elapsed, 310000u);
    EXPECT_LT(elapsed, 1000000u);
}

// The server form of `data` in check blocks of `block` bytes, each followed by its MD5 in hex; with a
// piece size, the piece files "name.0", "name.1", ...
class TransportDownloads : public Downloads {
protected:
    // Builds the server's layout and registers it. With blocks of 4096 bytes, each full block
    // takes 4096 + 32 = 4128 bytes on the server; a short last block is followed by its digest in
    // the same way.
    void Publish(const std::string& name, const std::string& data, uint32_t block, uint32_t piece)
    {
        std::string layout;
        for (size_t at = 0; at < data.size(); at += block) {
            std::string part = data.substr(at, block);
            Md5Digest digest = Md5Digest::Of(part.data(), part.size());
            // 32 hex digits and the terminating zero, which is not copied into the layout.
            char hex[33];
            digest.ToHex(hex);
            layout += part + hex;
        }
        if (piece == 0) {
            Serve(name, layout);
        } else {
            // A server piece is the data piece plus one digest for each block in it: 8192 + 2 x 32
            // = 8256. The data piece must be a multiple of the block, or the cuts would fall
            // inside blocks.
            size_t serverPiece = piece + piece / block * 32;
            for (size_t at = 0, n = 0; at < layout.size(); at += serverPiece, ++n)
                Serve(name + "." + std::to_string(n), layout.substr(at, serverPiece));
        }
        Records(name + ";" + std::to_string(block) + ";" + std::to_string(piece) + ";x\n");
    }

    // The working directory and the manifest are set up before the lines are read. A test that
    // publishes two files calls this twice, and the records of the first call must still hold
    // after the second.
    void Records(const std::string& lines)
    {
        ASSERT_TRUE(File::SetWorkingDirectory("C:\\Game"));
        ASSERT_TRUE(FileManifest::Initialize(nullptr));
        ASSERT_TRUE(Transport::ReadDirectFileFromBuffer(lines.data(), uint32_t(lines.size())));
    }

    // Unlike Fetch, this passes the real data size, without digests: the length of the last block,
    // and so the end of its range, follows from it.
    std::string Get(const std::string& name, int64_t fileSize, int64_t offset, uint32_t length)
    {
        std::string data(length, '\0');
        if (!Transport::Download(Nginx().Url("/" + name).c_str(), data.data(), fileSize, offset, length))
            return "<failed>";
        return data;
    }

    // The requests nginx logged, "path range", once at least `count` arrived (nginx writes its log
    // line after the answer, so the last one may lag behind a little).
    std::vector<std::string> Ranges(size_t count = 0)
    {
        std::vector<TarnvaleTest::NginxRequest> requests = Nginx().Requests();
        // With a count of 0 the log is read once, without waiting.
        for (int wait = 0; requests.size() < count && wait < 200; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            requests = Nginx().Requests();
        }
        std::vector<std::string> ranges;
        for (const TarnvaleTest::NginxRequest& request : requests)
            ranges.push_back(request.path + " " + request.range);
        return ranges;
    }
};

TEST_F(TransportDownloads, WholeCheckBlocksAreAskedForAndVerified)
{
    ASSERT_NE(Nginx().Port(), 0);
    const std::string even = PatternData(20000, 3);
    // 5 x 4096 - 1 bytes, so the last block is one byte short of full.
    const std::string odd = PatternData(20479, 4);
    Publish("t/even.bin", even, 4096, 0);
    Publish("t/odd.bin", odd, 4096, 0);
    struct Case {
        const char* name;
        const std::string* data;
        int64_t offset;
        uint32_t length;
        const char* range;
    };
    // Offset 16384 is the start of block 4, at 4 x 4128 = 16512 on the server. Its 3616 data bytes
    // and 32 digest bytes end at 16512 + 3648 - 1 = 20159. Bytes 4000 to 4199 touch blocks 0 and
    // 1, so both are fetched whole: 0 to 2 x 4128 - 1 = 8255.
    const Case cases[] = {
        {"t/even.bin", &even, 16384, 3616, "/t/even.bin bytes=16512-20159"}, // the last, short block
        {"t/odd.bin", &odd, 16384, 4095, "/t/odd.bin bytes=16512-20638"},    // the server file's last byte
        {"t/even.bin", &even, 5000, 3000, "/t/even.bin bytes=4128-8255"},    // inside one block
        {"t/even.bin", &even, 4000, 200, "/t/even.bin bytes=0-8255"},        // across two blocks
    };
    size_t asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        EXPECT_TRUE(Get(c.name, int64_t(c.data->size()), c.offset, c.length) == c.data->substr(size_t(c.offset), c.length));
        std::vector<std::string> ranges = Ranges(++asked);
        ASSERT_EQ(ranges.size(), asked);
        EXPECT_EQ(ranges.back(), c.range);
    }
}

TEST_F(TransportDownloads, ARangeAcrossTwoPiecesIsFetchedFromBoth)
{
    ASSERT_NE(Nginx().Port(), 0);
    const std::string data = PatternData(40000, 5);
    // 40000 bytes make five pieces, ".0" to ".4"; the last holds 40000 - 4 x 8192 = 7232 data
    // bytes.
    Publish("t/split.bin", data, 4096, 8192);
    EXPECT_TRUE(Get("t/split.bin", 40000, 6000, 4000) == data.substr(6000, 4000));
    // Data bytes 6000 to 9999 lie in the second block of piece 0 and the first block of piece 1.
    // Offsets start again at 0 in each piece file.
    EXPECT_EQ(Ranges(2), (std::vector<std::string>{"/t/split.bin.0 bytes=4128-8255", "/t/split.bin.1 bytes=0-4127"}));
    EXPECT_TRUE(Get("t/split.bin", 40000, 33000, 7000) == data.substr(33000, 7000)); // the last piece, short
    // The last piece has two blocks, so its server file is 7232 + 2 x 32 = 7296 bytes long.
    EXPECT_EQ(Ranges(3).back(), "/t/split.bin.4 bytes=0-7295");
    // Three pieces cannot be split: the download fails without a request.
    EXPECT_EQ(Get("t/split.bin", 40000, 1000, 20000), "<failed>");
    // Asking for a fourth request waits the full time, so a late log line would still be noticed.
    EXPECT_EQ(Ranges(4).size(), 3u);
}

TEST_F(TransportDownloads, ABlockWhoseMd5DiffersIsTriedFiveTimesThenFails)
{
    ASSERT_NE(Nginx().Port(), 0);
    const std::string data = PatternData(10000, 6);
    Publish("t/bad.bin", data, 4096, 0);
    std::string layout = TarnvaleTest::ReadHostFile(Host("server/t/bad.bin"));
    layout[4096 + 32 + 10] ^= 1; // a byte of the second block
    // The digest in the layout is unchanged, so only the data of the second block no longer
    // matches it.
    Serve("t/bad.bin", layout);
    // Only the blocks a range touches are verified, so the damage in the second block does not
    // disturb the first.
    EXPECT_TRUE(Get("t/bad.bin", 10000, 0, 100) == data.substr(0, 100));
    EXPECT_EQ(Get("t/bad.bin", 10000, 5000, 100), "<failed>");
    // One request for the good block and five for the bad one.
    EXPECT_EQ(Ranges(6).size(), 6u);
    ASSERT_NE(Newest(), nullptr);
    EXPECT_EQ(std::string(Newest()->message), "MD5 check failed - " + Nginx().Url("/t/bad.bin"));
}

TEST_F(TransportDownloads, RecordsThatCannotBeReadAreRefusedWithoutARequest)
{
    ASSERT_NE(Nginx().Port(), 0);
    Serve("t/zero.bin", PatternData(1000));
    Serve("t/cut.bin", PatternData(1000));
    // A block size of 0, and a piece of 5000 that is no multiple of its 4096 block. The lines
    // themselves are taken in; the downloads that need them fail.
    Records("t/zero.bin;0;0;x\nt/cut.bin;4096;5000;x\n");
    // The file is on the server, but a bad record must not fall back to a plain, unverified
    // download.
    EXPECT_EQ(Get("t/zero.bin", 1000, 0, 100), "<failed>");
    EXPECT_EQ(Get("t/cut.bin", 1000, 0, 100), "<failed>");
    EXPECT_TRUE(Ranges().empty());
}
