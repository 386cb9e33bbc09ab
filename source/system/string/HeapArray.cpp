// HeapArray.cpp - the counted byte block.
#include "system/string/HeapArray.h"

#include <cstring>
#include <utility>

namespace Tarnvale {

// Owns a heap block and its count, keeping the pointer null exactly when the count is 0. Moves
// hand the block over and leave the source empty.
HeapArray::HeapArray(std::uint32_t count) : count_(count), data_(count == 0 ? nullptr : new std::uint8_t[count]) {}

HeapArray::HeapArray(HeapArray&& other) noexcept
    : count_(std::exchange(other.count_, 0)), data_(std::exchange(other.data_, nullptr)) {}

HeapArray& HeapArray::operator=(HeapArray&& other) noexcept {
    if (this != &other) {
        Free();
        count_ = std::exchange(other.count_, 0);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

void HeapArray::Resize(std::uint32_t count) {
    if (count == count_)
        return;
    // Allocated before the old block is freed, so a throwing new leaves the array unchanged.
    // Growing from 4 to 10 copies 4 bytes; the last 6 are uninitialised.
    std::uint8_t* data = count == 0 ? nullptr : new std::uint8_t[count];
    if (data != nullptr && data_ != nullptr)
        std::memcpy(data, data_, count < count_ ? count : count_);
    delete[] data_;
    data_ = data;
    count_ = count;
}

void HeapArray::Free() {
    delete[] data_;
    data_ = nullptr;
    count_ = 0;
}

} // namespace Tarnvale
