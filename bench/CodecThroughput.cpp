// Compression and decompression throughput of every codec on 4 KiB sectors: the file named by
// TARNVALE_BENCH_FILE when set (bench/codec_throughput.py passes the corpus that the command-line
// tools also read), else 4 MiB of generated text and binary records. Each benchmark reports the
// compressed size over the plain size as "ratio".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "packages/ruzak/codec/Adpcm.h"
#include "packages/ruzak/codec/System_KComp.h"
#include "../tests/ruzak/codec/ExplodeEncoder.h"
#include "../tests/ruzak/codec/HuffmanEncoder.h"

using namespace Tarnvale::Ruzak;

namespace {

// Cuts one corpus into 4096-byte sectors and runs each codec over all of them, one sector at a
// time on one thread. Sectors builds the corpus once and hands every benchmark the same data. For
// decompression the sectors are first packed outside the timed loop, by PackAll or PackWith, and
// DecompressAll then times the decoding alone. Report counts plain bytes in both directions, so
// compression and decompression rates share one scale.
constexpr uint32_t kSector = 4096;
using Sector = std::vector<uint8_t>;

// The seed is fixed, so repeated runs of one build compress the same bytes. The loop passes 4 MiB
// by at most one line and one record.
std::vector<uint8_t> GeneratedCorpus()
{
    std::vector<uint8_t> bytes;
    std::mt19937 random(20261219);
    char line[128];
    while (bytes.size() < (size_t(4) << 20)) {
        unsigned id = random() % 100000;
        int n = std::snprintf(line, sizeof line, "<Entry key=\"Quest_%u\" value=\"Find the %s of %s\"/>\n", id,
                              random() % 2 ? "ember" : "sword", random() % 2 ? "Tarnvale" : "the holt");
        bytes.insert(bytes.end(), line, line + n);
        // Six values from 0 to 15 followed by eighteen zero bytes, so the corpus has regular zero
        // runs between the lines of text.
        uint8_t record[24] = {};
        for (int i = 0; i < 6; ++i)
            record[i] = uint8_t(random() % 16);
        bytes.insert(bytes.end(), record, record + sizeof record);
    }
    return bytes;
}

const std::vector<Sector>& Sectors()
{
    // Built on the first call and kept for the whole run. A file that is unset, cannot be opened
    // or is empty falls back to the generated corpus.
    static const std::vector<Sector> sectors = [] {
        std::vector<uint8_t> bytes;
        if (const char* path = std::getenv("TARNVALE_BENCH_FILE")) {
            if (std::FILE* file = std::fopen(path, "rb")) {
                uint8_t chunk[1 << 16];
                size_t got;
                while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                    bytes.insert(bytes.end(), chunk, chunk + got);
                std::fclose(file);
            }
        }
        if (bytes.empty())
            bytes = GeneratedCorpus();
        std::vector<Sector> result;
        // Only whole sectors are kept: 10000 bytes give two, and the last 1808 are dropped. The
        // codecs therefore always see exactly 4096 bytes.
        for (size_t at = 0; at + kSector <= bytes.size(); at += kSector)
            result.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + kSector));
        return result;
    }();
    return sectors;
}

std::vector<Sector> PackAll(CompressionPair pair, size_t* packedBytes)
{
    std::vector<Sector> packed;
    *packedBytes = 0;
    for (const Sector& sector : Sectors()) {
        Sector out(kSector);
        // Goes in as the room in out and comes back as the packed length, so it has to be reset
        // for each sector.
        uint32_t size = kSector;
        bool success = false;
        System_KComp::Compress(out.data(), &size, &success, sector.data(), kSector, 1, &pair);
        out.resize(size);
        *packedBytes += size;
        packed.push_back(std::move(out));
    }
    return packed;
}

// packedBytes is the total of one pass over the corpus, not of all iterations. 1 MiB packed from 4
// MiB gives a ratio of 0.25.
void Report(benchmark::State& state, size_t packedBytes)
{
    size_t plain = Sectors().size() * kSector;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain));
    state.counters["ratio"] = double(packedBytes) / double(plain);
}

