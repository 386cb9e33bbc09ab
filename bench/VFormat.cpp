// Benchmarks of the system's formatter against the runtime's snprintf on the same texts.
#include "system/string/String.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using Tarnvale::String::Format;

void FormatMessage(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        // Yields: Could not open "C:\Games\data.ruz" (error 32, 4096 bytes left). SnprintfMessage
        // uses the same format and arguments, so change both together or the two timings stop
        // being comparable.
        Format(buffer, sizeof buffer, "Could not open \"%s\" (error %d, %u bytes left)", "C:\\Games\\data.ruz", 32, 4096u);
        // Counts as a use of the buffer, so the compiler can't drop formatting whose result nobody
        // reads.
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(FormatMessage);

void SnprintfMessage(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "Could not open \"%s\" (error %d, %u bytes left)", "C:\\Games\\data.ruz", 32,
                      4096u);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SnprintfMessage);

void FormatPositional(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        // The numbers pick arguments out of order, giving "Patching: 123456789012 of 987654321098
        // bytes"; each conversion's type must match the argument it numbers.
        Format(buffer, sizeof buffer, "%2$s: %1$I64u of %3$lld bytes", 123456789012ull, "Patching", 987654321098ll);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(FormatPositional);

void FormatLiteralOnly(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        Format(buffer, sizeof buffer, "A plain line of text of the kind that logs write very often, with no conversions.");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(FormatLiteralOnly);

void FormatTruncated(benchmark::State& state) {
    // The first argument alone has 21 characters, so the text outgrows these 16 bytes within the
    // first %s.
    char buffer[16];
    for (auto _ : state) {
        Format(buffer, sizeof buffer, "%s %s %s", "a long first argument", "second", "third");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(FormatTruncated);

} // namespace
