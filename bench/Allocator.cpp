// Benchmarks of the tagged allocator: its front end and operator new/delete against malloc/free,
// from one thread and from several.
#include "system/memory/StackedAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace Tarnvale;

// Times one allocation and its free per iteration at fixed sizes, through Memory, through new and
// delete, and through malloc and free, so that rows of equal size compare directly. A thread frees
// its block before taking the next, so no block crosses threads and the cost of a fuller heap is
// not measured. DoNotOptimize makes the pointer count as used; without it the compiler could drop
// a pair whose memory is not touched.
void AllocateFree(benchmark::State& state) {
    auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        void* block = Memory::Allocate(size, 0, __FILE__, __LINE__, "bench");
        benchmark::DoNotOptimize(block);
        Memory::Free(block, 0, __FILE__, __LINE__, "bench");
    }
}
BENCHMARK(AllocateFree)->Arg(16)->Arg(256)->Arg(65536)->ThreadRange(1, 4);

void AllocateFreeZeroed(benchmark::State& state) {
    auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        void* block = Memory::Allocate(size, Memory::kFlagZero, __FILE__, __LINE__, "bench");
        benchmark::DoNotOptimize(block);
        Memory::Free(block, 0, __FILE__, __LINE__, "bench");
    }
}
BENCHMARK(AllocateFreeZeroed)->Arg(256)->Arg(65536);

void NewDelete(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        char* block = new char[size];
        benchmark::DoNotOptimize(block);
        delete[] block;
    }
}
BENCHMARK(NewDelete)->Arg(16)->Arg(256)->ThreadRange(1, 4);

void MallocFree(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(MallocFree)->Arg(16)->Arg(256)->Arg(65536)->ThreadRange(1, 4);

void GrowByReallocate(benchmark::State& state) {
    for (auto _ : state) {
        void* block = nullptr;
        // The size doubles from 64 to 65536, so one iteration covers eleven calls and a single
        // free. The returned pointer replaces the old one each time.
        for (std::uint32_t size = 64; size <= 65536; size *= 2)
            block = Memory::Reallocate(block, size, 0, __FILE__, __LINE__, "bench");
        benchmark::DoNotOptimize(block);
        Memory::Free(block, 0, __FILE__, __LINE__, "bench");
    }
}
BENCHMARK(GrowByReallocate);

} // namespace
