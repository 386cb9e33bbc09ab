// Benchmarks of the POSIX file stack: path resolution (exact spelling, case-folded from the cache,
// case-folded with a cold cache) and sequential reads and writes through the stack beside plain
// read(2) / write(2) on the same file.
#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Tarnvale;

// Times the same work twice, through the File calls and through bare system calls. GetDrive()
// builds a temporary drive when a benchmark first asks for it, and later benchmarks share it until
// the process ends. The stack side names files by their C: spelling and the plain side takes the
// host path from the same drive, so both sides of a pair work on the same file or folder.
constexpr uint32_t kChunk = 64 * 1024;
constexpr int kChunks = 256; // a 16 MiB file

// A temporary drive C: with a folder tree of 5 levels, 64 names in each folder, and one data file.
class Drive {
public:
    Drive()
    {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/tarnvale-bench-XXXXXX";
        root_ = mkdtemp(pattern);
        DriveMap::SetRoot('C', root_.c_str());
        File::SetWorkingDirectory("C:\\");
        std::string folder = root_;
        // Each pass adds 64 sibling folders and then steps into Entry7: 320 folders in all, with
        // the fifth pass creating the Entry7 that the lookups below ask for.
        for (int level = 0; level < 5; ++level) {
            for (int index = 0; index < 64; ++index)
                std::filesystem::create_directory(folder + "/Entry" + std::to_string(index));
            folder += "/Entry7";
        }
        std::vector<char> data(kChunk, 'x');
        int fd = open(DataHost().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int chunk = 0; chunk < kChunks; ++chunk)
            benchmark::DoNotOptimize(write(fd, data.data(), data.size()));
        close(fd);
    }
    ~Drive() { std::filesystem::remove_all(root_); }

    std::string DataHost() const { return root_ + "/Data.bin"; }
    std::string WrittenHost() const { return root_ + "/Written.bin"; }

private:
    std::string root_;
};

Drive& GetDrive()
{
    static Drive drive;
    return drive;
}

void ResolveExact(benchmark::State& state)
{
    GetDrive();
    for (auto _ : state)
        benchmark::DoNotOptimize(File::GetKind("C:\\Entry7\\Entry7\\Entry7\\Entry7\\Entry7"));
}
BENCHMARK(ResolveExact);

void StatPlain(benchmark::State& state)
{
    std::string host = GetDrive().DataHost();
    // The last 8 characters are "Data.bin"; swapping them gives the host path of the very folder
    // that ResolveExact looks up.
    host.replace(host.size() - 8, 8, "Entry7/Entry7/Entry7/Entry7/Entry7");
    struct stat st;
    for (auto _ : state)
        benchmark::DoNotOptimize(stat(host.c_str(), &st));
}
BENCHMARK(StatPlain);

void ResolveFoldedCached(benchmark::State& state)
{
    GetDrive();
    // Nothing clears the cache between passes, so passes after the first can use the names that
    // earlier ones left there.
    for (auto _ : state)
        benchmark::DoNotOptimize(File::GetKind("C:\\entry7\\ENTRY7\\entry7\\ENTRY7\\entry7"));
}
BENCHMARK(ResolveFoldedCached);

void ResolveFoldedCold(benchmark::State& state)
{
    GetDrive();
    for (auto _ : state) {
        // Clearing inside the timed loop makes each lookup start without remembered names; the
        // cost of Clear() is therefore part of the result.
        PathLookup::Clear();
        benchmark::DoNotOptimize(File::GetKind("C:\\entry7\\ENTRY7\\entry7\\ENTRY7\\entry7"));
    }
}
BENCHMARK(ResolveFoldedCold);

void ReadThroughStack(benchmark::State& state)
{
    GetDrive();
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        // A new open per pass starts the reads at the beginning of the file again, so open and
        // close count towards the time, as they do in ReadPlain.
        File* file = nullptr;
        File::Open("C:\\Data.bin", 0x1005, &file);
        for (int chunk = 0; chunk < kChunks; ++chunk)
            benchmark::DoNotOptimize(File::Read(file, buffer.data(), kChunk));
        File::Close(file);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kChunk} * kChunks);
}
BENCHMARK(ReadThroughStack)->Unit(benchmark::kMillisecond);

void ReadPlain(benchmark::State& state)
{
    std::string host = GetDrive().DataHost();
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        int fd = open(host.c_str(), O_RDONLY);
        for (int chunk = 0; chunk < kChunks; ++chunk)
            benchmark::DoNotOptimize(read(fd, buffer.data(), kChunk));
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kChunk} * kChunks);
}
BENCHMARK(ReadPlain)->Unit(benchmark::kMillisecond);

void WriteThroughStack(benchmark::State& state)
{
    GetDrive();
    std::vector<char> buffer(kChunk, 'w');
    for (auto _ : state) {
        File* file = nullptr;
        File::Open("C:\\Written.bin", 0x402, &file);
        for (int chunk = 0; chunk < kChunks; ++chunk)
            benchmark::DoNotOptimize(File::Write(file, buffer.data(), kChunk));
        File::Close(file);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kChunk} * kChunks);
}
BENCHMARK(WriteThroughStack)->Unit(benchmark::kMillisecond);

void WritePlain(benchmark::State& state)
{
    std::string host = GetDrive().WrittenHost();
    std::vector<char> buffer(kChunk, 'w');
    for (auto _ : state) {
        // O_TRUNC empties the file, so each pass writes all 16 MiB anew. Without an fsync the time
        // is that of handing the bytes to the kernel, not of their reaching the disk.
        int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int chunk = 0; chunk < kChunks; ++chunk)
            benchmark::DoNotOptimize(write(fd, buffer.data(), kChunk));
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kChunk} * kChunks);
}
BENCHMARK(WritePlain)->Unit(benchmark::kMillisecond);

} // namespace
