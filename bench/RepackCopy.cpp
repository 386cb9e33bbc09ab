// A raw repack of a 256 MiB stored file from an archive into a file target, the Execute phase of a
// real install script, beside cp of the same bytes in the same run: the counter "ratio" is the
// repack's time over cp's. The archive is written once through the library into $TARNVALE_BENCH_DIR
// (default: a folder under /tmp that is kept for later runs), mapped as drive C:.
#include <benchmark/benchmark.h>

#include "BenchData.h"

#include "engine/InstallerEngine.h"
#include "engine/InstallerState.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/script/FileListParser.h"
#include "engine/services/ScriptedShellServices.h"

#include "operations/FileOperations.h"

#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/DriveMap.h"
#include "system/file/File.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Tarnvale;

// Prepares a folder with a plain data file, an archive holding the same bytes and a small install
// script, then times the engine's Execute phase against cp. Each pass parses the script into the
// shared engine, runs the phases before Execute with the timer paused, takes its own clock
// readings around the repack and cp, and clears the engine for the next pass. The size is repeated
// as 268435456 in the script text, so the two must change together.
constexpr uint32_t kSize = 256u << 20;
// Has to divide kSize evenly, because WriteArchive writes whole pieces: 268435456 / 1048576 gives
// 256 writes.
constexpr uint32_t kPiece = 1u << 20;

struct BenchFolder {
    BenchFolder()
    {
        const char* dir = std::getenv("TARNVALE_BENCH_DIR");
        folder = dir != nullptr && dir[0] != '\0' ? dir : "/tmp/tarnvale-bench-repack";
        std::filesystem::create_directories(folder + "/Game");
        DriveMap::SetRoot('C', folder.c_str());
        File::SetWorkingDirectory("C:\\");
        // Files from an earlier run are taken as they are, so after a change of kSize data.bin and
        // stored.ruz must be deleted by hand. The script below is written anew each time.
        if (!std::filesystem::exists(folder + "/data.bin"))
            std::ofstream(folder + "/data.bin", std::ios::binary) << TarnvaleBench::MakeTextData(kSize, 1);
        if (!std::filesystem::exists(folder + "/stored.ruz") && !WriteArchive())
            std::fprintf(stderr, "could not write %s/stored.ruz\n", folder.c_str());
        std::ofstream(folder + "/InstallerFileList.xml")
            << "<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\" conflict=\"replace\">"
               "<archive origin=\"root\" path=\"C:\\stored.ruz\"><repack input0=\"data.bin\" size=\"268435456\"/>"
               "</archive></repack_into></target></multipass_install>";
    }
    // The data file stored (not compressed) as data.bin.
    bool WriteArchive() const
    {
        IOUnit* unit = IOFileUnit::Create("C:\\stored.ruz", kFileModeRead | kFileModeWrite | kFileModeCreateAlways);
        KFileArchive archive = nullptr;
        const bool created = unit != nullptr && KFileCreateArchive(unit, "stored.ruz", 0, 0, &archive, 4096);
        IOUnit::Release(unit);
        if (!created)
            return false;
        const std::string data = TarnvaleBench::MakeTextData(kSize, 1);
        IOUnit* file = nullptr;
        // The flags argument is 0, without the compress flag, so the repack has stored bytes to
        // move.
        bool written = KFileCreateFile(archive, "data.bin", kSize, 0, &file);
        for (uint32_t at = 0; written && at < kSize; at += kPiece)
            written = KFileWriteFile(file, data.data() + at, kPiece);
        IOUnit::Release(file);
        // The close stands first in the condition so that it also runs after a failed write.
        return KFileCloseArchive(archive) && written;
    }
    std::string folder;
};

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void BM_RawRepackBesideCp(benchmark::State& state)
{
    static BenchFolder bench;
    ScriptedShellServices shell(bench.folder + "/registry");
    shell.SetFreeSpace("", uint64_t(1) << 40);
    SetShellServices(&shell);
    RegisterFileOperations();
    InstallerEngine& engine = InstallerEngine::Get();
    double repackSeconds = 0;
    double cpSeconds = 0;
    const std::string cp = "cp '" + bench.folder + "/data.bin' '" + bench.folder + "/copy.bin'";
    for (auto _ : state) {
        state.PauseTiming();
        ConflictManager::Get().Reset();
        InstallerState::Get().Reset();
        // Set again in each pass, after the Reset() that precedes it.
        InstallerState::Get().roots[InstallerState::kRootInstall] = "C:\\Game\\";
        std::vector<Result> collected;
        bool ready = !FileListParser::ParseDiskFile("C:\\InstallerFileList.xml", engine).IsError();
        // Each step runs on what the earlier ones prepared; after a failure the && skips the
        // remaining ones, cp included, while the cleanup at the end of the pass still runs.
        for (auto phase : {InstallerEngine::Phase::Validate, InstallerEngine::Phase::Estimate,
                           InstallerEngine::Phase::ConflictCheck})
            ready = ready && engine.RunPhase(phase, collected);
        ready = ready && ConflictManager::Get().CreateAllObjects(collected);
        state.ResumeTiming();

        // The benchmark's own timer covers repack and cp together, so these three readings
        // separate them.
        const auto start = std::chrono::steady_clock::now();
        ready = ready && engine.RunPhase(InstallerEngine::Phase::Execute, collected);
        const auto middle = std::chrono::steady_clock::now();
        ready = ready && std::system(cp.c_str()) == 0;
        const auto end = std::chrono::steady_clock::now();
        if (!ready)
            state.SkipWithError("the install or cp failed");

        state.PauseTiming();
        repackSeconds += Seconds(middle - start);
        cpSeconds += Seconds(end - middle);
        ConflictManager::Get().UncreateAllObjects(collected);
        // The engine outlives the pass, so its operations are dropped before the script is parsed
        // into it again.
        engine.ClearOps();
        state.ResumeTiming();
    }
    // Above 1 the repack is slower than cp: 0.3 s against 0.2 s gives 1.5. A cp time of zero gives
    // 0 instead of a division by zero.
    state.counters["ratio"] = cpSeconds > 0 ? repackSeconds / cpSeconds : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
    // The shell is a local of this function, so the global pointer to it must be cleared before it
    // goes out of scope.
    SetShellServices(nullptr);
}
BENCHMARK(BM_RawRepackBesideCp)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
