// A layered stack (lock over align cache, optionally over a verify unit, over memory) driven by random
// reads, writes, resizes and flushes, compared byte for byte with a plain byte array, for every
// combination of the align unit's options.
#include "packages/iounit/IOAlignUnit.h"
#include "packages/iounit/IOLockUnit.h"
#include "packages/iounit/IOMemoryUnit.h"
#include "packages/iounit/IOVerifyUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

// Checks a stack of units against a byte vector that receives the same operations. The test at the
// end fills one StackOptions per combination and hands it to RunModel with a seed of its own.
// RunModel builds the stack from the memory unit upwards, applies each random step to both sides
// and compares results and sizes as it goes. After the stack is released, it reads the memory unit
// directly to see what really arrived there.
struct StackOptions {
    uint32_t blockSize;
    int64_t origin;
    uint32_t slotCount;
    bool largeTransfers;
    bool exactSize;
    uint32_t bufferAlignment;
    bool noFlushBeforeDirectWrites;
    bool verify;
    size_t initialSize;

    std::string Describe() const
    {
        return "block " + std::to_string(blockSize) + " origin " + std::to_string(origin) + " slots " +
               std::to_string(slotCount) + (largeTransfers ? " large" : "") + (exactSize ? " exact" : "") +
               " alignment " + std::to_string(bufferAlignment) + (noFlushBeforeDirectWrites ? " no-flush" : "") +
               (verify ? " verify" : "") + " initial " + std::to_string(initialSize);
    }
};

// The size the align unit starts with: the inner size, rounded up to whole blocks unless exact.
size_t StartSize(const StackOptions& options)
{
    // A size at or below the origin has no bytes in any block, and it must leave here because the
    // unsigned subtraction below would wrap.
    if (options.exactSize || options.initialSize <= size_t(options.origin))
        return options.initialSize;
    // With 250 bytes, origin 7 and blocks of 16, (243 + 15) / 16 gives 16 blocks, so the start
    // size is 7 + 256 = 263.
    size_t blocks = (options.initialSize - options.origin + options.blockSize - 1) / options.blockSize;
    return options.origin + blocks * options.blockSize;
}

