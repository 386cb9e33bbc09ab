// The manifests: line syntax, file entries, chaining, folder entries, URLs, transport records, what
// a manifest may name, and reads over HTTP with their retries.
#include "streaming/StreamingFixture.h"

#include "support/TestHttpServer.h"
#include "system/string/String.h"
#include "system/time/Time.h"

#include <cstdlib>
#include <set>
#include <vector>

using namespace Tarnvale;
using TarnvaleTest::WriteHostFile;

namespace {

// Feeds manifest text to FileManifest, from memory, from files on the test drive and over HTTP,
// and then checks the entries, URLs, transport records and errors that come of it. The fixture
// makes C:\Game the working directory and initializes FileManifest without a manifest, so relative
// names resolve below that folder. What one parse reads stays in force for the next, so the order
// of parses within a test matters. Errors gather in a shared list, which some tests clear to tell
// a new record from an earlier one.
class Manifests : public TarnvaleTest::StreamingFixture {
protected:
    void SetUp() override
    {
        StreamingFixture::SetUp();
        ASSERT_TRUE(File::SetWorkingDirectory("C:\\Game"));
        ASSERT_TRUE(FileManifest::Initialize(nullptr));
    }

    static bool Parse(const std::string& text)
    {
        return FileManifest::ReadDirectFileFromBuffer(text.data(), uint32_t(text.size()));
    }

    // Null means either that NormalizeName rejected the path or that no entry has its key; a test
    // that expects null does not tell the two apart.
    static const FileManifestEntry* Entry(const char* path)
    {
        char key[kManifestKeyCapacity];
        return FileManifest::NormalizeName(path, key) ? FileManifest::FindEntry(key) : nullptr;
    }

    // Turns the path into a key first, because GetURL looks entries up by key. A key without an
    // entry gives an empty string.
    static std::string Url(const char* path)
    {
        char key[kManifestKeyCapacity];
        FileManifest::NormalizeName(path, key);
        return FileManifest::GetURL(key);
    }
};

} // namespace

TEST(ManifestText, LineItemsTagsAndFields)
{
    std::string text = "a=b=c\r\n\r\n\nplain line\rversionS=3\n=x\nlast";
    // The NUL is appended by itself, since a literal holding it would end there when converted to
    // std::string. The size passed to the reader covers the text behind it, yet reading has to
    // stop at the NUL.
    text += '\0';
    text += "after the NUL";
    ManifestText::Reader reader(text.data(), uint32_t(text.size()));
    std::vector<std::pair<std::string, std::string>> items;
    ManifestText::Item item;
    while (reader.Next(&item))
        items.emplace_back(item.tag != nullptr ? item.tag : "<none>", item.value);
    // "a=b=c" yields tag "a" and value "c": the middle part is dropped. Empty lines yield no item,
    // and \r\n, \n and a lone \r each end a line.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"a", "c"}, {"<none>", "plain line"}, {"versionS", "3"}, {"", "x"}, {"<none>", "last"}}));

    // The tag has to begin with the whole keyword, in any letter case, and may go on after it.
    // That is why "versionS=3" sets the version while "vers" does not match.
    EXPECT_TRUE(ManifestText::TagMatches("Versions", "version"));
    EXPECT_TRUE(ManifestText::TagMatches("BGPRELOADSLEEPX", "bgpreloadsleep"));
    EXPECT_FALSE(ManifestText::TagMatches("vers", "version"));
    EXPECT_FALSE(ManifestText::TagMatches(nullptr, "version"));

    // A run of semicolons counts as one separator, so ";;" leaves no empty field: three runs give
    // four fields.
    ManifestText::Fields fields = ManifestText::Split("x.dat;;10;;s;;2");
    EXPECT_EQ(fields.separators, 3u);
    EXPECT_EQ(fields.texts, (std::vector<std::string>{"x.dat", "10", "s", "2"}));
}

