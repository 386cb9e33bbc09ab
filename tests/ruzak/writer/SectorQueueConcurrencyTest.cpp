// The sector units' job queue under load: at every processor count from 1 to 16, files are written
// into one archive, whole and in pieces written behind, while other threads read another through the
// same queue, whole and in pieces read ahead; one write and some reads are abandoned half way, and
// everything that was completed reads back byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "packages/ruzak/KFile.h"
#include "ruzak/writer/WriterFixture.h"
#include "system/time/System.h"

namespace Tarnvale::WriterTest {
namespace {

constexpr uint32_t kSector = 4096;

class SectorQueueConcurrency : public WriterFixture {
protected:
    void TearDown() override
    {
        System::OverrideLogicalProcessorsPerPackage(0);
        WriterFixture::TearDown();
    }

    // Sizes from one sector (one job) over the job thresholds to a few hundred sectors, some with a
    // short last sector.
    static std::vector<std::string> Contents(uint32_t seed)
    {
        const size_t sizes[] = {kSector, 7 * kSector + 1, 8 * kSector, 33 * kSector - 100, 64 * kSector,
                                300 * kSector + 5, 3, 17 * kSector};
        std::vector<std::string> contents;
        for (size_t i = 0; i < std::size(sizes); ++i)
            contents.push_back(MakeData(sizes[i], seed * 16 + uint32_t(i)));
        return contents;
    }

    static std::string Name(size_t index) { return "f" + std::to_string(index); }

    // Reads a file front to back in pieces of `piece` bytes, so that every piece after the first is
    // read ahead; with `abandon`, gives the unit up half way, while the next piece is being read ahead.
    static bool ReadInPieces(KFileArchive archive, const std::string& name, const std::string& content,
                             uint32_t piece, bool abandon)
    {
        IOUnit* unit = nullptr;
        if (KFileOpenFileEx(archive, name.c_str(), 0, &unit) != kOpenFileInArchive)
            return false;
        const size_t end = abandon ? content.size() / 2 : content.size();
        std::string read(content.size(), '\0');
        bool ok = true;
        for (size_t done = 0; ok && done < end; done += piece)
            ok = KFileReadFile(read.data() + done, unit, uint32_t(std::min<size_t>(piece, content.size() - done)));
        IOUnit::Release(unit);
        return ok && read.compare(0, end, content, 0, end) == 0;
    }
};

TEST_F(SectorQueueConcurrency, EveryProcessorCountReadsAndWritesTheSameBytesWhileOthersUseTheQueue)
{
    // The archive that the readers read: written once, with one job per write.
    const std::vector<std::string> readContents = Contents(1);
    {
        ScopedArchive source;
        source.handle = CreateArchive("source.ruz");
        ASSERT_NE(source.handle, nullptr);
        for (size_t i = 0; i < readContents.size(); ++i)
            ASSERT_TRUE(AddFile(source, Name(i), readContents[i], kCreateFileCompress));
    }
    ScopedArchive source;
    ASSERT_TRUE(KFileOpenArchive("C:\\source.ruz", 0, 0, &source));

    const std::vector<std::string> contents = Contents(2);
    for (uint32_t processors = 1; processors <= 16; ++processors) {
        System::OverrideLogicalProcessorsPerPackage(processors);
        const std::string archiveName = "written" + std::to_string(processors) + ".ruz";
        std::atomic<bool> writing{true};
        std::atomic<int> badReads{0};
        std::atomic<int> reads{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&, t] {
                for (size_t round = 0; writing.load() || round < readContents.size(); ++round) {
                    const size_t i = (round + size_t(t)) % readContents.size();
                    // Whole files; pieces of one sector, of 5 and of 16 sectors; pieces given up half way.
                    const uint32_t pieces[] = {kSector, 5 * kSector, 16 * kSector};
                    const bool good = round % 5 == 0   ? Load(source, Name(i).c_str()) == readContents[i]
                                      : round % 5 == 4 ? ReadInPieces(source, Name(i), readContents[i],
                                                                      pieces[round % 3], true)
                                                       : ReadInPieces(source, Name(i), readContents[i],
                                                                      pieces[round % 3], false);
                    badReads += good ? 0 : 1;
                    ++reads;
                }
            });
        }
        {
            ScopedArchive archive;
            archive.handle = CreateArchive(archiveName);
            ASSERT_NE(archive.handle, nullptr);
            for (size_t i = 0; i < contents.size(); ++i) {
                // Whole files, pieces of 16 sectors (4 jobs each) and of one sector, written behind.
                const size_t pieces[] = {SIZE_MAX, 16 * kSector, kSector};
                const size_t piece = pieces[i % 3];
                EXPECT_TRUE(AddFile(archive, Name(i), contents[i], kCreateFileCompress, piece)) << Name(i);
                if (i == contents.size() / 2) {
                    // The cancelled write: half the sectors, then the unit is given up.
                    IOUnit* unit = nullptr;
                    const std::string& data = contents[5];
                    ASSERT_TRUE(KFileCreateFile(archive, "cancelled", uint32_t(data.size()), kCreateFileCompress, &unit));
                    EXPECT_TRUE(KFileWriteFile(unit, data.data(), uint32_t(data.size() / 2 / kSector * kSector)));
                    IOUnit::Release(unit);
                }
            }
        }
        writing = false;
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(badReads.load(), 0) << "P = " << processors << ", " << reads.load() << " reads";

        ScopedArchive written;
        ASSERT_TRUE(KFileOpenArchive(("C:\\" + archiveName).c_str(), 0, 0, &written));
        for (size_t i = 0; i < contents.size(); ++i) {
            bool ok = false;
            EXPECT_TRUE(Load(written, Name(i).c_str(), &ok) == contents[i]) << Name(i) << " with P = " << processors;
            EXPECT_TRUE(ok);
        }
        bool cancelledFound = true;
        Load(written, "cancelled", &cancelledFound);
        EXPECT_FALSE(cancelledFound) << "P = " << processors;
    }
}

} // namespace
} // namespace Tarnvale::WriterTest
