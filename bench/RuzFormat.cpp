// Throughput of the archive format's name hash and table cipher: every open deciphers the hash
// and block tables (1 MiB for a 65,536-slot table), and every lookup hashes the name three times.
#include <benchmark/benchmark.h>

#include <vector>

#include "packages/ruzak/format/Cipher.h"

using namespace Tarnvale::Ruzak;

static void BM_DecryptBlock(benchmark::State& state)
{
    std::vector<uint8_t> table(size_t(state.range(0)), 0xA5);
    for (auto _ : state) {
        DecryptBlock(table.data(), table.size(), HashTableKey());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecryptBlock)->Arg(16 * 4096)->Arg(16 * 65536);

static void BM_HashFileName(benchmark::State& state)
{
    const char* name = "Data\\Textures\\Terrain\\Stone\\Granite_Tile_03.tex";
    for (auto _ : state) {
        benchmark::DoNotOptimize(HashFileName(name, kHashHomeSlot));
        benchmark::DoNotOptimize(HashFileName(name, kHashNameCheckA));
        benchmark::DoNotOptimize(HashFileName(name, kHashNameCheckB));
    }
}
BENCHMARK(BM_HashFileName);
