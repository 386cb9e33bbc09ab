// The core log with an injected clock: header blocks, idle closing and reopening, slot reuse, name
// expansion, whole lines from concurrent writers, and silence after shutdown.
#include "support/TempFolder.h"
#include "system/log/Log.h"
#include "system/time/System.h"
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Tarnvale::Time;
using TarnvaleTest::ReadHostFile;
namespace Log = Tarnvale::Log;

namespace {

// Wall time in nanoseconds, which the log gets through FakeNow for its stamps, header dates and
// file names. Atomic, because threads other than the one that moves the time may read it.
std::atomic<int64_t> g_now{0};
// Milliseconds for the idle limits, kept apart from g_now so that a file can grow idle while its
// line stamps stay at 14:15:16.1234.
std::atomic<uint64_t> g_ticks{1000};

int64_t FakeNow() { return g_now.load(); }
uint64_t FakeTicks() { return g_ticks.load(); }

// 2009-03-05 14:15:16.1234 UTC
int64_t MarchFifth()
{
    // The fraction is in nanoseconds: 123400000 is printed with four digits as .1234.
    Time::Calendar calendar{2009, 3, 5, 14, 15, 16, 123400000, 0, 0};
    return Time::FromCalendar(calendar);
}

std::string ComputerName()
{
    char name[256];
    Tarnvale::System::GetComputerName(name);
    return name;
}

// The header expected when a file is the first in its slot. Its time is fixed text, so it matches
// only if that first line was logged before g_now moved on.
std::string StartBlock()
{
    return "\n#-----------------------------------------------------------\n"
           "# System started at 2009-03-05 14:15:16.1234\n# system: " + ComputerName() +
           "\n#-----------------------------------------------------------\n";
}

// The header of a file created later in the process: a date without a time and without the start
// line.
std::string DateBlock(const char* date)
{
    return std::string("\n#-----------------------------------------------------------\n# ") + date +
           "\n# system: " + ComputerName() + "\n#-----------------------------------------------------------\n";
}

// ASSERT_TRUE returns from this function when the lock is refused, so Unlock runs only with the
// lock held. With false, files still within their limit stay open.
void CloseIdle()
{
    ASSERT_TRUE(Log::Lock(0));
    Log::CloseIdleFiles(false);
    Log::Unlock();
}

// Every case runs in a fresh process: the log's start, slots and shutdown belong to the process.
class LogTest : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        // In this style the child starts the test program again and runs the one case from its
        // beginning, SetUp included, instead of continuing a forked copy.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DriveFixture::SetUp();
        g_now = MarchFifth();
        g_ticks = 1000;
        // Installed only after both values are set, so the log cannot read the initial 0 as its
        // time.
        Log::SetClock(FakeNow, FakeTicks);
    }
    void TearDown() override
    {
        Log::SetClock(nullptr, nullptr);
        DriveFixture::TearDown();
    }
};

// Failed expectations in the child do not reach the parent, so they become exit code 1. A failed
// ASSERT returns from the body, which a death test also counts as a failure. The body is one macro
// argument: a comma outside parentheses would split it, even within braces.
#define IN_FRESH_PROCESS(body) \
    EXPECT_EXIT({ body; std::exit(::testing::Test::HasFailure() ? 1 : 0); }, ::testing::ExitedWithCode(0), "")

} // namespace

// The log adds only the stamp; line ends come from the format strings. 1.5 s after 16.1234 gives
// 17.6234, and the header is not repeated.
TEST_F(LogTest, FirstLineCreatesTheFolderAndWritesTheStartBlock)
{
    IN_FRESH_PROCESS({
        Log::Printf(0, "Logs/Repair.log", "repair %d of %s\n", 3, "data.ruz");
        g_now = g_now + 1500000000; // 1.5 s later
        Log::Printf(0, "Logs/Repair.log", "done\n");
        EXPECT_EQ(ReadHostFile(Host("Logs/Repair.log")),
                  StartBlock() + "14:15:16.1234 repair 3 of data.ruz\n14:15:17.6234 done\n");
    });
}

// 20000 ticks put the file past its limit. Found again on reopening, it is simply appended to. The
// second part also moves the date by 86400 s, hence 2009-03-06 at the same time of day.
TEST_F(LogTest, AnIdleFileIsClosedAndReopenedWithoutHeader)
{
    IN_FRESH_PROCESS({
        Log::Printf(0, "Logs/Idle.log", "one\n");
        g_ticks = g_ticks + 20000;
        CloseIdle();
        Log::Printf(0, "Logs/Idle.log", "two\n");
        EXPECT_EQ(ReadHostFile(Host("Logs/Idle.log")), StartBlock() + "14:15:16.1234 one\n14:15:16.1234 two\n");

        // Deleted while closed: the date block heads the new file.
        g_ticks = g_ticks + 20000;
        g_now = g_now + int64_t{86400} * 1000000000;
        CloseIdle();
        unlink(Host("Logs/Idle.log").c_str());
        Log::Printf(0, "Logs/Idle.log", "three\n");
        EXPECT_EQ(ReadHostFile(Host("Logs/Idle.log")), DateBlock("2009-03-06") + "14:15:16.1234 three\n");
    });
}

// Unlinking reveals which file was closed: a descriptor still open writes on without a name, so
// the path stays missing, while reopening creates the path again.
TEST_F(LogTest, OpenFilesCloseAfterTheirConfigurationsLimits)
{
    IN_FRESH_PROCESS({
        Log::Printf(0, "Logs/Long.log", "a\n");
        Log::Printf(1, "Logs/Short.log", "b\n");
        g_ticks = g_ticks + 2;
        CloseIdle(); // entry 1 stays open 1 ms at most
        unlink(Host("Logs/Long.log").c_str());
        unlink(Host("Logs/Short.log").c_str());
        Log::Printf(0, "Logs/Long.log", "c\n");  // still open: written to the unlinked file
        Log::Printf(1, "Logs/Short.log", "d\n"); // reopened: a new file
        struct stat st;
        EXPECT_NE(stat(Host("Logs/Long.log").c_str(), &st), 0);
        EXPECT_EQ(ReadHostFile(Host("Logs/Short.log")), DateBlock("2009-03-05") + "14:15:16.1234 d\n");
    });
}

// Whether this process holds a descriptor of `host`.
bool IsOpenHere(const std::string& host)
{
    // Each entry links to the path of an open file, so `host` must be the absolute path as the
    // system resolves it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between the listing and this read. With an error code the
        // read then gives an empty path, which does not match, instead of throwing.
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == host)
            return true;
    }
    return false;
}

TEST_F(LogTest, TheWriterThreadClosesIdleFiles)
{
    IN_FRESH_PROCESS({
        Log::Printf(0, "Logs/Writer.log", "line\n");
        ASSERT_TRUE(IsOpenHere(Host("Logs/Writer.log")));
        // Time runs on in steps past the 5 s check, whenever the writer thread took its first look.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (IsOpenHere(Host("Logs/Writer.log")) && std::chrono::steady_clock::now() < deadline) {
            g_ticks = g_ticks + 6000;
            // Real time, which the writer thread needs in order to run; the fake ticks move only
            // in this loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(IsOpenHere(Host("Logs/Writer.log")));
    });
}

// Even the folder must be missing, so neither index 3 nor the out-of-range -1 may get as far as
// creating it.
TEST_F(LogTest, DisabledConfigurationWritesNothing)
{
    IN_FRESH_PROCESS({
        Log::Printf(3, "Logs/Silent.log", "nothing\n");
        Log::Printf(-1, "Logs/Silent.log", "nothing\n");
        struct stat st;
        EXPECT_NE(stat(Host("Logs").c_str(), &st), 0);
    });
}

TEST_F(LogTest, SeventeenthNameReusesTheLeastRecentlyWrittenSlot)
{
    IN_FRESH_PROCESS({
        for (int index = 0; index < 16; ++index) {
            // Gives the writes distinct times, 1010 for file0 up to 1160 for file15. After file0
            // is written again, file1 with 1020 is the oldest.
            g_ticks = g_ticks + 10;
            Log::Printf(0, ("Logs/file" + std::to_string(index) + ".log").c_str(), "x\n");
        }
        Log::Printf(0, "Logs/file0.log", "again\n"); // file1 is now the least recently written
        Log::Printf(0, "Logs/file16.log", "new\n");
        // The reused slot had its start block already: the new file gets the date block.
        EXPECT_EQ(ReadHostFile(Host("Logs/file16.log")), DateBlock("2009-03-05") + "14:15:16.1234 new\n");
        Log::Printf(0, "Logs/file1.log", "back\n");
        EXPECT_EQ(ReadHostFile(Host("Logs/file1.log")), StartBlock() + "14:15:16.1234 x\n14:15:16.1234 back\n");
    });
}

