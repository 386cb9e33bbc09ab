// Writing a 512 MiB archive (64 files of 8 MiB, zlib at its default level, 4096-byte sectors) through
// the library with P = 1 and P = 8 processors, beside pigz and gzip at the same level over the same
// bytes in the same run. The data and the archive live in $TARNVALE_BENCH_DIR (default: a folder
// under /tmp), mapped as drive C:.
#include <benchmark/benchmark.h>

#include "BenchData.h"

#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/time/System.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Tarnvale;

constexpr int kFiles = 64;
constexpr size_t kFileSize = size_t(8) << 20;

struct BenchData {
    BenchData()
    {
        const char* dir = std::getenv("TARNVALE_BENCH_DIR");
        folder = dir != nullptr && dir[0] != '\0' ? dir : "/tmp/tarnvale-bench-write";
        std::filesystem::create_directories(folder);
        DriveMap::SetRoot('C', folder.c_str());
        std::ofstream all(folder + "/data.bin", std::ios::binary);
        for (int i = 0; i < kFiles; ++i) {
            files[i] = TarnvaleBench::MakeTextData(kFileSize, uint32_t(i));
            all << files[i];
        }
    }
    std::string folder;
    std::string files[kFiles];
};

BenchData& Data()
{
    static BenchData data;
    return data;
}

void BM_WriteArchive(benchmark::State& state)
{
    BenchData& data = Data();
    System::OverrideLogicalProcessorsPerPackage(uint32_t(state.range(0)));
    for (auto _ : state) {
        IOUnit* unit = IOCoreFileUnit::Create(nullptr, "C:\\write.ruz",
                                              kFileModeRead | kFileModeWrite | kFileModeCreateAlways);
        KFileArchive archive = nullptr;
        if (unit == nullptr || !KFileCreateArchive(unit, "write.ruz", 0, 0, &archive, 4096)) {
            state.SkipWithError("no archive");
            break;
        }
        IOUnit::Release(unit);
        for (int i = 0; i < kFiles; ++i) {
            IOUnit* file = nullptr;
            if (!KFileCreateFile(archive, ("f" + std::to_string(i) + ".bin").c_str(), uint32_t(kFileSize),
                                 kCreateFileCompress, &file) ||
                !KFileWriteFile(file, data.files[i].data(), uint32_t(kFileSize))) {
                state.SkipWithError("write failed");
            }
            IOUnit::Release(file);
        }
        if (!KFileCloseArchive(archive))
            state.SkipWithError("rewrite failed");
    }
    System::OverrideLogicalProcessorsPerPackage(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
}
BENCHMARK(BM_WriteArchive)->Arg(1)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer tools over the same 512 MiB at zlib's default level 6; pigz on every processor.
void BM_PeerTool(benchmark::State& state, const char* tool)
{
    const std::string command =
        std::string(tool) + " -6 -c '" + Data().folder + "/data.bin' > '" + Data().folder + "/data.gz'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("tool failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
}
BENCHMARK_CAPTURE(BM_PeerTool, pigz, "pigz")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PeerTool, gzip, "gzip")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
