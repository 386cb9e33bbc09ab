// Benchmarks of the conflict manager on a temporary drive C:: registering new files spread over 1,000
// folders, and committing new files over existing ones (working files flushed, old files set aside
// and deleted). Each prints files per second; the per-file cost at 10,000 and 100,000 files (or
// 2,000 and 20,000 committed) shows whether the cost grows linearly. CommitBesidePeer puts the commit
// beside an rsync-style peer (temporary file, fsync, rename) of the same files in the same run.
#include "engine/ConflictManager.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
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

std::string HostFolder(int index)
{
    return GetDrive().Root() + "/Game/Folder" + std::to_string(index % 100);
}

// Existing files in 100 folders, each to be replaced by a new one.
void MakeOldFiles(int files)
{
    GetDrive().Clean();
    for (int index = 0; index < files; ++index) {
        if (index < 100)
            std::filesystem::create_directory(HostFolder(index));
        std::ofstream(HostFolder(index) + "/File" + std::to_string(index) + ".dat") << "old";
    }
    Tarnvale::PathLookup::Clear();
}

// Registers the replacement of every old file and makes the working files; false when that failed.
bool PlanCommit(int files, std::vector<Result>& results)
{
    ConflictManager& manager = ConflictManager::Get();
    manager.Reset();
    for (int index = 0; index < files; ++index)
        manager.AddFile(1, "C:\\Game\\Folder" + std::to_string(index % 100) + "\\File" + std::to_string(index) + ".dat",
                        nullptr, &kReplace, false);
    results.clear();
    return manager.CreateAllObjects(results);
}

// The peer of the commit, as an rsync-style copier puts new files in place: each new file's temporary
// file (written beforehand, like the working files) is flushed to disk and renamed over the old file.
double PeerReplaceSeconds(int files)
{
    std::vector<std::string> temporaries;
    for (int index = 0; index < files; ++index) {
        const std::string target = HostFolder(index) + "/File" + std::to_string(index) + ".dat";
        temporaries.push_back(target + ".tmp");
        std::ofstream(temporaries.back());
    }
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < files; ++index) {
        const std::string& temporary = temporaries[size_t(index)];
        const int descriptor = open(temporary.c_str(), O_RDWR);
        if (descriptor < 0 || fsync(descriptor) != 0)
            return 0;
        close(descriptor);
        const std::string target = temporary.substr(0, temporary.size() - 4);
        if (std::rename(temporary.c_str(), target.c_str()) != 0)
            return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void CommitFiles(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    ConflictManager& manager = ConflictManager::Get();
    std::vector<Result> results;
    for (auto _ : state) {
        state.PauseTiming();
        MakeOldFiles(files);
        if (!PlanCommit(files, results))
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

// The commit and its peer on the same files in the same run; the time is the commit's, and "ratio" is
// the peer's time over it (above 1: the commit is faster).
void CommitBesidePeer(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    ConflictManager& manager = ConflictManager::Get();
    std::vector<Result> results;
    double commit = 0;
    double peer = 0;
    for (auto _ : state) {
        MakeOldFiles(files);
        if (!PlanCommit(files, results))
            state.SkipWithError("working files could not be made");
        const auto start = std::chrono::steady_clock::now();
        if (!manager.ResolveConflicts(results) || !results.empty())
            state.SkipWithError("the commit failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        commit += seconds;
        MakeOldFiles(files);
        const double peerSeconds = PeerReplaceSeconds(files);
        if (peerSeconds == 0)
            state.SkipWithError("the peer failed");
        peer += peerSeconds;
    }
    manager.Reset();
    state.counters["peer_ms"] = benchmark::Counter(peer * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(commit > 0 ? peer / commit : 0);
}
BENCHMARK(CommitBesidePeer)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace
