// The in-process half of bench/archive_peers.py --ratios, over the archive that $TARNVALE_BENCH_FILE
// names (a zlib-sectored archive of real files): every file read whole through the library by 8
// threads at once, beside a small peer that inflates the same stored sectors with zlib, as the
// library calls it, on one core. The script divides the two times.
#include <benchmark/benchmark.h>

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/DriveMap.h"
#include "system/hash/ByteOrder.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tarnvale;

// Measures reading a whole archive in parallel against inflating its sectors on one core. The
// archive is opened and listed once, on first use, and both benchmarks share that object. The
// reading side starts its threads anew in each iteration and lets them draw file indexes from one
// counter. The inflating side loads the stored sectors into memory beforehand, so its timed loop
// does no file access. Both report plain bytes per second.
constexpr int kReaders = 8;

// The archive mapped as drive C:, its file names and sizes.
struct RatioArchive {
    // Any failure returns early and leaves archive null or names empty; the benchmarks test for
    // that and skip with an error.
    RatioArchive()
    {
        const char* file = std::getenv("TARNVALE_BENCH_FILE");
        if (file == nullptr || !std::filesystem::is_regular_file(file))
            return;
        host = file;
        const std::filesystem::path path(file);
        // The root must be set before the open below, which names the archive by its path on drive
        // C:.
        DriveMap::SetRoot('C', path.parent_path().c_str());
        if (!KFileOpenArchive(("C:\\" + path.filename().string()).c_str(), 0, 0, &archive)) {
            archive = nullptr;
            return;
        }
        KFileEnumerator enumerator = nullptr;
        if (!KFileOpenArchiveEnumerator(archive, nullptr, kEnumerateRecursive | kEnumerateFiles, &enumerator))
            return;
        char name[1024];
        // The loop ends at the first result other than kEnumerateFile, so names holds files only.
        while (KFileGetEnumeratorName(enumerator, name, sizeof name) == kEnumerateFile)
            names.push_back(name);
        KFileCloseArchiveEnumerator(enumerator);
    }
    ~RatioArchive()
    {
        if (archive != nullptr)
            KFileCloseArchive(archive);
    }

    std::string host;
    KFileArchive archive = nullptr;
    std::vector<std::string> names;
};

RatioArchive& Archive()
{
    static RatioArchive archive;
    return archive;
}

// Reads one file whole and returns its plain size. The buffer and capacity belong to the calling
// thread and only grow, so later files of the same size or less need no allocation. The failed
// flag is set on an error but not cleared, so one flag can cover many calls.
uint64_t ReadFile(KFileArchive archive, const std::string& name, std::unique_ptr<uint8_t[]>& buffer,
                  uint32_t& capacity, bool& failed)
{
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(archive, name.c_str(), 0, &unit) == kOpenFileFailed) {
        failed = true;
        return 0;
    }
    const uint32_t size = KFileGetFileSize(unit);
    if (size > capacity) {
        // Plain new leaves the bytes uninitialised, which spares a fill that the read would
        // overwrite. The old contents are not kept.
        buffer.reset(new uint8_t[size]);
        capacity = size;
    }
    // An empty file is not read; if it is the thread's first, the buffer is still null.
    if (size != 0 && !KFileReadFile(buffer.get(), unit, size))
        failed = true;
    IOUnit::Release(unit);
    return size;
}

