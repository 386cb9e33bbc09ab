// Benchmarks of the conflict manager on a temporary drive C:: registering new files spread over 1,000
// folders, and committing new files over existing ones (working files flushed, old files set aside
// and deleted). Each prints files per second; the per-file cost at 10,000 and 100,000 files (or
// 2,000 and 20,000 committed) shows whether the cost grows linearly. The commit of 20,000 files with
// its journal runs beside the same commit without one and beside an rsync-style peer, and prints the
// ratios of their times.
#include "engine/conflict/ConflictManager.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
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

std::string CommittedPath(int index)
{
    return "Game/Folder" + std::to_string(index % 100) + "/File" + std::to_string(index) + ".dat";
}

// Existing files in 100 folders, the game as found.
void MakeOldFiles(int files)
{
    GetDrive().Clean();
    for (int index = 0; index < 100 && index < files; ++index)
        std::filesystem::create_directory(GetDrive().Root() + "/Game/Folder" + std::to_string(index));
    for (int index = 0; index < files; ++index)
        std::ofstream(GetDrive().Root() + "/" + CommittedPath(index)) << "old";
    Tarnvale::PathLookup::Clear();
}

// Each old file replaced by a new one: planned, and its working file made.
bool PlanReplacements(int files, std::vector<Result>& results)
{
    ConflictManager& manager = ConflictManager::Get();
    manager.Reset();
    for (int index = 0; index < files; ++index) {
        std::string path = "C:\\" + CommittedPath(index);
        std::replace(path.begin(), path.end(), '/', '\\');
        manager.AddFile(1, path, nullptr, &kReplace, false);
    }
    results.clear();
    return manager.CreateAllObjects(results);
}

void CommitFiles(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    ConflictManager& manager = ConflictManager::Get();
    std::vector<Result> results;
    for (auto _ : state) {
        state.PauseTiming();
        MakeOldFiles(files);
        if (!PlanReplacements(files, results))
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

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The conflict manager's commit of the replacements, with or without its journal in the game folder.
double ManagerCommit(int files, bool journal)
{
    SetCommitServices({{}, {}, {}, journal ? std::function<std::string()>([] { return std::string("C:\\Game"); }) : nullptr});
    MakeOldFiles(files);
    std::vector<Result> results;
    double seconds = -1;
    if (PlanReplacements(files, results)) {
        const auto start = std::chrono::steady_clock::now();
        if (ConflictManager::Get().ResolveConflicts(results) && results.empty())
            seconds = SecondsSince(start);
    }
    ConflictManager::Get().Reset();
    SetCommitServices({});
    return seconds;
}

// The peer: each new file written beside its target under a temporary name, flushed, and renamed
// over the old file, the way rsync replaces files; timed from the flush on, as the commit is.
double PeerCommit(int files)
{
    MakeOldFiles(files);
    std::vector<std::string> targets;
    for (int index = 0; index < files; ++index) {
        targets.push_back(GetDrive().Root() + "/" + CommittedPath(index));
        std::ofstream(targets.back() + ".temp");
    }
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& target : targets) {
        const std::string temp = target + ".temp";
        const int fd = open(temp.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0 || close(fd) != 0 || std::rename(temp.c_str(), target.c_str()) != 0)
            return -1;
    }
    return SecondsSince(start);
}

// The best of three rounds of each, the three taking turns, so that a slow moment of the shared
// disk does not fall on one of them only.
void CommitWithJournal(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    double best[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::max()};
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const double seconds[3] = {ManagerCommit(files, true), ManagerCommit(files, false), PeerCommit(files)};
            for (int each = 0; each < 3; ++each) {
                if (seconds[each] < 0)
                    state.SkipWithError("a commit failed");
                best[each] = std::min(best[each], seconds[each]);
            }
        }
        state.SetIterationTime(best[0]);
    }
    state.counters["journal_s"] = best[0];
    state.counters["without_journal_s"] = best[1];
    state.counters["rsync_style_s"] = best[2];
    state.counters["journal_vs_without"] = best[0] / best[1];
    state.counters["journal_vs_rsync_style"] = best[0] / best[2];
    state.counters["without_vs_rsync_style"] = best[1] / best[2];
}
BENCHMARK(CommitWithJournal)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace
