// XML reader throughput: a large symbol-table style document parsed from an IO unit in 0x20000-byte
// chunks, beside the same document handed to expat from memory in one call.
#include "engine/script/XMLParser.h"

#include "packages/iounit/IOMemoryUnit.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Counts the events; keeps nothing, so only the reader's own memory is used.
class CountingParser : public XMLParser {
public:
    size_t textBytes = 0;
    Result OnBegin() override { return Result::Ok(); }
    Result StartElement(const char*, const char**) override { return Result::Ok(); }
    Result CharacterData(const char*, int length) override
    {
        // Adds up rather than assigns, because expat may deliver one run of text in several calls,
        // for instance around an entity.
        textBytes += static_cast<size_t>(length);
        return Result::Ok();
    }
    Result EndElement(const char*) override { return Result::Ok(); }
    Result OnEnd() override { return Result::Ok(); }
};

const std::string& Document()
{
    // Built on the first call and then shared, so both benchmarks parse identical bytes; each
    // calls this before its timed loop, which keeps the building out of the figures.
    static const std::string document = [] {
        std::string text = "<localization>\n";
        // Stops at the first entry that brings the text to 32 MiB or more, so the size slightly
        // exceeds 32 MiB but still fits the 32-bit lengths used below.
        for (int i = 0; text.size() < (32u << 20); ++i)
            text += "Key" + std::to_string(i) + "   A localized text with &amp; an entity and %d %s.\n";
        return text + "</localization>\n";
    }();
    return document;
}

void BM_XMLFromUnit(benchmark::State& state)
{
    const std::string& document = Document();
    Tarnvale::IOUnit* unit = Tarnvale::IOMemoryUnit::Create();
    // Filled once and read again by each iteration, so the unit must live until the loop ends. At
    // 0x20000 bytes a chunk, the document takes 256 full chunks and a short last one.
    unit->Write(document.data(), 0, static_cast<uint32_t>(document.size()));
    for (auto _ : state) {
        // A fresh parser per iteration starts textBytes at zero; its construction and destruction
        // are part of the measured time.
        CountingParser parser;
        Result result = parser.InternalLoad(unit, "C:\\bench.xml");
        if (result.IsError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parser.textBytes);
    }
    Tarnvale::IOUnit::Release(unit);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.size()));
}
BENCHMARK(BM_XMLFromUnit)->Unit(benchmark::kMillisecond);

void BM_XMLFromMemory(benchmark::State& state)
{
    const std::string& document = Document();
    for (auto _ : state) {
        CountingParser parser;
        // Takes the whole document without a unit, so the gap to BM_XMLFromUnit reflects the cost
        // of reading in chunks.
        Result result = parser.LoadXMLFromMemory(document.data(), static_cast<uint32_t>(document.size()));
        if (result.IsError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parser.textBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.size()));
}
BENCHMARK(BM_XMLFromMemory)->Unit(benchmark::kMillisecond);

} // namespace