void BM_ReadFilesWith8Threads(benchmark::State& state)
{
    RatioArchive& archive = Archive();
    if (archive.archive == nullptr || archive.names.empty()) {
        state.SkipWithError("no archive in TARNVALE_BENCH_FILE");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        // The counters are new in each iteration, so each pass covers the full list again.
        std::atomic<size_t> next{0};
        std::atomic<uint64_t> total{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t) {
            readers.emplace_back([&] {
                std::unique_ptr<uint8_t[]> buffer;
                uint32_t capacity = 0;
                // Results gather in locals and reach the shared atomics once per thread, which
                // keeps the threads from contending on them for every file.
                bool bad = false;
                uint64_t read = 0;
                // fetch_add hands out each index once, so a thread that draws small files simply
                // takes more of them. Each thread stops on its first index past the end: with 100
                // files the counter finishes at 108.
                for (size_t i; (i = next.fetch_add(1)) < archive.names.size();)
                    read += ReadFile(archive.archive, archive.names[i], buffer, capacity, bad);
                total += read;
                if (bad)
                    failed = true;
            });
        }
        // The threads hold references to the locals above, so they must be joined before the
        // totals are read and before those locals go out of scope.
        for (std::thread& reader : readers)
            reader.join();
        if (failed)
            state.SkipWithError("a read failed");
        bytes = total;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
// Real time is needed because the work runs in the reader threads, whose processor time the
// benchmark's own thread does not show.
BENCHMARK(BM_ReadFilesWith8Threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Every stored sector of every file: the dispatcher's type byte and a zlib stream, or stored raw,
// with its plain length.
struct StoredSectors {
    struct Piece {
        std::string stored;
        uint32_t plain;
    };

    // Reads each file's stored bytes straight from the host file. They begin with a table of
    // 32-bit little-endian offsets, counted from the start of those bytes, with one entry more
    // than there are sectors.
    StoredSectors()
    {
        RatioArchive& archive = Archive();
        std::ifstream host(archive.host, std::ios::binary);
        uint32_t sectorSize = 4096;
        for (const std::string& name : archive.names) {
            IOUnit* unit = nullptr;
            if (KFileOpenFileEx(archive.archive, name.c_str(), 0, &unit) == kOpenFileFailed)
                continue;
            const uint32_t size = KFileGetFileSize(unit);
            std::string stored(KFileGetCompressedSize(unit), '\0');
            host.seekg(std::streamoff(KFileGetFileOffset(unit)));
            host.read(stored.data(), std::streamsize(stored.size()));
            IOUnit::Release(unit);
            // Rounds up: 10000 bytes make 3 sectors, the last holding 1808 bytes. A size of 8192
            // makes 2 full ones, which is why a zero remainder below means 4096 and not 0.
            const uint32_t sectors = (size + sectorSize - 1) / sectorSize;
            for (uint32_t s = 0; s < sectors && size != 0; ++s) {
                const uint32_t start = LoadLittleEndian32(reinterpret_cast<const uint8_t*>(stored.data()) + 4 * s);
                const uint32_t end = LoadLittleEndian32(reinterpret_cast<const uint8_t*>(stored.data()) + 4 * (s + 1));
                const uint32_t plain = s + 1 < sectors || size % sectorSize == 0 ? sectorSize : size % sectorSize;
                pieces.push_back({stored.substr(start, end - start), plain});
            }
        }
    }
    std::vector<Piece> pieces;
};

void BM_InflateSectorsOnOneCore(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; the sectors are loaded once, outside the timed loop.
    static StoredSectors sectors;
    if (sectors.pieces.empty()) {
        state.SkipWithError("no archive in TARNVALE_BENCH_FILE");
        return;
    }
    std::vector<uint8_t> out(4096);
    uint64_t bytes = 0;
    for (const auto& piece : sectors.pieces)
        bytes += piece.plain;
    for (auto _ : state) {
        for (const auto& piece : sectors.pieces) {
            // A stored length equal to the plain length marks a raw sector, which has no type
            // byte. It is copied so that its bytes still cost something.
            if (piece.stored.size() == piece.plain) {
                std::memcpy(out.data(), piece.stored.data(), piece.plain);
                continue;
            }
            // uncompress takes the room in length and writes back the size produced, so it is set
            // again for each piece.
            uLongf length = piece.plain;
            if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(piece.stored.data()) + 1,
                           uLong(piece.stored.size() - 1)) != Z_OK) {
                state.SkipWithError("inflate failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_InflateSectorsOnOneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace
