// Eight threads compressing and decompressing sectors at once through every produced type: each
// thread's zlib calls carve from its own arena, everything else lives in the calls.
#include "packages/ruzak/codec/System_KComp.h"

#include "ruzak/codec/CodecTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;

// Starts eight threads that each pack and unpack twelve sectors of their own and compare the
// result with the source. The buffers live inside each round, so the failure counter is the only
// test data the threads write in common, and it is read after the joins.
TEST(CodecConcurrency, EightThreadsCompressAndDecompressAtOnce)
{
    constexpr int kThreads = 8;
    constexpr uint32_t kSector = 4096;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied because the loop goes on changing it; the counter can go by
        // reference since the joins come before it leaves scope.
        threads.emplace_back([t, &failures] {
            const CompressionPair lists[][2] = {
                {{kCompressionZlib, 0}, {kCompressionZlib, 1}},
                {{0x22, 0}, {kCompressionZlib, 2}},
                {{kCompressionLzma, 0}, {kCompressionSparse, 0}},
                {{0x30, 0}, {kCompressionZlib, 0}},
            };
            for (uint32_t round = 0; round < 12; ++round) {
                Bytes sector = CodecTest::MixedBytes(kSector, uint32_t(t) * 100 + round);
                Bytes packed(kSector);
                uint32_t size = kSector;
                bool success = false;
                // Thread and round together pick the list, so neighbouring threads use different
                // ones in the same round: in round 3 thread 0 takes list 3 and thread 1 list 0.
                const CompressionPair* pairs = lists[(uint32_t(t) + round) % 4];
                if (!System_KComp::Compress(packed.data(), &size, &success, sector.data(), kSector, 2, pairs)) {
                    ++failures;
                    continue;
                }
                Bytes back(kSector);
                uint32_t backSize = kSector;
                if (!System_KComp::Decompress(packed.data(), size, back.data(), &backSize) || back != sector)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
