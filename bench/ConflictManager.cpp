// Benchmarks of the conflict manager on a temporary drive C:: registering new files spread over 1,000
// folders, and committing new files over existing ones (working files flushed, old files set aside
// and deleted). Each prints files per second; the per-file cost at 10,000 and 100,000 files (or
// 2,000 and 20,000 committed) shows whether the cost grows linearly.
#include "engine/ConflictManager.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kFolders = 1000;
const ConflictResolution kReplace(ConflictStrategy::replace, "");

class Drive {
public:
    Drive()
    {
        char pattern[] = "/tmp/tarnvale-conflicts-XXXXXX";
        root_ = mkdtemp(pattern);
        Tarnvale::DriveMap::SetRoot('C', root_.c_str());
        Tarnvale::PathLookup::Clear();
        Tarnvale::File::SetWorkingDirectory("C:\\");
    }
    ~Drive() { std::filesystem::remove_all(root_); }

    // An empty game folder, made again for every run.
    void Clean()
    {
        std::filesystem::remove_all(root_ + "/Game");
        std::filesystem::create_directory(root_ + "/Game");
        Tarnvale::PathLookup::Clear();
    }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

Drive& GetDrive()
{
    static Drive drive;
    return drive;
}

std::string FilePath(int index)
{
    return "C:\\Game\\Folder" + std::to_string(index % kFolders) + "\\File" + std::to_string(index) + ".dat";
}

void RegisterFiles(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    GetDrive().Clean();
    ConflictManager& manager = ConflictManager::Get();
    for (auto _ : state) {
        manager.Reset();
        for (int index = 0; index < files; ++index)
            benchmark::DoNotOptimize(manager.AddFile(1, FilePath(index), nullptr, &kReplace, false));
    }
    manager.Reset();
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(RegisterFiles)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Existing files in 100 folders, each replaced by a new one.
void CommitFiles(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    ConflictManager& manager = ConflictManager::Get();
    std::vector<Result> results;
    for (auto _ : state) {
        state.PauseTiming();
        GetDrive().Clean();
        for (int index = 0; index < files; ++index) {
            const std::string folder = GetDrive().Root() + "/Game/Folder" + std::to_string(index % 100);
            if (index < 100)
                std::filesystem::create_directory(folder);
            std::ofstream(folder + "/File" + std::to_string(index) + ".dat") << "old";
        }
        Tarnvale::PathLookup::Clear();
        manager.Reset();
        for (int index = 0; index < files; ++index)
            manager.AddFile(1, "C:\\Game\\Folder" + std::to_string(index % 100) + "\\File" + std::to_string(index) + ".dat",
                            nullptr, &kReplace, false);
        results.clear();
        if (!manager.CreateAllObjects(results))
            state.SkipWithError("working files could not be made");
        state.ResumeTiming();
        if (!manager.ResolveConflicts(results) || !results.empty())
            state.SkipWithError("the commit failed");
    }
    manager.Reset();
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time: the flush of every working file waits for the disk.
BENCHMARK(CommitFiles)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
