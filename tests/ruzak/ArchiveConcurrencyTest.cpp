// Concurrent validation, release and close of one archive: every final release runs the pending
// write exactly once and nothing touches a destroyed record (run under the sanitizers).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "packages/ruzak/Archive.h"

namespace Tarnvale::Ruzak {
namespace {

std::atomic<int> g_pendingWrites {0};

bool CountingWrite(Archive* archive)
{
    g_pendingWrites.fetch_add(1);
    // A real rewrite validates and references the record it writes.
    Archive* self = GetArchivePtr(ToHandle(archive), true);
    return self != nullptr && ReleaseArchivePtr(self);
}

Archive* OpenDirtyArchive()
{
    Archive* archive = Archive::Create(0, 16, "stress.ruz");
    archive->pendingWrite = CountingWrite;
    InsertOpenArchive(archive);
    return archive;
}

// Starts `count` threads that run `body(index)` together once all are ready.
template <class Body> void RunTogether(int count, Body body)
{
    std::atomic<int> ready {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < count)
                std::this_thread::yield();
            body(i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

TEST(ArchiveConcurrency, TwoLastReleasesAtOnceWriteOnce)
{
    const int rounds = 300;
    g_pendingWrites = 0;
    for (int round = 0; round < rounds; ++round) {
        Archive* archive = OpenDirtyArchive();
        ASSERT_EQ(GetArchivePtr(ToHandle(archive), true), archive);
        // One thread closes the handle, the other drops the second reference, at the same moment.
        RunTogether(2, [&](int index) {
            if (index == 0) {
                KFileCloseArchive(ToHandle(archive));
            } else {
                ReleaseArchivePtr(archive);
            }
        });
    }
    EXPECT_EQ(g_pendingWrites.load(), rounds);
}

// Threads keep validating and releasing a handle while its owner closes it: whichever thread drops
// the last reference writes, exactly once per archive; later validations fail cleanly.
TEST(ArchiveConcurrency, GetReleaseAndCloseRace)
{
    const int rounds = 100;
    const int users = 4;
    g_pendingWrites = 0;
    for (int round = 0; round < rounds; ++round) {
        Archive* archive = OpenDirtyArchive();
        const KFileArchive handle = ToHandle(archive);
        RunTogether(users + 1, [&](int index) {
            if (index == users) {
                std::this_thread::yield();
                KFileCloseArchive(handle);
                return;
            }
            for (int i = 0; i < 50; ++i) {
                Archive* held = GetArchivePtr(handle, true);
                if (held == nullptr)
                    break;  // closed and destroyed
                ReleaseArchivePtr(held);
            }
        });
        EXPECT_EQ(g_pendingWrites.load(), round + 1);
    }
}

TEST(ArchiveConcurrency, ManyArchivesOpenedAndClosedAtOnce)
{
    const int threads = 6;
    g_pendingWrites = 0;
    RunTogether(threads, [&](int) {
        for (int i = 0; i < 200; ++i) {
            Archive* archive = OpenDirtyArchive();
            Archive* again = GetArchivePtr(ToHandle(archive), true);
            KFileCloseArchive(ToHandle(archive));
            ReleaseArchivePtr(again);
        }
    });
    EXPECT_EQ(g_pendingWrites.load(), threads * 200);
    ArchiveGlobals* globals = GetArchiveGlobals();
    MutexGuard guard(&globals->listLock);
    EXPECT_TRUE(globals->openArchives.empty());
    EXPECT_TRUE(globals->openHandles.empty());
}

}  // namespace
}  // namespace Tarnvale::Ruzak
