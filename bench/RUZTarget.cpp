// 256 MiB of mixed files (text-like ones that zlib shrinks, and incompressible ones) written through
// the archive target into its working file, in both modes: non-destructive (a plain file unit) and
// the default one (unbuffered writes under the write-verify unit and the aligned cache). Beside it in
// the same run, gzip -1 over the same bytes into a file of the same folder: the counter "ratio" is
// the target's MB/s over gzip's. The folder is $TARNVALE_BENCH_DIR (default: a folder under /tmp),
// mapped as drive C:.
#include <benchmark/benchmark.h>

#include "BenchData.h"

#include "engine/InstallerState.h"
#include "engine/OptionStore.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/services/ScriptedShellServices.h"

#include "operations/repack/RUZTarget.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

constexpr size_t kTotal = 256u << 20;
const char* const kArchive = "C:\\Game\\Data.ruz";

struct BenchFiles {
    BenchFiles()
    {
        const char* dir = std::getenv("TARNVALE_BENCH_DIR");
        folder = dir != nullptr && dir[0] != '\0' ? dir : "/tmp/tarnvale-bench-ruztarget";
        std::filesystem::create_directories(folder + "/Game");
        DriveMap::SetRoot('C', folder.c_str());
        File::SetWorkingDirectory("C:\\");
        // Sizes from 16 KiB to 2 MiB; every fourth file incompressible.
        data.reserve(kTotal);
        for (uint32_t i = 0; data.size() < kTotal; ++i) {
            const size_t size = std::min<size_t>((16u << 10) << (i % 8), kTotal - data.size());
            const bool text = i % 4 != 3;
            files.push_back({"Data\\" + std::to_string(i) + (text ? ".txt" : ".dat"), data.size(), size});
            data += text ? TarnvaleBench::MakeTextData(size, i) : RandomBytes(size, i);
        }
        std::ofstream(folder + "/data.bin", std::ios::binary) << data;
    }
    static std::string RandomBytes(size_t size, uint32_t seed)
    {
        std::string bytes(size, '\0');
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
        for (size_t i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            bytes[i] = char(x >> 24);
        }
        return bytes;
    }
    struct Entry {
        std::string name;
        size_t offset;
        size_t size;
    };
    std::string folder;
    std::string data;
    std::vector<Entry> files;
};

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Every file through a new target, then its release (the archive's tables and the final flush).
bool WriteAll(const BenchFiles& bench)
{
    RepackTarget* target = RUZTarget::Create(kArchive, ReplaceResolution, nullptr, "");
    Result result;
    bool ok = true;
    for (const BenchFiles::Entry& file : bench.files) {
        const auto size = static_cast<uint32_t>(file.size);
        ok = ok && !target->Open(result, file.name, "", size, "").IsError() &&
             !target->Write(result, bench.data.data() + file.offset, size).IsError() &&
             !target->Close(result).IsError();
    }
    return !target->ReleaseTarget(result).IsError() && ok;
}

// Argument 1: non-destructive; 0: the default mode.
void BM_RUZTargetBesideGzip(benchmark::State& state)
{
    static BenchFiles bench;
    ScriptedShellServices shell(bench.folder + "/registry");
    SetShellServices(&shell);
    SetOption("nondestructive", state.range(0) != 0 ? "1" : "");
    const std::string gzip = "gzip -1 -c '" + bench.folder + "/data.bin' > '" + bench.folder + "/data.bin.gz'";
    double targetSeconds = 0;
    double gzipSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ConflictManager::Get().Reset();
        InstallerState::Get().Reset();
        InstallerState::Get().pass = 1;
        std::vector<Result> collected;
        bool ready = ConflictManager::Get().AddFile(1, kArchive, nullptr, &ReplaceResolution, false).level <
                         ResultLevel::ERROR &&
                     ConflictManager::Get().CreateAllObjects(collected);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        ready = ready && WriteAll(bench);
        const auto middle = std::chrono::steady_clock::now();
        ready = ready && std::system(gzip.c_str()) == 0;
        const auto end = std::chrono::steady_clock::now();
        if (!ready)
            state.SkipWithError("the target or gzip failed");

        state.PauseTiming();
        targetSeconds += Seconds(middle - start);
        gzipSeconds += Seconds(end - middle);
        ConflictManager::Get().UncreateAllObjects(collected);
        state.ResumeTiming();
    }
    const double megabytes = double(state.iterations()) * double(kTotal) / 1e6;
    state.counters["target_MBps"] = targetSeconds > 0 ? megabytes / targetSeconds : 0;
    state.counters["gzip1_MBps"] = gzipSeconds > 0 ? megabytes / gzipSeconds : 0;
    state.counters["ratio"] = targetSeconds > 0 ? gzipSeconds / targetSeconds : 0;
    state.SetLabel(state.range(0) != 0 ? "nondestructive" : "verify+aligned");
    ClearOptions();
    SetShellServices(nullptr);
}
BENCHMARK(BM_RUZTargetBesideGzip)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
