// The window check unit over a memory unit that the test changes behind it, as another process may
// change a file while the program reads it.
#include "packages/iounit/IOMemoryUnit.h"
#include "packages/iounit/IOWindowCheckUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

constexpr uint32_t kWindow = IOWindowCheckUnit::kWindowSize;

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t index = 0; index < size; ++index)
        bytes[index] = char('a' + (index * 7 + index / 251) % 26);
    return bytes;
}

struct Checked {
    Checked(const std::string& bytes) : memory(IOMemoryUnit::Create())
    {
        memory->Write(bytes.data(), 0, uint32_t(bytes.size()));
        IOUnit::AddRef(memory);
        unit = IOWindowCheckUnit::Create(memory);
    }
    ~Checked()
    {
        IOUnit::Release(unit);
        IOUnit::Release(memory);
    }
    std::string Read(int64_t offset, uint32_t size, bool* ok = nullptr)
    {
        std::string out(size, '\0');
        const bool read = unit->Read(out.data(), offset, size, nullptr);
        if (ok != nullptr)
            *ok = read;
        return read ? out : std::string();
    }
    IOUnit* memory;
    IOWindowCheckUnit* unit;
};

TEST(IOWindowCheckUnit, ReadsAnyRangeAsTheFileHoldsIt)
{
    const std::string bytes = Pattern(3 * kWindow + 1000);
    Checked checked(bytes);
    ASSERT_NE(checked.unit, nullptr);
    const struct {
        int64_t offset;
        uint32_t size;
    } reads[] = {{0, 10}, {kWindow - 5, 10}, {0, 3 * kWindow + 1000}, {kWindow, 2 * kWindow}, {100, 2 * kWindow + 7},
                 {3 * kWindow + 990, 10}, {0, 0}};
    for (const auto& read : reads)
        EXPECT_EQ(checked.Read(read.offset, read.size), bytes.substr(size_t(read.offset), read.size)) << read.offset;
    uint32_t count = 0;
    std::string tail(100, '\0');
    EXPECT_TRUE(checked.unit->Read(tail.data(), 3 * kWindow + 950, 100, &count));
    EXPECT_EQ(count, 50u);
    EXPECT_FALSE(checked.unit->Read(tail.data(), 3 * kWindow + 950, 100, nullptr));
    EXPECT_FALSE(checked.unit->Write("x", 0, 1));
    EXPECT_FALSE(checked.unit->FoundChange());
}

// Bytes changed after their first read, anywhere in a window, are refused in every later read that
// touches the window, and only there; a file cut short is refused too, and its length stays the one
// the unit was made with.
TEST(IOWindowCheckUnit, AWindowChangedAfterItsFirstReadIsRefused)
{
    const std::string bytes = Pattern(3 * kWindow + 1000);
    const struct {
        const char* name;
        int64_t changeAt; // -1: the file is cut at the second window instead
        int64_t readAt;
        uint32_t readSize;
    } cases[] = {
        {"a byte of the read", kWindow + 10, kWindow + 10, 1},
        {"a byte beside the read, in its window", kWindow + 9000, kWindow + 10, 1},
        {"a byte in a window of a long read", 2 * kWindow + 5, 0, 3 * kWindow},
        {"the last byte of the last window", 3 * kWindow + 999, 3 * kWindow, 4},
        {"the file cut", -1, kWindow + 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checked checked(bytes);
        ASSERT_EQ(checked.Read(0, uint32_t(bytes.size())), bytes);
        if (c.changeAt >= 0)
            checked.memory->Write("#", c.changeAt, 1);
        else
            checked.memory->SetSize(kWindow);
        bool ok = true;
        EXPECT_EQ(checked.Read(c.readAt, c.readSize, &ok), "");
        EXPECT_FALSE(ok);
        EXPECT_TRUE(checked.unit->FoundChange());
        EXPECT_EQ(checked.Read(0, 16), bytes.substr(0, 16)) << "an unchanged window still reads";
        int64_t size = 0;
        EXPECT_TRUE(checked.unit->GetSize(&size));
        EXPECT_EQ(size, int64_t(bytes.size()));
    }
}

// A change made before a window's first read is what the unit holds to from then on: putting the
// earlier bytes back is a change.
TEST(IOWindowCheckUnit, TheFirstReadOfAWindowDecidesWhatLaterReadsMustFind)
{
    const std::string bytes = Pattern(2 * kWindow);
    Checked checked(bytes);
    checked.memory->Write("#", 20, 1);
    std::string changed = bytes;
    changed[20] = '#';
    EXPECT_EQ(checked.Read(0, 64), changed.substr(0, 64));
    checked.memory->Write(bytes.data() + 20, 20, 1);
    bool ok = true;
    checked.Read(0, 2 * kWindow, &ok);
    EXPECT_FALSE(ok);
}

TEST(IOWindowCheckUnit, TheDigestTellsApartWindowsThatDifferAnywhere)
{
    const std::string bytes = Pattern(kWindow);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t key = 0x123456789abcdefULL;
    const uint64_t digest = IOWindowCheckUnit::WindowDigest(data, bytes.size(), key);
    for (const size_t at : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(kWindow / 2), size_t(kWindow - 1)}) {
        std::string changed = bytes;
        changed[at] = char(changed[at] ^ 1);
        EXPECT_NE(IOWindowCheckUnit::WindowDigest(reinterpret_cast<const uint8_t*>(changed.data()), changed.size(), key),
                  digest)
            << at;
    }
    EXPECT_NE(IOWindowCheckUnit::WindowDigest(data, bytes.size(), key + 1), digest);
}