TEST_F(Manifests, FileEntriesAndSettings)
{
    ASSERT_TRUE(Parse("version=7\nbgpreloadsleepX=5\nsource=http://a/\n"
                      "x.dat;;10;;s;;2\nfoo=y.dat;10;s;0\nz.dat;10;s\nw.dat;12\nData/v.dat;20;src;1;extra\n"
                      "\n;;\nrepeat.dat;1;a;0\nREPEAT.DAT;2;b;0\n"));
    EXPECT_EQ(FileManifest::GetVersion(), 7);
    EXPECT_EQ(FileManifest::GetBackgroundPreloadSleep(), 5u);
    EXPECT_EQ(FileManifest::GetSources(), std::vector<std::string>{"http://a/"});

    struct Expected {
        const char* path;
        int64_t size;
        const char* source;
        uint32_t flags;
    };
    // Source and flags are taken only from lines with at least four fields: "z.dat;10;s" keeps its
    // size of 10 but gets an empty source and flags 0. An unknown tag such as "foo" is ignored and
    // its value read as an entry, a fifth field is dropped, and the second repeat.dat line
    // replaces the first.
    const Expected table[] = {
        {"C:\\Game\\x.dat", 10, "s", 2}, {"C:\\Game\\y.dat", 10, "s", 0}, {"C:\\Game\\z.dat", 10, "", 0},
        {"C:\\Game\\w.dat", 0, "", 0},   {"C:\\Game\\Data\\v.dat", 20, "src", 1}, {"C:\\Game\\repeat.dat", 2, "b", 0},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.path);
        const FileManifestEntry* entry = Entry(expected.path);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->size, expected.size);
        EXPECT_EQ(entry->source, expected.source);
        EXPECT_EQ(entry->flags, expected.flags);
        EXPECT_TRUE(String::EqualsI(entry->path.c_str(), expected.path));
    }
    // Lookup ignores letter case, while the name keeps the spelling of the line read last.
    EXPECT_EQ(Entry("C:\\Game\\REPEAT.dat")->name, "REPEAT.DAT");
    EXPECT_TRUE(std::filesystem::is_directory(Host("Game/w.dat"))); // "w.dat;12" names only: a folder entry
}

TEST_F(Manifests, AChainedManifestReplacesTheRestOfTheFileAndFolderEntriesAreMade)
{
    WriteHostFile(Host("Game/next.mfil"), "Data/Sub/;0\nnext.dat;5;s;0\n");
    ASSERT_TRUE(Parse("first.dat;1;s;0\nmanifest=C:\\Game\\next.mfil\nignored.dat;1;s;0\n"));
    EXPECT_NE(Entry("C:\\Game\\first.dat"), nullptr);
    EXPECT_NE(Entry("C:\\Game\\next.dat"), nullptr);
    EXPECT_EQ(Entry("C:\\Game\\ignored.dat"), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(Host("Game/Data/Sub")));
    // Names from both manifests are listed together; the folder entry Data/Sub/ is not among them.
    EXPECT_EQ(FileManifest::ListDirectory("C:\\Game\\"), (std::vector<std::string>{"first.dat", "next.dat"}));

    EXPECT_FALSE(Parse("manifest=C:\\Game\\missing.mfil\n"));
    EXPECT_EQ(LastMessage(), "FileManifest::ReadDirectFile - LoadFile failed");

    // A manifest that chains to itself ends with an error instead of running out of stack.
    WriteHostFile(Host("Game/loop.mfil"), "manifest=C:\\Game\\loop.mfil\n");
    // All messages are searched, so the text is found even if callers further up the chain add
    // their own after it.
    EXPECT_FALSE(Parse("manifest=C:\\Game\\loop.mfil\n"));
    EXPECT_NE(Messages().find("Too many chained manifests"), std::string::npos);
}

TEST_F(Manifests, EntriesThatLeaveTheManifestFolderOrHaveNoSizeOfAStreamedFileAreRefused)
{
    // Paths that climb out with "..", that are absolute, or that are relative to a root or another
    // drive are covered, as is "Data\..", which resolves to the manifest folder itself. The size
    // 4294967296 is 2^32, one more than 32 bits can hold.
    const char* refused[] = {"..\\evil.dll;10;s;0",          "C:\\Windows\\evil.dll;10;s;0", "\\evil.dll;10;s;0",
                             "Data/../../evil.dll;10;s;0",   "D:evil.dll;10;s;0",            "Data\\..;0;s;0",
                             "huge.dat;4294967296;s;0",      "negative.dat;-1;s;0",
                             "../outside/;0;s;0"};
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        // Without this, a record left by the previous line would satisfy the checks for this one.
        ErrorState::Get()->SetRecords(nullptr);
        // A refused entry is recorded as an error but does not fail the manifest.
        EXPECT_TRUE(Parse(std::string(line) + "\n"));
        const ErrorRecord* record = ErrorState::Get()->GetRecords();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->domain, kErrorDomainStreaming);
        EXPECT_NE(std::string(record->message).find("refused"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(Host("outside")));
    EXPECT_EQ(Entry("C:\\evil.dll"), nullptr);
    EXPECT_EQ(Entry("C:\\Windows\\evil.dll"), nullptr);
    EXPECT_EQ(Entry("C:\\Game\\huge.dat"), nullptr);
    ASSERT_TRUE(Parse("largest.dat;4294967295;s;0\n"));
    EXPECT_NE(Entry("C:\\Game\\largest.dat"), nullptr);
}