void RunModel(const StackOptions& options, uint32_t seed)
{
    SCOPED_TRACE(options.Describe());
    // Values come straight from the generator by modulo, without a library distribution, so a seed
    // repeats the same steps with any standard library.
    std::mt19937 random(seed);
    std::vector<uint8_t> model(options.initialSize);
    for (uint8_t& byte : model)
        byte = uint8_t(random());

    IOUnit* memory = IOMemoryUnit::Create();
    ASSERT_TRUE(memory->Write(model.data(), 0, uint32_t(model.size())));
    IOUnit::AddRef(memory); // kept to look at the bytes after the stack is gone
    IOUnit* below = memory;
    // The verify unit takes the same origin and block size as the align unit, because it refuses
    // writes that do not start at one of its blocks.
    if (options.verify)
        below = IOVerifyUnit::Create(options.origin, options.blockSize, memory);
    IOUnit* align = IOAlignUnit::Create(options.blockSize, nullptr, options.origin, options.slotCount,
                                        options.largeTransfers, options.exactSize, options.bufferAlignment,
                                        options.noFlushBeforeDirectWrites, below);
    IOUnit* top = IOLockUnit::Create(nullptr, align);
    ASSERT_NE(top, nullptr);
    // The padding the align unit counts as content reads as zeros, which is what resize appends.
    model.resize(StartSize(options));

    const int64_t origin = options.origin;
    // Picks an offset from the origin up to and including the limit. The limit must not lie below
    // the origin, so callers whose size may be smaller raise it first.
    auto offsetIn = [&](int64_t limit) { return origin + int64_t(random() % uint32_t(limit - origin + 1)); };
    std::vector<uint8_t> buffer(1024);
    for (int step = 0; step < 250; ++step) {
        int64_t size = int64_t(model.size());
        // Of ten values, four write, four read, one resizes and one flushes.
        uint32_t action = random() % 10;
        if (action < 4) {
            // The offset may lie up to 200 bytes past the end, so writes also leave gaps that must
            // read as zeros.
            int64_t offset = offsetIn(std::max<int64_t>(size + 200, origin));
            uint32_t length = random() % 600;
            for (uint32_t index = 0; index < length; ++index)
                buffer[index] = uint8_t(random());
            ASSERT_TRUE(top->Write(buffer.data(), offset, length)) << step;
            // An empty write past the end must not grow the unit. A write of 20 bytes at 300 into
            // 250 bytes grows it to 320.
            if (offset + length > size && length > 0)
                model.resize(offset + length);
            std::copy_n(buffer.begin(), length, model.begin() + offset);
        } else if (action < 8) {
            int64_t offset = offsetIn(std::max<int64_t>(size, origin));
            uint32_t length = random() % 700;
            uint32_t count = 0;
            bool read = top->Read(buffer.data(), offset, length, &count);
            // A read at the very end succeeds with nothing read. The offset exceeds the size only
            // while the size is still below the origin, as with an empty start and origin 7, and
            // then the read must fail.
            ASSERT_EQ(read, offset <= size) << step;
            uint32_t expected = offset <= size ? uint32_t(std::min<int64_t>(length, size - offset)) : 0;
            ASSERT_EQ(count, expected) << step;
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, model.begin() + offset)) << step;
        } else if (action == 8) {
            // The new size is never below the origin and may shrink or grow the unit by up to 300
            // bytes.
            int64_t newSize = offsetIn(size + 300);
            ASSERT_TRUE(top->SetSize(newSize)) << step;
            model.resize(newSize);
        } else {
            ASSERT_TRUE(top->Flush()) << step;
        }
        // The size must be right after every step, even while written blocks are still cached and
        // the memory unit lags behind.
        int64_t reported = -1;
        ASSERT_TRUE(top->GetSize(&reported));
        ASSERT_EQ(reported, int64_t(model.size())) << step;
    }
    // Flushing first shows a failed write-out, or a failed read-back of the verify unit, apart
    // from a failure of the release.
    ASSERT_TRUE(top->Flush());
    ASSERT_TRUE(IOUnit::Release(top));

    // The inner unit holds the model; without exact size the last block may be padded with zeros.
    int64_t innerSize = 0;
    ASSERT_TRUE(memory->GetSize(&innerSize));
    if (options.exactSize)
        ASSERT_EQ(innerSize, int64_t(model.size()));
    else
        ASSERT_GE(innerSize, int64_t(model.size()));
    std::vector<uint8_t> inner(innerSize);
    ASSERT_TRUE(memory->Read(inner.data(), 0, uint32_t(innerSize), nullptr));
    ASSERT_TRUE(std::equal(model.begin(), model.end(), inner.begin()));
    ASSERT_TRUE(std::all_of(inner.begin() + model.size(), inner.end(), [](uint8_t byte) { return byte == 0; }));
    IOUnit::Release(memory);
}

TEST(IOStackModel, EveryOptionCombinationMatchesAByteArray)
{
    uint32_t seed = 1;
    for (uint32_t blockSize : {1u, 16u, 100u})
        for (int64_t origin : {0, 7})
            for (uint32_t slotCount : {1u, 3u})
                for (bool large : {false, true})
                    for (bool exact : {false, true})
                        for (uint32_t alignment : {1u, 64u})
                            for (bool noFlush : {false, true})
                                for (bool verify : {false, true})
                                    for (size_t initial : {size_t(0), size_t(250)}) {
                                        // The modulo keeps the origin inside the first block: 7
                                        // stays 7 for blocks of 16 and 100 but becomes 0 for
                                        // blocks of 1.
                                        StackOptions options{blockSize, origin % blockSize, slotCount, large, exact,
                                                             alignment, noFlush,  verify, initial};
                                        RunModel(options, seed++);
                                        // A fatal assertion only leaves RunModel, so the loops
                                        // have to be stopped here.
                                        if (HasFatalFailure())
                                            return;
                                    }
}

} // namespace
