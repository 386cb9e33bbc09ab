// The search for the skin trailer in a 4 MiB program file without one, the worst case: the file of a
// program that is no Windows executable has no image end, so the whole file is scanned. The loader's
// block scan runs beside the byte-wise scan it replaced (one positioned 8-byte read per byte), which
// is kept here as the peer; the second benchmark prints the ratio of the two.
#include <benchmark/benchmark.h>

#include "app/skin/SkinRUZ.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/hash/ByteOrder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Tarnvale;

constexpr size_t kFileSize = size_t(4) << 20;

struct ProgramFile {
    ProgramFile()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarnvale-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        folder = pattern;
        DriveMap::SetRoot('C', folder.c_str());
        std::string bytes(kFileSize, '\0');
        for (size_t index = 0; index < bytes.size(); ++index)
            bytes[index] = char(index * 131 + (index >> 12));
        std::ofstream(folder + "/program", std::ios::binary) << bytes;
    }
    ~ProgramFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};

const char* ProgramPath(benchmark::State& state)
{
    static ProgramFile file;
    if (file.folder.empty())
        state.SkipWithError("no temporary folder");
    return "C:\\program";
}

// The byte-wise scan: from the last 8 bytes down to the image end (0 here), one seek and one 8-byte
// read per position.
bool ByteWiseScan(const char* path)
{
    File* file = nullptr;
    if (!File::Open(path, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &file))
        return false;
    FileInfo info;
    File::GetInfoOfFile(file, &info);
    bool found = false;
    for (int64_t position = int64_t(info.size) - 8; position > 0 && !found; --position) {
        uint8_t trailer[8];
        if (!File::SetPosition(file, position, kFileOriginBegin) || !File::Read(file, trailer, 8))
            break;
        int32_t offset;
        found = IsSkinTrailer(trailer, position, &offset);
    }
    File::Close(file);
    return found;
}

double g_byteWiseSeconds = 0;

void BM_TrailerScanByteWise(benchmark::State& state)
{
    const char* path = ProgramPath(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (ByteWiseScan(path))
            state.SkipWithError("a trailer was found");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_byteWiseSeconds = g_byteWiseSeconds > 0 ? std::min(g_byteWiseSeconds, seconds) : seconds;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_TrailerScanByteWise)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_TrailerScanBlocks(benchmark::State& state)
{
    const char* path = ProgramPath(state);
    double best = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        void* bytes = nullptr;
        uint32_t size = 0;
        if (SkinRUZ::FindEmbeddedArchive(path, &bytes, &size))
            state.SkipWithError("a trailer was found");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = best > 0 ? std::min(best, seconds) : seconds;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    // Each figure is the best of its runs.
    if (g_byteWiseSeconds > 0 && best > 0)
        state.counters["byte_wise_vs_blocks"] = g_byteWiseSeconds / best;
}
BENCHMARK(BM_TrailerScanBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