// a * b mod 2^61 - 1 by doubling and adding, one bit of b at a time: slow, and independent of both
// forms of the unit's multiply.
uint64_t SlowMultiply(uint64_t a, uint64_t b)
{
    constexpr uint64_t kPrime = (uint64_t(1) << 61) - 1;
    uint64_t product = 0;
    for (int bit = 60; bit >= 0; --bit) {
        product = (product * 2) % kPrime;
        if ((b >> bit) & 1)
            product = (product + a) % kPrime;
    }
    return product;
}

// The digest of the form from 32-bit products, which targets without a 128-bit product compute, is
// the digest of this machine's form, and both are the polynomial taken one word at a time: at points
// and words at the ends of their ranges and at points drawn at random, for lengths with and without a
// partial last word.
TEST(IOWindowCheckUnit, TheDigestFrom32BitProductsIsTheDigestFromWideOnes)
{
    constexpr uint64_t kPrime = (uint64_t(1) << 61) - 1;
    std::vector<uint64_t> keys = {1, 2, 0xFFFFFFFFu, uint64_t(1) << 32, (uint64_t(1) << 32) + 1, kPrime - 2, kPrime - 1,
                                  0x123456789abcdefULL};
    std::mt19937_64 random(77);
    for (int i = 0; i < 64; ++i)
        keys.push_back(random() % (kPrime - 1) + 1);
    std::string noise(4096 + 13, '\0');
    for (char& byte : noise)
        byte = char(random());
    const std::string texts[] = {std::string(61, '\xFF'), std::string(17, '\0'), noise, noise.substr(0, 3), ""};
    for (const std::string& text : texts) {
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        for (const uint64_t key : keys) {
            uint64_t expected = 1;
            for (size_t at = 0; at < text.size(); at += 4) {
                uint8_t word[4] = {};
                std::memcpy(word, data + at, std::min<size_t>(4, text.size() - at));
                const uint64_t value = uint64_t(word[0]) | uint64_t(word[1]) << 8 | uint64_t(word[2]) << 16 |
                                       uint64_t(word[3]) << 24;
                expected = (SlowMultiply(expected, key) + value) % kPrime;
            }
            EXPECT_EQ(IOWindowCheckUnit::WindowDigestInHalves(data, text.size(), key), expected)
                << text.size() << " bytes, key " << key;
            EXPECT_EQ(IOWindowCheckUnit::WindowDigest(data, text.size(), key), expected)
                << text.size() << " bytes, key " << key;
        }
    }
}

} // namespace
