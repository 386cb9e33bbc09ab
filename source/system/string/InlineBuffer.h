// InlineBuffer.h - a growable buffer that keeps up to N elements inside itself and more on the heap,
// and String::WideBuffer, the UTF-16 form of a text for wide-character system calls.
#pragma once

#include "system/memory/StackedAllocator.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Tarnvale {

template <typename T, std::uint32_t N>
class InlineBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    InlineBuffer() = default;
    InlineBuffer(const InlineBuffer&) = delete;
    InlineBuffer& operator=(const InlineBuffer&) = delete;
    ~InlineBuffer() { Free(); }

    // Keeps the first min(count, n) elements, moving them between the inline and the heap storage.
    // A size of 4 GiB or more ends the process (the allocator is asked for 4,294,967,295 bytes).
    void Resize(std::uint32_t n) {
        if (n > N && n != count_) {
            std::uint64_t bytes = std::uint64_t{n} * sizeof(T);
            auto* heap = static_cast<T*>(Memory::Allocate(bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes),
                                                          0, __FILE__, __LINE__, "InlineBuffer"));
            std::memcpy(heap, data_, (count_ < n ? count_ : n) * sizeof(T));
            ReleaseHeap();
            data_ = heap;
        } else if (n <= N && data_ != inline_) {
            std::memcpy(inline_, data_, (count_ < n ? count_ : n) * sizeof(T));
            ReleaseHeap();
            data_ = inline_;
        }
        count_ = n;
    }

    // Frees the heap storage if there is any; the buffer is then empty.
    void Free() {
        ReleaseHeap();
        data_ = inline_;
        count_ = 0;
    }

    std::uint32_t GetCount() const { return count_; }
    T* GetData() { return data_; }
    const T* GetData() const { return data_; }
    bool IsInline() const { return data_ == inline_; }

private:
    void ReleaseHeap() {
        if (data_ != inline_)
            Memory::Free(data_, 0, __FILE__, __LINE__, "InlineBuffer");
    }

    std::uint32_t count_ = 0;
    T* data_ = inline_;
    T inline_[N];
};

namespace String {

// The UTF-16 conversion of one UTF-8 text: text length + 1 units, always enough, always terminated.
class WideBuffer : public InlineBuffer<char16_t, 300> {
public:
    explicit WideBuffer(const char* text);
    const char16_t* Get() const { return GetData(); }
};

} // namespace String
} // namespace Tarnvale
