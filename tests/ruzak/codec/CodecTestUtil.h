// Shared helpers of the codec tests: byte vectors, reproducible sample data and a bit writer.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace CodecTest {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// Text-like data with repeats and runs of zeros, as game data tends to hold.
inline Bytes MixedBytes(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"ember", "holt", "sword ", "shield", "\r\n", "quest", "  ", "Tarn"};
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        switch (random() % 4) {
        case 0:
            bytes.insert(bytes.end(), random() % 40, 0);
            break;
        case 1:
            bytes.push_back(uint8_t(random()));
            break;
        default: {
            std::string word = kWords[random() % 8];
            bytes.insert(bytes.end(), word.begin(), word.end());
        }
        }
    }
    bytes.resize(size);
    return bytes;
}

// Writes bits from each byte's least significant bit up.
class BitWriter {
public:
    void Put(uint32_t bit)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() |= uint8_t((bit & 1) << (count_ % 8));
        ++count_;
    }
    // A fixed-width field, least significant bit first.
    void PutBits(uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            Put(value >> i);
    }
    const Bytes& Data() const { return bytes_; }

private:
    Bytes bytes_;
    size_t count_ = 0;
};

} // namespace CodecTest