TEST_F(Manifests, UrlsComeFromTheSourceManifestOrARandomPrefix)
{
    WriteHostFile(Host("Game/sources.smf"), "version=1\nsource=http://s1/\nsource=http://s2/\n"
                                            "Data/own.dat;http://own/\n");
    ASSERT_TRUE(Parse("source=http://f1/\nData/own.dat;4;s;0\nData/a.dat;4;s;0\n"));
    EXPECT_EQ(Url("C:\\Game\\Data\\a.dat"), "http://f1/Data/a.dat"); // only the file manifest's prefix yet
    ASSERT_TRUE(Parse("sourcemanifest=C:\\Game\\sources.smf\n"));
    EXPECT_EQ(Url("C:\\Game\\Data\\own.dat"), "http://own/Data/own.dat");
    EXPECT_EQ(Url("C:\\Game\\unlisted.dat"), "");

    // The fixed seed lets the loop below replay the same draws, so nothing else may call rand()
    // while the URLs are collected.
    std::srand(11);
    std::vector<std::string> urls;
    for (int i = 0; i < 40; ++i)
        urls.push_back(Url("C:\\Game\\Data\\a.dat"));
    EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()),
              (std::set<std::string>{"http://s1/Data/a.dat", "http://s2/Data/a.dat"}));
    // Each call shuffles the prefix list in place: element i swaps with element rand() % (i + 1).
    std::srand(11);
    std::vector<std::string> list{"http://s1/", "http://s2/"};
    for (const std::string& url : urls) {
        // Two prefixes take one draw per URL, as element 0 could only swap with itself. An odd
        // draw leaves the order alone and an even one exchanges the two. The list carries over
        // between rounds, so one extra draw in GetURL would put the replay out of step.
        std::swap(list[1], list[size_t(std::rand()) % 2]);
        EXPECT_EQ(url, list[0] + "Data/a.dat");
    }
}

TEST_F(Manifests, TransportRecordsAreFoundByTheLastTwoOrThreeUrlParts)
{
    // The fields used here are the name, the check block size, the piece size and, from the fifth
    // on, further names. The two-field line "short;1" does not fail the manifest.
    WriteHostFile(Host("Game/transport.tmf"),
                  "version=2\nb/c.ruz;4096;65536;x;alt1;alt2\na/b/d.ruz;8192;0;x;;\nshort;1\n");
    ASSERT_TRUE(Parse("transportmanifest=C:\\Game\\transport.tmf\n"));
    const TransportRecord* record = Transport::FindRecord("http://host/a/b/c.ruz");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "b/c.ruz");
    EXPECT_EQ(record->checkBlockSize, 4096u);
    EXPECT_EQ(record->pieceSize, 65536u);
    EXPECT_EQ(record->furtherNames, (std::vector<std::string>{"alt1", "alt2"}));
    record = Transport::FindRecord("http://host/a/b/d.ruz");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "a/b/d.ruz");
    EXPECT_EQ(record->checkBlockSize, 8192u);
    EXPECT_EQ(Transport::FindRecord("http://host/x/b/e.ruz"), nullptr);
    // A name without a folder part cannot match, although "b/c.ruz" ends with it.
    EXPECT_EQ(Transport::FindRecord("c.ruz"), nullptr);
    EXPECT_EQ(Transport::FindRecord(nullptr), nullptr);
}

