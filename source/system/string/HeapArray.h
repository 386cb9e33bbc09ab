// HeapArray.h - a counted byte block whose resizing keeps the prefix.
#pragma once

#include <cstdint>

namespace Tarnvale {

class HeapArray {
public:
    HeapArray() = default;
    explicit HeapArray(std::uint32_t count); // none for 0
    HeapArray(HeapArray&& other) noexcept;
    HeapArray& operator=(HeapArray&& other) noexcept;
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    ~HeapArray() { Free(); }

    // A new array of count bytes holding the first min(old count, count) bytes; 0 frees.
    void Resize(std::uint32_t count);
    void Free();

    std::uint32_t GetCount() const { return count_; }
    std::uint8_t* GetData() { return data_; }
    const std::uint8_t* GetData() const { return data_; }

private:
    std::uint32_t count_ = 0;
    std::uint8_t* data_ = nullptr; // null when the count is 0
};

} // namespace Tarnvale
