// Buffer.h - the byte buffers the converters work in: up to 4 MiB inside the object, larger contents
// in a heap block. The three shared ones serve every converter, the patch applier and the Ogg decoder
// on the install worker, one converter at a time.
#pragma once

#include <cstdint>

class Buffer {
public:
    static constexpr uint32_t kInlineCapacity = 4194304;

    Buffer() = default;
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint32_t GetSize() const { return size_; }
    uint8_t* GetData() { return data_; }
    const uint8_t* GetData() const { return data_; }
    bool IsInline() const { return data_ == inline_; }

    // Size n, keeping the first min(old size, n) bytes; added bytes are undefined. Back to the inline
    // storage (freeing the block) at 4 MiB or less; a new block for any other size above it.
    void Resize(uint32_t n);
    // Resize(0).
    void Empty() { Resize(0); }

private:
    uint32_t size_ = 0;
    uint8_t* data_ = inline_;
    uint8_t inline_[kInlineCapacity];
};

// The shared buffers, made in this order before the program entry and kept until the process ends.
Buffer& RepackBuffer1();
Buffer& RepackBuffer2();
Buffer& RepackBuffer3();
// Empties the three, so that a heap block one of them took for a large content is given back when
// the repack that needed it ends, instead of at the next resize.
void ReleaseRepackBuffers();
