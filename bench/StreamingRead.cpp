// Throughput of a streamed file read through the streaming file stack in 1 MiB reads, every byte
// checked, from the server that bench/streaming_peers.py starts. Run through that script, which sets
//   TARNVALE_STREAM_ROOT  the host folder mapped to drive C: ("Game\Ebh.mfil" lists "Data\stream.bin")
//   TARNVALE_STREAM_DATA  the host path of the served file, to check the bytes against
//   TARNVALE_STREAM_ORDER (optional) a file of read offsets, one a line: the reads in that order
//                         instead of from the start to the end.
// Each iteration starts from an empty ".part" file, and ends when the last close has stored everything.
// The counters are the storage's (Storage::Counters) in milliseconds: where the reads' time went.
#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"
#include "system/streaming/Downloads.h"
#include "system/streaming/FileStack_Streaming.h"
#include "system/streaming/Manifest.h"
#include "system/streaming/Storage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

constexpr uint32_t kRead = 1 << 20;

bool Start(const char* root)
{
    std::filesystem::remove(std::string(root) + "/Game/Data/stream.bin.part");
    FileStack_Streaming::ResetUniqueInstance();
    return DriveMap::SetRoot('C', root) && (PathLookup::Clear(), File::SetWorkingDirectory("C:\\Game")) &&
           FileManifest::Initialize("C:\\Game\\Ebh.mfil") && Storage::InitializeWithoutIndex() &&
           StartStreamingDownloads() && FileStack_Streaming::Push() != nullptr;
}

void Stop()
{
    ShutdownStreaming();
    File::PopStack(File::FindStreamingStack());
    Storage::ResetForTesting();
}

// The read offsets: those of the order file, or every kRead from the start.
std::vector<uint64_t> ReadOrder(uint64_t size)
{
    std::vector<uint64_t> offsets;
    if (const char* order = std::getenv("TARNVALE_STREAM_ORDER")) {
        std::ifstream in(order);
        for (uint64_t offset = 0; in >> offset;)
            offsets.push_back(offset);
        return offsets;
    }
    for (uint64_t offset = 0; offset < size; offset += kRead)
        offsets.push_back(offset);
    return offsets;
}

void ReportCounters(benchmark::State& state)
{
    const Storage::Counters& counters = Storage::GetCounters();
    auto ms = [](const std::atomic<uint64_t>& ns) { return double(ns.load()) / 1e6; };
    state.counters["reads_ms"] = ms(counters.reads);
    state.counters["download_wait_ms"] = ms(counters.downloadWait);
    state.counters["copy_ms"] = ms(counters.copy);
    state.counters["lock_wait_ms"] = ms(counters.lockWait);
    state.counters["close_ms"] = ms(counters.close);
    state.counters["backlog_wait_ms"] = ms(counters.backlogWait);
    state.counters["write_ms"] = ms(counters.write);
    state.counters["peak_backlog_mib"] = double(counters.peakBacklog.load()) / double(1 << 20);
    state.counters["reader_mib"] = double(counters.readerBytes.load()) / double(1 << 20);
    state.counters["ahead_mib"] = double(counters.aheadBytes.load()) / double(1 << 20);
}

void BM_StreamedRead(benchmark::State& state)
{
    const char* root = std::getenv("TARNVALE_STREAM_ROOT");
    const char* dataPath = std::getenv("TARNVALE_STREAM_DATA");
    if (root == nullptr || dataPath == nullptr) {
        state.SkipWithError("run through bench/streaming_peers.py");
        return;
    }
    std::ifstream in(dataPath, std::ios::binary);
    std::string expected(std::filesystem::file_size(dataPath), '\0');
    in.read(expected.data(), std::streamsize(expected.size()));
    std::vector<char> buffer(kRead);
    const std::vector<uint64_t> order = ReadOrder(expected.size());
    for (auto _ : state) {
        state.PauseTiming();
        Storage::ResetCounters();
        if (!Start(root)) {
            state.SkipWithError("streaming did not start");
            return;
        }
        state.ResumeTiming();
        File* file = nullptr;
        if (!File::Open("C:\\Game\\Data\\stream.bin", kFileModeRead | kFileModeShareRead | kFileModeOpenExisting,
                        &file)) {
            state.SkipWithError("open failed");
            return;
        }
        for (uint64_t offset : order) {
            if (offset >= expected.size())
                continue;
            uint32_t size = uint32_t(std::min<uint64_t>(kRead, expected.size() - offset));
            if (!File::ReadAt(file, buffer.data(), size, int64_t(offset)) ||
                std::memcmp(buffer.data(), expected.data() + offset, size) != 0) {
                state.SkipWithError("a read failed or delivered other bytes");
                break;
            }
        }
        File::Close(file);
        state.PauseTiming();
        ReportCounters(state);
        Stop();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(expected.size()));
}
BENCHMARK(BM_StreamedRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