// %Y gives 090305 and %T gives 090305-141516. In 100%%%q the first pair leaves one percent sign
// and the unknown %q leaves nothing.
TEST_F(LogTest, FileNamesExpandTheStartTime)
{
    IN_FRESH_PROCESS({
        Log::Printf(0, "Logs/log%Y.txt", "y\n");
        Log::Printf(0, "Logs/run-%T-100%%%q.txt", "t\n");
        Log::Printf(0, "plain.log", "p\n");
        struct stat st;
        EXPECT_EQ(stat(Host("Logs/log090305.txt").c_str(), &st), 0);
        EXPECT_EQ(stat(Host("Logs/run-090305-141516-100%.txt").c_str(), &st), 0);
        EXPECT_EQ(stat(Host("plain.log").c_str(), &st), 0); // relative to the working directory
    });
}

// Covers both a name that already has a slot and a new one, whose file must not appear.
TEST_F(LogTest, NothingIsWrittenAfterShutdown)
{
    IN_FRESH_PROCESS({
        Log::Printf(0, "Logs/Last.log", "before\n");
        Log::Shutdown();
        EXPECT_FALSE(Log::Lock(0));
        Log::Printf(0, "Logs/Last.log", "after\n");
        Log::Printf(0, "Logs/Other.log", "after\n");
        EXPECT_EQ(ReadHostFile(Host("Logs/Last.log")), StartBlock() + "14:15:16.1234 before\n");
        struct stat st;
        EXPECT_NE(stat(Host("Logs/Other.log").c_str(), &st), 0);
    });
}

// The 20 ms let the writer reach its pause first. The bound of 60 s leaves room for a slow machine
// and is still far below the hour.
TEST_F(LogTest, ShutdownEndsTheWritersPauseAtOnce)
{
    IN_FRESH_PROCESS({
        // With an hour between its looks, the writer would hold the shutdown for that long if only the
        // time-out ended its pause.
        Log::SetWriterPeriod(3600 * 1000);
        Log::Printf(0, "Logs/Pause.log", "line\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = std::chrono::steady_clock::now();
        Log::Shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_FALSE(Log::Lock(0));
        EXPECT_EQ(ReadHostFile(Host("Logs/Pause.log")), StartBlock() + "14:15:16.1234 line\n");
        Log::SetWriterPeriod(0);
    });
}

// The stamp "14:15:16.1234 " takes 14 characters and does not count against the buffer; the
// formatted text keeps 1023 of its 2001.
TEST_F(LogTest, LongLinesAreCutToTheFormatBuffer)
{
    IN_FRESH_PROCESS({
        std::string text(2000, 'w');
        Log::Printf(0, "Logs/Long.log", "%s\n", text.c_str());
        std::string content = ReadHostFile(Host("Logs/Long.log"));
        EXPECT_EQ(content.size(), StartBlock().size() + 14 + 1023);
    });
}

class LogConcurrency : public LogTest {};

// With the clock standing still all stamps are equal, so the lines can be compared as a set,
// whatever their order. Set equality rules out torn or missing lines, and the count of 600 rules
// out doubled ones.
TEST_F(LogConcurrency, LinesOfTwoThreadsNeverInterleave)
{
    IN_FRESH_PROCESS({
        Log::Printf(0, "Logs/Other.log", "started by the main thread, as in the program\n");
        auto writer = [](char letter) {
            std::string text(200, letter);
            for (int line = 0; line < 300; ++line)
                Log::Printf(0, "Logs/Shared.log", "%s %d\n", text.c_str(), line);
        };
        std::thread a(writer, 'a');
        std::thread b(writer, 'b');
        a.join();
        b.join();
        std::string content = ReadHostFile(Host("Logs/Shared.log"));
        ASSERT_EQ(content.rfind(StartBlock(), 0), 0u);
        content.erase(0, StartBlock().size());
        std::set<std::string> lines;
        size_t count = 0;
        for (size_t start = 0; start < content.size(); ++count) {
            size_t end = content.find('\n', start);
            // Without this stop a last line lacking its line end would make `start` wrap to 0 and
            // the loop run for ever.
            ASSERT_NE(end, std::string::npos);
            lines.insert(content.substr(start, end - start));
            start = end + 1;
        }
        std::set<std::string> expected;
        for (char letter : {'a', 'b'})
            for (int line = 0; line < 300; ++line)
                expected.insert("14:15:16.1234 " + std::string(200, letter) + " " + std::to_string(line));
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(count, expected.size());
    });
}
