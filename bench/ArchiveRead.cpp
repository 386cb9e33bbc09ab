// Reading every file of a 512 MiB zlib-sectored archive through the library with P = 1 and P = 8
// processors, beside single-threaded zlib inflate of the same sectors in the same run: the ratio of
// the archive read to the plain inflate is the figure. The archive (64 files of 8 MiB, 4096-byte
// sectors) is written once by the fixture tool into $TARNVALE_BENCH_DIR (default: a folder under
// /tmp that is kept for later runs), mapped as drive C:.
#include <benchmark/benchmark.h>

#include "BenchData.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/DriveMap.h"
#include "system/time/System.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

// Reads a fixed set of files through the library on one calling thread, with the processor count
// the library sees set by the benchmark argument, and compares that with zlib run directly on the
// same sectors. The first call to Archive makes or reuses the archive and opens it; both
// benchmarks depend on that and skip if the open failed. The peer copies the stored sectors into
// memory before its timing starts, so file access counts only on the library's side.
constexpr int kFiles = 64;
// A multiple of kSectorSize: each file is exactly 2048 sectors, so the code below needs no case
// for a short last sector.
constexpr size_t kFileSize = size_t(8) << 20;
constexpr uint32_t kSectorSize = 4096;

std::string FileName(int index)
{
    return "f" + std::to_string(index) + ".bin";
}

struct BenchArchive {
    BenchArchive()
    {
        const char* dir = std::getenv("TARNVALE_BENCH_DIR");
        folder = dir != nullptr && dir[0] != '\0' ? dir : "/tmp/tarnvale-bench-archive";
        std::filesystem::create_directories(folder);
        DriveMap::SetRoot('C', folder.c_str());
        const std::string path = folder + "/bench.ruz";
        // Only the presence of the archive is tested, not its contents. After a change to the file
        // count, sizes or generated data, the old archive has to be deleted for the change to take
        // effect.
        if (!std::filesystem::exists(path)) {
            std::string command =
                "python3 " TARNVALE_SOURCE_DIR "/tests/tools/ruzfix.py create '" + path + "' --sector-size 4096";
            for (int i = 0; i < kFiles; ++i) {
                const std::string data = folder + "/" + FileName(i);
                // The temporary stream is closed at the end of this statement, so the data is on
                // file before the tool runs. The index is the seed, which makes the files differ.
                std::ofstream(data, std::ios::binary) << TarnvaleBench::MakeTextData(kFileSize, uint32_t(i));
                command += " --file '" + FileName(i) + "=" + data + ";zlib'";
            }
            // One run of the tool packs all the files. The plain inputs are removed afterwards
            // whether or not it succeeded.
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not write %s\n", path.c_str());
            for (int i = 0; i < kFiles; ++i)
                std::filesystem::remove(folder + "/" + FileName(i));
        }
        if (!KFileOpenArchive("C:\\bench.ruz", 0, 0, &archive))
            std::fprintf(stderr, "could not open %s\n", path.c_str());
    }
    ~BenchArchive() { KFileCloseArchive(archive); }

    std::string folder;
    KFileArchive archive = nullptr;
};

BenchArchive& Archive()
{
    static BenchArchive archive;
    return archive;
}

void BM_ReadArchive(benchmark::State& state)
{
    // Fetched before the processor count is overridden and before the loop, so making and opening
    // the archive is neither timed nor run under the override.
    KFileArchive archive = Archive().archive;
    if (archive == nullptr) {
        state.SkipWithError("no archive");
        return;
    }
    System::OverrideLogicalProcessorsPerPackage(uint32_t(state.range(0)));
    std::vector<uint8_t> buffer(kFileSize);
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            IOUnit* unit = nullptr;
            // The read is tried only if the open succeeded, since the second operand is not
            // evaluated after a failed open.
            if (KFileOpenFileEx(archive, FileName(i).c_str(), 0, &unit) == kOpenFileFailed ||
                !KFileReadFile(buffer.data(), unit, uint32_t(kFileSize))) {
                state.SkipWithError("read failed");
            }
            IOUnit::Release(unit);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // Passed after the loop so that this run's count is not left in force for the benchmarks that
    // follow.
    System::OverrideLogicalProcessorsPerPackage(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
}
BENCHMARK(BM_ReadArchive)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stored sectors of every file, read once from the host file: each sector is the dispatcher's
// type byte and a zlib stream, or stored raw.
struct StoredSectors {
    // Leaves pieces empty if the archive did not open, which BM_InflateSectors takes as its sign
    // to skip.
    StoredSectors()
    {
        KFileArchive archive = Archive().archive;
        std::ifstream host(Archive().folder + "/bench.ruz", std::ios::binary);
        for (int i = 0; archive != nullptr && i < kFiles; ++i) {
            IOUnit* unit = nullptr;
            if (KFileOpenFileEx(archive, FileName(i).c_str(), 0, &unit) == kOpenFileFailed)
                continue;
            // The size and offset are asked for while the unit is still held; it is released once
            // the bytes are copied.
            std::string stored(KFileGetCompressedSize(unit), '\0');
            host.seekg(std::streamoff(KFileGetFileOffset(unit)));
            host.read(stored.data(), std::streamsize(stored.size()));
            IOUnit::Release(unit);
            const uint32_t sectors = uint32_t(kFileSize / kSectorSize);
            for (uint32_t s = 0; s < sectors; ++s) {
                uint32_t start, end;
                // Entry s is where a sector starts and entry s + 1 where it ends, so 2048 sectors
                // need 2049 entries, or 8196 bytes. The offsets are taken in the host's byte
                // order.
                std::memcpy(&start, stored.data() + 4 * s, 4);
                std::memcpy(&end, stored.data() + 4 * (s + 1), 4);
                pieces.push_back(stored.substr(start, end - start));
            }
        }
    }
    std::vector<std::string> pieces;
};

void BM_InflateSectors(benchmark::State& state)
{
    // Loaded on the first call only and kept, so repeated calls by the library do not read the
    // archive again.
    static StoredSectors sectors;
    if (sectors.pieces.empty()) {
        state.SkipWithError("no archive");
        return;
    }
    std::vector<uint8_t> out(kSectorSize);
    for (auto _ : state) {
        for (const std::string& piece : sectors.pieces) {
            // A piece as long as a sector was stored raw and has no type byte to step over, so it
            // is copied instead of inflated.
            if (piece.size() == kSectorSize) {
                std::memcpy(out.data(), piece.data(), kSectorSize);
                continue;
            }
            // Holds the output room on entry and the inflated size on return, so it must be set
            // afresh for every piece.
            uLongf length = kSectorSize;
            if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(piece.data()) + 1,
                           uLong(piece.size() - 1)) != Z_OK) {
                state.SkipWithError("inflate failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
}
// Wall time, the same clock as the archive read, so that the two rows can be divided.
BENCHMARK(BM_InflateSectors)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
