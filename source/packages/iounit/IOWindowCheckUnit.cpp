// The window check unit: reads in whole windows, each checked against the digest of its first read.
#include "packages/iounit/IOWindowCheckUnit.h"

#include "packages/iounit/IOUnitContainer.h"
#include "system/time/System.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace Tarnvale {

namespace {

constexpr uint64_t kPrime = (uint64_t(1) << 61) - 1;
constexpr uint64_t kRecorded = uint64_t(1) << 63; // set in every recorded digest, so that 0 is "none yet"

uint64_t Fold(uint64_t value)
{
    value = (value & kPrime) + (value >> 61);
    return value >= kPrime ? value - kPrime : value;
}

// a * b mod 2^61 - 1 for a, b < 2^61, from 32-bit halves: the form of targets without a 128-bit
// product, compiled everywhere so that it is tested where the other form runs.
uint64_t MultiplyInHalves(uint64_t a, uint64_t b)
{
    const uint64_t aLow = uint32_t(a), aHigh = a >> 32, bLow = uint32_t(b), bHigh = b >> 32;
    const uint64_t low = aLow * bLow;
    const uint64_t middle = aLow * bHigh + aHigh * bLow; // < 2^62
    const uint64_t high = aHigh * bHigh;                 // < 2^58
    // a * b = high * 2^64 + middle * 2^32 + low, and 2^61 = 1, so 2^64 = 8.
    uint64_t sum = Fold(low) + Fold(high << 3);
    sum = Fold(sum) + Fold((middle >> 29) + ((middle & ((uint64_t(1) << 29) - 1)) << 32));
    return Fold(sum);
}

#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;

uint64_t Reduce(Wide value)
{
    return Fold((uint64_t(value) & kPrime) + uint64_t(value >> 61));
}

uint64_t MultiplyModulo(uint64_t a, uint64_t b)
{
    return Reduce(Wide(a) * b);
}
#else
uint64_t MultiplyModulo(uint64_t a, uint64_t b)
{
    return MultiplyInHalves(a, b);
}
#endif

uint32_t Word(const uint8_t* data)
{
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
}

class IOWindowCheckUnitInternal final : public IOWindowCheckUnit {
public:
    IOWindowCheckUnitInternal(IOUnit* inner, uint64_t size, uint64_t key)
        : IOWindowCheckUnit(inner)
        , size_(size)
        , key_(key)
        , digests_(new std::atomic<uint64_t>[size / kWindowSize + 1])
    {
        for (uint64_t i = 0; i <= size / kWindowSize; ++i)
            digests_[i].store(0, std::memory_order_relaxed);
    }

    // A read that reaches past the fixed length is cut when a count pointer is given.
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        if (count != nullptr)
            *count = 0;
        if (offset < 0 || uint64_t(offset) > size_)
            return false;
        uint64_t end = uint64_t(offset) + size;
        if (end > size_) {
            if (count == nullptr)
                return false;
            end = size_;
        }
        uint8_t* out = static_cast<uint8_t*>(buffer);
        for (uint64_t at = uint64_t(offset); at < end;) {
            const uint64_t start = at - at % kWindowSize;
            const uint64_t windowEnd = WindowEnd(start);
            if (at == start && windowEnd <= end) {
                // Whole windows from here: one read into the caller's buffer, each window checked there.
                uint64_t runEnd = windowEnd;
                while (runEnd < end && WindowEnd(runEnd) <= end)
                    runEnd = WindowEnd(runEnd);
                uint8_t* run = out + (at - uint64_t(offset));
                if (!inner_->Read(run, int64_t(at), uint32_t(runEnd - at), nullptr))
                    return Changed();
                for (uint64_t window = at; window < runEnd; window = WindowEnd(window))
                    if (!Check(window, run + (window - at)))
                        return Changed();
                at = runEnd;
                continue;
            }
            // A window the read covers in part: read whole and checked aside, its part copied.
            thread_local std::vector<uint8_t> scratch;
            scratch.resize(kWindowSize);
            if (!inner_->Read(scratch.data(), int64_t(start), uint32_t(windowEnd - start), nullptr) ||
                !Check(start, scratch.data()))
                return Changed();
            const uint64_t to = std::min(end, windowEnd);
            std::memcpy(out + (at - uint64_t(offset)), scratch.data() + (at - start), size_t(to - at));
            at = to;
        }
        if (count != nullptr)
            *count = uint32_t(end - uint64_t(offset));
        return true;
    }

    bool Write(const void*, int64_t, uint32_t) override { return false; }
    bool SetSize(int64_t) override { return false; }
    bool Flush() override { return true; }

    bool GetSize(int64_t* size) override
    {
        *size = int64_t(size_);
        return true;
    }

    bool FoundChange() const override { return changed_.load(std::memory_order_relaxed); }

private:
    uint64_t WindowEnd(uint64_t start) const { return std::min(start + kWindowSize, size_); }

    // The window at `start` (its bytes at `data`) against the digest of its first read; the first read
    // records it. Two threads reading a window for the first time at once agree, or one of them fails.
    bool Check(uint64_t start, const uint8_t* data)
    {
        const uint64_t digest = WindowDigest(data, size_t(WindowEnd(start) - start), key_) | kRecorded;
        uint64_t recorded = 0;
        std::atomic<uint64_t>& slot = digests_[start / kWindowSize];
        return slot.compare_exchange_strong(recorded, digest, std::memory_order_acq_rel) || recorded == digest;
    }

    bool Changed()
    {
        changed_.store(true, std::memory_order_relaxed);
        return false;
    }

    const uint64_t size_;
    const uint64_t key_;
    std::unique_ptr<std::atomic<uint64_t>[]> digests_;
    std::atomic<bool> changed_{false};
};

} // namespace

namespace {

// The digest with every product reduced on its own by Multiply.
template <uint64_t (*Multiply)(uint64_t, uint64_t)>
uint64_t DigestOfProducts(const uint8_t* data, size_t size, uint64_t key)
{
    // Horner's rule from 1, four words a step with the point's powers, so that the products are
    // independent of one another; the last word is padded with zeros (a window's length never changes).
    const uint64_t key2 = Multiply(key, key);
    const uint64_t key3 = Multiply(key2, key);
    const uint64_t key4 = Multiply(key2, key2);
    uint64_t hash = 1;
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
#if defined(__SIZEOF_INT128__)
        if constexpr (Multiply == MultiplyModulo) {
            // The four products summed wide and reduced once.
            const Wide sum = Wide(hash) * key4 + Wide(Word(data + at)) * key3 + Wide(Word(data + at + 4)) * key2 +
                             Wide(Word(data + at + 8)) * key + Word(data + at + 12);
            hash = Reduce(sum);
            continue;
        }
#endif
        hash = Fold(Multiply(hash, key4) + Multiply(Word(data + at), key3));
        hash = Fold(hash + Multiply(Word(data + at + 4), key2));
        hash = Fold(hash + Multiply(Word(data + at + 8), key));
        hash = Fold(hash + Word(data + at + 12));
    }
    for (; at < size; at += 4) {
        uint8_t last[4] = {};
        std::memcpy(last, data + at, std::min<size_t>(4, size - at));
        hash = Fold(Multiply(hash, key) + Word(last));
    }
    return hash;
}

} // namespace

uint64_t IOWindowCheckUnit::WindowDigest(const uint8_t* data, size_t size, uint64_t key)
{
    return DigestOfProducts<MultiplyModulo>(data, size, key);
}

uint64_t IOWindowCheckUnit::WindowDigestInHalves(const uint8_t* data, size_t size, uint64_t key)
{
    return DigestOfProducts<MultiplyInHalves>(data, size, key);
}

IOWindowCheckUnit* IOWindowCheckUnit::Create(IOUnit* inner)
{
    if (inner == nullptr)
        return nullptr;
    int64_t size = 0;
    uint64_t random = 0;
    if (!inner->GetSize(&size) || size < 0 || !System::GetRandomBytes(&random, sizeof random)) {
        IOUnit::Release(inner);
        return nullptr;
    }
    const uint64_t key = random % (kPrime - 1) + 1;
    return IOUnitContainer::Place<IOWindowCheckUnitInternal>(nullptr, inner, uint64_t(size), key);
}

} // namespace Tarnvale
