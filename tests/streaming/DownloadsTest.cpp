// Range downloads of streamed files from local files and HTTP servers that misbehave: ranges ignored,
// files missing, bodies dropped, answers that never come.
#include "streaming/StreamingFixture.h"

#include "support/TestHttpServer.h"
#include "system/streaming/Downloads.h"
#include "system/time/Time.h"


using namespace Tarnvale;
using Tarnvale::Testing::HttpRoute;
using Tarnvale::Testing::TestHttpServer;
using TarnvaleTest::PatternData;

namespace {

class Downloads : public TarnvaleTest::StreamingFixture {
protected:
    void TearDown() override
    {
        Time::SetTickSource(nullptr);
        StreamingFixture::TearDown();
    }

    static std::string Fetch(const std::string& url, int64_t offset, uint32_t length)
    {
        std::string data(length, '\0');
        if (!Transport::Download(url.c_str(), data.data(), 1 << 20, offset, length))
            return "<failed>";
        return data;
    }

    static const ErrorRecord* Newest() { return ErrorState::Get()->GetRecords(); }
};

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
    EXPECT_EQ(server.Requests().back().Header("range"), "bytes=40000-59999");
    // The whole file comes back: exactly the range is kept and the rest is not read.
    EXPECT_EQ(Fetch(server.Url("/ignores.bin"), 0, 5000), Pattern(0, 5000));
    EXPECT_EQ(Fetch(server.Url("/ignores.bin"), 70000, 3000), Pattern(70000, 3000));
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(Downloads, FailuresAreTriedFiveTimesAndRecordedWithTheUrl)
{
    TestHttpServer server;
    HttpRoute dropped;
    dropped.generatedSize = 100000;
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
    EXPECT_EQ(server.Requests().size(), 10u);
    EXPECT_EQ(Newest()->domain, kErrorDomainHttp);
    EXPECT_EQ(std::string(Newest()->message).find("DownloadURL failed"), 0u);
}

TEST_F(Downloads, EachTimedOutAttemptDoublesTheTimeOut)
{
    TestHttpServer server;
    HttpRoute stall;
    stall.stallBeforeResponse = true;
    server.Route("/stall.bin", stall);
    Time::SetTickSource(TarnvaleTest::FastClock);
    uint32_t start = TarnvaleTest::FastClock();
    EXPECT_EQ(Fetch(server.Url("/stall.bin"), 0, 100), "<failed>");
    uint32_t elapsed = TarnvaleTest::FastClock() - start;
    EXPECT_EQ(server.Requests().size(), 5u);
    ASSERT_NE(Newest(), nullptr);
    EXPECT_EQ(std::string(Newest()->message), "DownloadURL failed - Timed out - " + server.Url("/stall.bin"));
    EXPECT_EQ(Newest()->code, 2);
    // 10 + 20 + 40 + 80 + 160 seconds; the fifth attempt waited 160.
    EXPECT_GE(elapsed, 310000u);
    EXPECT_LT(elapsed, 1000000u);
}

TEST_F(Downloads, AFileInTheTransportLayoutIsNotTakenForPlainData)
{
    TestHttpServer server;
    HttpRoute file;
    file.generatedSize = 1000;
    server.Route("/data/a.ruz", file);
    ASSERT_TRUE(File::SetWorkingDirectory("C:\\Game"));
    ASSERT_TRUE(FileManifest::Initialize(nullptr));
    const std::string layout = "data/a.ruz;4096;0;x\n";
    ASSERT_TRUE(Transport::ReadDirectFileFromBuffer(layout.data(), uint32_t(layout.size())));
    EXPECT_EQ(Fetch(server.Url("/data/a.ruz"), 0, 100), "<failed>");
    EXPECT_TRUE(server.Requests().empty());
}
