// Tests of the text and file fetchers against Debian's nginx serving a folder of the test, and of a
// request that outlives its caller's wait against a listener of the test that never answers.
#include "app/replacement/Fetchers.h"

#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "support/TestHttpServer.h"

#include "app/SilentListener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarnvale::URL::DownloadStatus;

namespace {

class FetchersTest : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        if (!TarnvaleTest::NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
        fs::create_directories(Host("site"));
        server_ = std::make_unique<TarnvaleTest::NginxServer>(Host("site"));
        ASSERT_NE(server_->Port(), 0) << "nginx did not start";
    }
    void TearDown() override
    {
        server_.reset();
        DriveFixture::TearDown();
    }
    std::shared_ptr<Glint::FileFetcher> FetchFile(const std::string& path, const std::string& target)
    {
        auto fetcher = std::make_shared<Glint::FileFetcher>(server_->Url(path), target, 300000, uint64_t(1) << 30);
        EXPECT_TRUE(Glint::StartFetch(fetcher));
        EXPECT_TRUE(fetcher->Wait(10000));
        return fetcher;
    }

    std::unique_ptr<TarnvaleTest::NginxServer> server_;
};

TEST_F(FetchersTest, TextsAreTheBodiesOfSuccessfulAnswersOnly)
{
    TarnvaleTest::WriteHostFile(Host("site/key.txt"), "0123456789abcdef");
    EXPECT_EQ(Glint::FetchText(server_->Url("/key.txt"), 5000, 16), "0123456789abcdef");
    EXPECT_EQ(Glint::FetchText(server_->Url("/missing.txt"), 5000, 16), "");

    auto fetcher = std::make_shared<Glint::TextFetcher>(server_->Url("/missing.txt"), 5000, 16);
    ASSERT_TRUE(Glint::StartFetch(fetcher));
    ASSERT_TRUE(fetcher->Wait(10000));
    EXPECT_EQ(fetcher->GetHttpStatus(), 404);
    EXPECT_EQ(fetcher->GetFinalStatus(), DownloadStatus::kNotFound);
    EXPECT_EQ(fetcher->GetText(), "");
    EXPECT_EQ(fetcher->GetFetchTimeout(), 5000);
}

TEST_F(FetchersTest, AFileIsWrittenByteForByteAndOnlyWhenABodyArrives)
{
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) ^ (i >> 11));
    TarnvaleTest::WriteHostFile(Host("site/big.bin"), big);
    TarnvaleTest::WriteHostFile(Host("site/empty.bin"), "");

    auto fetched = FetchFile("/big.bin", "C:\\big.bin");
    EXPECT_EQ(fetched->GetFinalStatus(), DownloadStatus::kSuccess);
    EXPECT_EQ(fetched->GetContentLength(), static_cast<int64_t>(big.size()));
    EXPECT_TRUE(TarnvaleTest::ReadHostFile(Host("big.bin")) == big);

    EXPECT_EQ(FetchFile("/missing.bin", "C:\\missing.bin")->GetFinalStatus(), DownloadStatus::kNotFound);
    EXPECT_FALSE(fs::exists(Host("missing.bin")));
    EXPECT_EQ(FetchFile("/empty.bin", "C:\\empty.bin")->GetFinalStatus(), DownloadStatus::kSuccess);
    EXPECT_FALSE(fs::exists(Host("empty.bin")));
    // Without a path the first chunk stops the request.
    EXPECT_EQ(FetchFile("/big.bin", "")->GetFinalStatus(), DownloadStatus::kRefused);
}

// A 204 answer never carries a body from a real server; the test's own server sends one anyway.
TEST(FetchersNoContent, A204AnswerGivesAnEmptyText)
{
    Tarnvale::Testing::TestHttpServer server;
    Tarnvale::Testing::HttpRoute route;
    route.status = 204;
    route.body = "not for the caller";
    server.Route("/key", route);
    auto fetcher = std::make_shared<Glint::TextFetcher>(server.Url("/key"), 5000, 4096);
    ASSERT_TRUE(Glint::StartFetch(fetcher));
    ASSERT_TRUE(fetcher->Wait(10000));
    EXPECT_EQ(fetcher->GetHttpStatus(), 204);
    EXPECT_EQ(fetcher->GetText(), "");
}