TEST_F(Manifests, AManifestReadOverHttpLeadsOnlyToHttpLocations)
{
    // This file exists and parses, so the failure further down comes from the HTTP rule and not
    // from a missing file.
    TarnvaleTest::WriteHostFile(Host("Game/local.mfil"), "local.dat;1;s;0\n");
    std::filesystem::create_directories(Host("server/m"));
    const std::string base = Nginx().Url("/m/");
    ASSERT_NE(Nginx().Port(), 0);
    Serve("m/chain.mfil", "manifest=" + base + "remote.mfil\n");
    Serve("m/remote.mfil", "source=file://C:\\Windows\\\nsource=http://ok/\nremote.dat;3;s;0\n"
                           "sourcemanifest=" + base + "sources.smf\n");
    Serve("m/sources.smf", "source=file://C:\\\nData/x.dat;file://C:\\secret\\\nData/y.dat;http://y/\n");
    Serve("m/local.mfil", "manifest=C:\\Game\\local.mfil\n");
    Serve("m/transport.mfil", "transportmanifest=C:\\Game\\local.mfil\n");

    EXPECT_TRUE(FileManifest::Initialize((base + "chain.mfil").c_str()));
    EXPECT_NE(Entry("C:\\Game\\remote.dat"), nullptr);
    EXPECT_EQ(FileManifest::GetSources(), std::vector<std::string>{"http://ok/"});
    EXPECT_NE(Messages().find("20:A manifest read over HTTP may name only http:// locations - file://C:\\Windows\\"),
              std::string::npos);
    ASSERT_TRUE(Parse("Data/x.dat;1;s;0\nData/y.dat;1;s;0\n"));
    EXPECT_EQ(Url("C:\\Game\\Data\\y.dat"), "http://y/Data/y.dat");
    EXPECT_EQ(Url("C:\\Game\\Data\\x.dat"), "http://ok/Data/x.dat"); // its file:// prefix was refused

    // Unlike a refused source, a local path in a manifest= or transportmanifest= line fails the
    // whole read.
    EXPECT_FALSE(FileManifest::Initialize((base + "local.mfil").c_str()));
    EXPECT_EQ(Entry("C:\\Game\\local.dat"), nullptr);
    EXPECT_FALSE(FileManifest::Initialize((base + "transport.mfil").c_str()));
    EXPECT_EQ(LastMessage(), "FileManifest::ReadDirectFileFromBuffer - Transport::Initialize failed");
}

TEST_F(Manifests, AFailedHttpReadIsTriedFiveTimesWithDoublingTimeOuts)
{
    Tarnvale::Testing::TestHttpServer server;
    Tarnvale::Testing::HttpRoute stall;
    stall.stallBeforeResponse = true;
    server.Route("/stall.mfil", stall);

    const std::string missing = server.Url("/missing.mfil");
    EXPECT_FALSE(FileManifest::Initialize(missing.c_str()));
    EXPECT_EQ(server.Requests().size(), 5u);
    const ErrorRecord* record = ErrorState::Get()->GetRecords();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->message), "FileManifest::ReadIndirectFile - DownloadURL failed - " + missing);
    EXPECT_EQ(record->code, 3);
    EXPECT_EQ(record->domain, kErrorDomainStreaming);

    ErrorState::Get()->SetRecords(nullptr);
    EXPECT_FALSE(SourceManifest::Initialize(server.Url("/missing.smf").c_str()));
    EXPECT_EQ(LastMessage(), "Failed to load source manifest.");

    // The time-outs are measured on this clock, so the test need not wait them out in real time.
    Time::SetTickSource(TarnvaleTest::FastClock);
    uint64_t start = TarnvaleTest::FastClock();
    EXPECT_FALSE(FileManifest::Initialize(server.Url("/stall.mfil").c_str()));
    // Cutting the difference to 32 bits keeps it right when the tick counter wraps: from
    // 4294967000 to 1000 is 1296 ticks.
    uint64_t elapsed = uint32_t(TarnvaleTest::FastClock() - start);
    // The tick source is shared by the whole process, so it is put back before the checks.
    Time::SetTickSource(nullptr);
    EXPECT_EQ(ErrorState::Get()->GetRecords()->code, 2);
    // 3 + 6 + 12 + 24 + 48 seconds: without the doubling the five attempts would take 15.
    EXPECT_GE(elapsed, 93000u);
    EXPECT_LT(elapsed, 400000u);
}
