// The sector read unit spreads decoding over the worker pool: every processor count gives the same
// bytes, also while several threads read at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

#include "packages/ruzak/KFile.h"
#include "ruzak/reader/ReaderFixture.h"
#include "system/time/System.h"

namespace Tarnvale::ReaderTest {
namespace {

class SectorReadConcurrency : public ReaderFixture {
protected:
    void TearDown() override
    {
        System::OverrideLogicalProcessorsPerPackage(0);
        ReaderFixture::TearDown();
    }
};

TEST_F(SectorReadConcurrency, EveryProcessorCountGivesTheSameBytes)
{
    // 7 sectors (one job), 8 sectors, 64 sectors, and 3 MiB that overflows the scratch area.
    const std::vector<std::string> contents = {MakeData(7 * 4096, 1), MakeData(8 * 4096 - 5, 2), MakeData(64 * 4096, 3),
                                               MakeData(3 << 20, 4)};
    std::string arguments;
    for (size_t i = 0; i < contents.size(); ++i) {
        arguments += " " + File("z" + std::to_string(i), contents[i], "zlib");
        arguments += " " + File("e" + std::to_string(i), contents[i], "zlib,encrypt,poskey");
    }
    const std::string path = Create("a.ruz", arguments);
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    for (uint32_t processors : {1u, 7u, 8u, 64u}) {
        System::OverrideLogicalProcessorsPerPackage(processors);
        for (size_t i = 0; i < contents.size(); ++i) {
            for (const char* form : {"z", "e"}) {
                const std::string name = form + std::to_string(i);
                bool ok = false;
                EXPECT_TRUE(Load(archive, name.c_str(), &ok) == contents[i]) << name << " with P = " << processors;
                EXPECT_TRUE(ok);
            }
        }
    }
}

// A reader front to back in pieces that do not start at sectors (the align unit above the sector
// unit then reads one sector, then the rest of the piece) and of changing sizes gets its bytes, served
// from the pieces read ahead; a damaged sector fails the read that needs it, not the reads before it
// whose read-ahead decoded it.
TEST_F(SectorReadConcurrency, ASequentialReaderOfAnySizeGetsItsBytesAndOnlyItsOwnFailure)
{
    const std::string content = MakeData(11 << 20, 5);
    const std::string path = Create("a.ruz", File("big", content, "zlib"));
    size_t damagedAt = 0;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        if (damaged) {
            Tamper(Host("a.ruz"), [&](std::string& bytes, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
                // A byte of a sector's stored bytes three quarters into the file.
                const size_t at = blocks[0].position + blocks[0].storedSize * 3 / 4;
                bytes[at] = char(bytes[at] ^ 0x5A);
            });
            damagedAt = content.size() * 3 / 4;
        }
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
        System::OverrideLogicalProcessorsPerPackage(8);
        IOUnit* unit = nullptr;
        ASSERT_EQ(KFileOpenFileEx(archive, "big", 0, &unit), kOpenFileInArchive);
        const uint32_t sizes[] = {17, 4u << 20, 4096, (1u << 20) + 5, 300000, 4u << 20};
        std::string piece;
        size_t at = 0;
        for (size_t k = 0; at < content.size(); ++k) {
            const uint32_t size = uint32_t(std::min<size_t>(sizes[k % std::size(sizes)], content.size() - at));
            piece.assign(size, '\0');
            const bool read = unit->Read(piece.data(), int64_t(at), size, nullptr);
            // The data compresses evenly, so the damaged sector lies near the same fraction of the
            // plain bytes; 2 MiB of room on either side.
            const bool beforeDamage = !damaged || at + size + (2u << 20) < damagedAt;
            if (beforeDamage) {
                ASSERT_TRUE(read) << at;
                ASSERT_TRUE(piece == content.substr(at, size)) << at;
            }
            if (!read) {
                EXPECT_TRUE(damaged) << at;
                break;
            }
            EXPECT_TRUE(piece == content.substr(at, size)) << at;
            at += size;
        }
        EXPECT_EQ(at < content.size(), damaged);
        IOUnit::Release(unit);
    }
}

TEST_F(SectorReadConcurrency, ThreadsReadOneArchiveAtOnce)
{
    const std::string content = MakeData(48 * 4096 + 17, 9);
    const std::string path = Create("a.ruz", File("a", content, "zlib") + " " + File("b", content, "zlib,encrypt"));
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    System::OverrideLogicalProcessorsPerPackage(8);
    IOUnit* shared = nullptr;
    ASSERT_EQ(KFileOpenFileEx(archive, "b", 0, &shared), kOpenFileInArchive);
    std::vector<std::thread> threads;
    std::vector<int> good(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                good[t] += Load(nullptr, t % 2 ? "a" : "b") == content;
                // Reads through one shared unit are serialised by its lock unit.
                std::string part(4096, '\0');
                good[t] += shared->Read(part.data(), 4096 * (t + round), 4096, nullptr) &&
                           part == content.substr(4096 * (t + round), 4096);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    IOUnit::Release(shared);
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(good[t], 10) << "thread " << t;
}

} // namespace
} // namespace Tarnvale::ReaderTest