// A text longer than the caller expects stops its request: one byte over the limit, and a body far
// larger than any text (64 MiB stands for one without end, which would grow the program until it
// fails; Wine's transport reads what is left of a closed answer, so the body has an end).
TEST(TextFetcherLimit, ATextLongerThanExpectedIsRefused)
{
    Tarnvale::Testing::TestHttpServer server;
    Tarnvale::Testing::HttpRoute exact;
    exact.body = std::string(4096, 'k');
    server.Route("/exact", exact);
    Tarnvale::Testing::HttpRoute over = exact;
    over.body += 'k';
    server.Route("/over", over);
    Tarnvale::Testing::HttpRoute endless;
    endless.generatedSize = uint64_t(64) << 20;
    server.Route("/endless", endless);
    EXPECT_EQ(Glint::FetchText(server.Url("/exact"), 10000, 4096), exact.body);
    for (const char* path : {"/over", "/endless"}) {
        SCOPED_TRACE(path);
        auto fetcher = std::make_shared<Glint::TextFetcher>(server.Url(path), 10000, 4096);
        ASSERT_TRUE(Glint::StartFetch(fetcher));
        ASSERT_TRUE(fetcher->Wait(10000)) << "the request ends at the limit";
        EXPECT_EQ(fetcher->GetFinalStatus(), DownloadStatus::kRefused);
        EXPECT_LE(fetcher->GetText().size(), 4096u);
        EXPECT_EQ(Glint::FetchText(server.Url(path), 10000, 4096), "");
    }
}

// A file longer than the caller allows stops its request: by the length the server states (one byte
// over), and part way through a body of no stated length (64 MiB stands for one without end).
class FileFetcherLimit : public TarnvaleTest::DriveFixture {};

TEST_F(FileFetcherLimit, AFileLongerThanAllowedIsRefused)
{
    Tarnvale::Testing::TestHttpServer server;
    constexpr uint64_t kLimit = 1 << 20;
    Tarnvale::Testing::HttpRoute exact;
    exact.generatedSize = kLimit;
    server.Route("/exact", exact);
    Tarnvale::Testing::HttpRoute over = exact;
    over.generatedSize = kLimit + 1;
    server.Route("/over", over);
    Tarnvale::Testing::HttpRoute endless;
    endless.generatedSize = uint64_t(64) << 20;
    endless.omitLength = true;
    server.Route("/endless", endless);
    for (const auto& [path, status] : {std::pair<const char*, DownloadStatus>{"/exact", DownloadStatus::kSuccess},
                                       {"/over", DownloadStatus::kRefused},
                                       {"/endless", DownloadStatus::kRefused}}) {
        SCOPED_TRACE(path);
        auto fetcher = std::make_shared<Glint::FileFetcher>(server.Url(path), "C:\\file.bin", 10000, kLimit);
        ASSERT_TRUE(Glint::StartFetch(fetcher));
        ASSERT_TRUE(fetcher->Wait(10000));
        EXPECT_EQ(fetcher->GetFinalStatus(), status);
        EXPECT_LE(fs::exists(Host("file.bin")) ? fs::file_size(Host("file.bin")) : 0, kLimit);
        fs::remove(Host("file.bin"));
    }
}

TEST(FetcherConcurrency, ARequestKeepsItsFetcherAfterTheCallerStoppedWaiting)
{
    AppTest::SilentListener listener;
    auto fetcher = std::make_shared<Glint::TextFetcher>(listener.Url(), 100, 4096);
    std::weak_ptr<Glint::TextFetcher> watched = fetcher;
    ASSERT_TRUE(Glint::StartFetch(fetcher));
    EXPECT_FALSE(fetcher->Wait(100));
    fetcher.reset();
    EXPECT_FALSE(watched.expired()) << "the running request holds the fetcher";
    // The listener goes: the connection is refused, the request completes and lets the fetcher go.
    listener.Close();
    for (int wait = 0; !watched.expired() && wait < 1000; ++wait)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watched.expired());
}

TEST(FetcherConcurrency, ARequestThatCannotStartIsNotWaitedFor)
{
    auto fetcher = std::make_shared<Glint::TextFetcher>("not a url", 5000, 4096);
    std::weak_ptr<Glint::TextFetcher> watched = fetcher;
    EXPECT_FALSE(Glint::StartFetch(fetcher));
    fetcher.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(Glint::FetchText("not a url", 5000, 4096), "");
}

} // namespace