void BM_Compress(benchmark::State& state, CompressionPair pair)
{
    Sector out(kSector);
    size_t packedBytes = 0;
    for (auto _ : state) {
        // Cleared in each iteration so that the total left after the loop is that of a single
        // pass.
        packedBytes = 0;
        for (const Sector& sector : Sectors()) {
            uint32_t size = kSector;
            bool success = false;
            System_KComp::Compress(out.data(), &size, &success, sector.data(), kSector, 1, &pair);
            packedBytes += size;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, packedBytes);
}

// Decodes every packed sector into the same buffer, which stays allocated throughout, so no
// allocation by this loop is timed. One sector that fails to decode marks the whole benchmark as
// failed.
void DecompressAll(benchmark::State& state, const std::vector<Sector>& packed, size_t packedBytes)
{
    Sector out(kSector);
    for (auto _ : state) {
        for (const Sector& piece : packed) {
            uint32_t size = kSector;
            if (!System_KComp::Decompress(piece.data(), uint32_t(piece.size()), out.data(), &size))
                state.SkipWithError("a sector did not decode");
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, packedBytes);
}

void BM_Decompress(benchmark::State& state, CompressionPair pair)
{
    size_t packedBytes;
    // Packing happens before the timed loop. The library may call this function several times to
    // settle the iteration count, and each call packs again, so slow codecs take far longer than
    // their reported time.
    std::vector<Sector> packed = PackAll(pair, &packedBytes);
    DecompressAll(state, packed, packedBytes);
}

// The decode-only codecs get their sectors from the test-only encoders.
template <typename Encode>
std::vector<Sector> PackWith(uint8_t type, Encode encode, size_t* packedBytes)
{
    std::vector<Sector> packed;
    *packedBytes = 0;
    for (const Sector& sector : Sectors()) {
        // The type byte comes first and the encoder's payload follows it, as the decoder expects.
        Sector piece = {type};
        CodecTest::Bytes payload = encode(sector);
        piece.insert(piece.end(), payload.begin(), payload.end());
        // A piece that saves nothing is replaced by the plain sector without a type byte. A
        // payload of 4095 bytes plus the type byte makes 4096, so the plain sector is used; one of
        // 4094 is kept as packed.
        if (piece.size() >= kSector)
            piece = sector;
        *packedBytes += piece.size();
        packed.push_back(std::move(piece));
    }
    return packed;
}

void BM_DecompressHuffman(benchmark::State& state, int table)
{
    size_t packedBytes;
    auto packed = PackWith(kCompressionHuffman, [table](const Sector& s) { return CodecTest::HuffmanEncode(table, s); },
                           &packedBytes);
    DecompressAll(state, packed, packedBytes);
}

void BM_DecompressExplode(benchmark::State& state, int literalMode)
{
    size_t packedBytes;
    auto packed = PackWith(
        kCompressionImplode,
        [literalMode](const Sector& s) {
            // A new encoder for each sector, so that no state carries over and each sector can be
            // decoded by itself.
            CodecTest::ExplodeEncoder encoder(literalMode, 6);
            encoder.Compress(s);
            return encoder.Data();
        },
        &packedBytes);
    DecompressAll(state, packed, packedBytes);
}

// ADPCM has no encoder: its decoder runs over sample bytes, which is what its speed depends on.
void BM_DecompressAdpcm(benchmark::State& state, int channels)
{
    // Half a sector of input stands for each sector, so the ratio reported here is 0.5 by
    // construction and says nothing about compression.
    std::vector<uint8_t> in(kSector / 2);
    std::mt19937 random(7);
    // Keeps the top bit of each input byte clear.
    for (auto& b : in)
        b = uint8_t(random() % 0x80);
    std::vector<uint8_t> out(kSector + 8);
    for (auto _ : state) {
        // The same input is decoded once per corpus sector, so the amount of work matches the
        // plain size that Report uses for the rate.
        for (size_t i = 0; i < Sectors().size(); ++i)
            benchmark::DoNotOptimize(AdpcmDecode(out.data(), uint32_t(out.size()), in.data(), uint32_t(in.size()), channels));
    }
    Report(state, Sectors().size() * in.size());
}

} // namespace

// The same eight pairs are run in both directions under the same names, so each compression row
// has a matching decompression row; a pair added to one list belongs in the other too.
BENCHMARK_CAPTURE(BM_Compress, zlib_default, CompressionPair{kCompressionZlib, 0});
BENCHMARK_CAPTURE(BM_Compress, zlib_level9, CompressionPair{kCompressionZlib, 1});
BENCHMARK_CAPTURE(BM_Compress, zlib_level1, CompressionPair{kCompressionZlib, 2});
BENCHMARK_CAPTURE(BM_Compress, bzip2, CompressionPair{kCompressionBzip2, 0});
BENCHMARK_CAPTURE(BM_Compress, lzma, CompressionPair{kCompressionLzma, 0});
BENCHMARK_CAPTURE(BM_Compress, sparse, CompressionPair{kCompressionSparse, 0});
BENCHMARK_CAPTURE(BM_Compress, sparse_zlib, CompressionPair{0x22, 0});
BENCHMARK_CAPTURE(BM_Compress, sparse_bzip2, CompressionPair{0x30, 0});
BENCHMARK_CAPTURE(BM_Decompress, zlib_default, CompressionPair{kCompressionZlib, 0});
BENCHMARK_CAPTURE(BM_Decompress, zlib_level9, CompressionPair{kCompressionZlib, 1});
BENCHMARK_CAPTURE(BM_Decompress, zlib_level1, CompressionPair{kCompressionZlib, 2});
BENCHMARK_CAPTURE(BM_Decompress, bzip2, CompressionPair{kCompressionBzip2, 0});
BENCHMARK_CAPTURE(BM_Decompress, lzma, CompressionPair{kCompressionLzma, 0});
BENCHMARK_CAPTURE(BM_Decompress, sparse, CompressionPair{kCompressionSparse, 0});
BENCHMARK_CAPTURE(BM_Decompress, sparse_zlib, CompressionPair{0x22, 0});
BENCHMARK_CAPTURE(BM_Decompress, sparse_bzip2, CompressionPair{0x30, 0});
BENCHMARK_CAPTURE(BM_DecompressHuffman, adaptive, 0);
BENCHMARK_CAPTURE(BM_DecompressHuffman, binary, 1);
BENCHMARK_CAPTURE(BM_DecompressExplode, plain_literals, 0);
BENCHMARK_CAPTURE(BM_DecompressExplode, coded_literals, 1);
BENCHMARK_CAPTURE(BM_DecompressAdpcm, mono, 1);
BENCHMARK_CAPTURE(BM_DecompressAdpcm, stereo, 2);
