// Worker pool: the latency of one hand-off (post to an idle worker, wait until it is done) and the
// scaling of a fixed amount of work spread over 1 to 8 workers plus the calling thread, the way the
// archive library spreads a sector request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "system/hash/Checksum.h"
#include "system/thread/WorkerPool.h"

using namespace Tarnvale;

namespace {

void Nothing(void*) {}

void HandOff(benchmark::State& state)
{
    WorkerPool pool;
    Worker* worker;
    if (pool.Acquire(1, &worker) != 1) {
        state.SkipWithError("no worker");
        return;
    }
    for (auto _ : state) {
        worker->Post(Nothing, nullptr);
        worker->WaitDone();
    }
    pool.Return(1, &worker);
}
BENCHMARK(HandOff)->UseRealTime();

// What growing the pool costs: starting a worker thread and stopping it again.
void WorkerStartAndStop(benchmark::State& state)
{
    for (auto _ : state) {
        Worker* worker = Worker::Create();
        if (!worker) {
            state.SkipWithError("no worker");
            return;
        }
        delete worker;
    }
}
BENCHMARK(WorkerStartAndStop)->UseRealTime();

void AcquireAndReturn(benchmark::State& state)
{
    WorkerPool pool;
    Worker* workers[8];
    uint32_t count = static_cast<uint32_t>(state.range(0));
    pool.Return(pool.Acquire(count, workers), workers);
    for (auto _ : state) {
        pool.Acquire(count, workers);
        pool.Return(count, workers);
    }
}
BENCHMARK(AcquireAndReturn)->Arg(1)->Arg(8);

// One piece of a spread request: a checksum over a slice of the buffer. The argument counts the jobs,
// the calling thread's own included (as the archive library counts them).
struct Piece {
    const uint8_t* data;
    size_t size;
    uint32_t result;
};

void RunPiece(void* argument)
{
    auto* piece = static_cast<Piece*>(argument);
    piece->result = Crc32(piece->data, piece->size, 0);
}

void SpreadWork(benchmark::State& state)
{
    static const std::vector<uint8_t> buffer(size_t(16) << 20, 0x5A);
    WorkerPool pool;
    uint32_t helpers = static_cast<uint32_t>(state.range(0)) - 1;
    std::vector<Worker*> workers(helpers ? helpers : 1);
    if (pool.Acquire(helpers, workers.data()) != helpers) {
        state.SkipWithError("no workers");
        return;
    }
    std::vector<Piece> pieces(helpers + 1);
    size_t slice = buffer.size() / pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i)
        pieces[i] = {buffer.data() + i * slice, slice, 0};
    for (auto _ : state) {
        for (uint32_t i = 0; i < helpers; ++i)
            workers[i]->Post(RunPiece, &pieces[i + 1]);
        RunPiece(&pieces[0]);
        for (uint32_t i = 0; i < helpers; ++i)
            workers[i]->WaitDone();
        benchmark::DoNotOptimize(pieces[0].result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
    pool.Return(helpers, workers.data());
}
BENCHMARK(SpreadWork)->ArgName("jobs")->DenseRange(1, 8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
