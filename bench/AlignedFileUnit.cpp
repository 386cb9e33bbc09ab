// Throughput of the aligned file unit beside the plain one: 64 MiB written and read in 1 MiB transfers,
// with aligned and unaligned buffers, unbuffered (O_DIRECT where the host offers it) and through the
// buffered fallback. The files lie in a fresh folder under $TMPDIR (default /tmp), mapped as drive C:.
#include <benchmark/benchmark.h>

#include "packages/iounit/IOFileUnit.h"
#include "system/file/DriveMap.h"
#include "system/file/File.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

constexpr uint32_t kTransfer = 1024 * 1024;
constexpr int64_t kFileSize = int64_t(64) * kTransfer;

// The benchmark folder, mapped once and removed at exit.
struct Folder {
    Folder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarnvale-bench-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            DriveMap::SetRoot('C', path.c_str());
        }
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

Folder& BenchFolder()
{
    static Folder folder;
    return folder;
}

// A buffer whose start is aligned to 64 KiB, or one byte past that.
struct Buffer {
    explicit Buffer(bool aligned) : storage(kTransfer + 2 * 65536)
    {
        auto address = reinterpret_cast<uintptr_t>(storage.data());
        data = storage.data() + ((65536 - address % 65536) % 65536) + (aligned ? 0 : 1);
        for (uint32_t index = 0; index < kTransfer; ++index)
            data[index] = uint8_t(index * 31);
    }
    std::vector<uint8_t> storage;
    uint8_t* data;
};

uint32_t Mode(bool unbuffered)
{
    return kFileModeRead | kFileModeWrite | (unbuffered ? kFileModeWriteThrough : 0u);
}

// Arguments: unbuffered unit, direct transfers allowed, aligned buffer.
bool Prepare(benchmark::State& state)
{
    if (BenchFolder().path.empty()) {
        state.SkipWithError("no temporary folder");
        return false;
    }
    IOCoreAlignedFileUnit::SetDirectTransfers(state.range(1) != 0);
    return true;
}

void BM_Write(benchmark::State& state)
{
    if (!Prepare(state))
        return;
    Buffer buffer(state.range(2) != 0);
    // An unaligned buffer with an aligned size still takes the bounce path; a size one short of the
    // transfer makes the plain unit's case comparable.
    uint32_t size = state.range(2) != 0 ? kTransfer : kTransfer - 1;
    for (auto _ : state) {
        IOFileUnit* unit = IOFileUnit::Create("C:\\write.bin", Mode(state.range(0) != 0) | kFileModeCreate);
        if (unit == nullptr) {
            state.SkipWithError("cannot create the file");
            break;
        }
        for (int64_t offset = 0; offset < kFileSize; offset += kTransfer)
            unit->Write(buffer.data, offset, size);
        IOUnit::Release(unit);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
    IOCoreAlignedFileUnit::SetDirectTransfers(true);
}

void BM_Read(benchmark::State& state)
{
    if (!Prepare(state))
        return;
    Buffer buffer(state.range(2) != 0);
    IOFileUnit* source = IOFileUnit::Create("C:\\read.bin", kFileModeWrite | kFileModeCreate);
    for (int64_t offset = 0; offset < kFileSize && source != nullptr; offset += kTransfer)
        source->Write(buffer.data, offset, kTransfer);
    IOUnit::Release(source);
    for (auto _ : state) {
        IOFileUnit* unit = IOFileUnit::Create("C:\\read.bin", Mode(state.range(0) != 0) | kFileModeOpenExisting);
        if (unit == nullptr) {
            state.SkipWithError("cannot open the file");
            break;
        }
        for (int64_t offset = 0; offset < kFileSize; offset += kTransfer)
            unit->Read(buffer.data, offset, kTransfer, nullptr);
        IOUnit::Release(unit);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
    IOCoreAlignedFileUnit::SetDirectTransfers(true);
}

void Cases(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"unbuffered", "direct", "aligned"});
    bench->Args({0, 0, 1})->Args({0, 0, 0});
    for (int direct : {1, 0})
        for (int aligned : {1, 0})
            bench->Args({1, direct, aligned});
    bench->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

BENCHMARK(BM_Write)->Apply(Cases);
BENCHMARK(BM_Read)->Apply(Cases);

} // namespace
