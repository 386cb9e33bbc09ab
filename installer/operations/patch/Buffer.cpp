// Buffer.cpp - resizing between the inline storage and a heap block, and the shared buffers.
#include "operations/patch/Buffer.h"

#include <algorithm>
#include <cstring>

Buffer::~Buffer()
{
    if (!IsInline())
        delete[] data_;
}

void Buffer::Resize(uint32_t n)
{
    const uint32_t kept = std::min(size_, n);
    if (n <= kInlineCapacity) {
        if (!IsInline()) {
            std::memcpy(inline_, data_, kept);
            delete[] data_;
            data_ = inline_;
        }
    } else if (n != size_) {
        uint8_t* block = new uint8_t[n];
        std::memcpy(block, data_, kept);
        if (!IsInline())
            delete[] data_;
        data_ = block;
    }
    size_ = n;
}

namespace {

struct RepackBuffers {
    Buffer first;
    Buffer second;
    Buffer third;
};

// Never destroyed: a converter's buffer stays valid through every exit-time routine.
RepackBuffers& Shared()
{
    static RepackBuffers* const buffers = new RepackBuffers;
    return *buffers;
}

// Makes the buffers during static initialisation, before the program entry.
[[maybe_unused]] const RepackBuffers& g_made = Shared();

} // namespace

Buffer& RepackBuffer1()
{
    return Shared().first;
}

Buffer& RepackBuffer2()
{
    return Shared().second;
}

Buffer& RepackBuffer3()
{
    return Shared().third;
}

void ReleaseRepackBuffers()
{
    RepackBuffer1().Empty();
    RepackBuffer2().Empty();
    RepackBuffer3().Empty();
}
