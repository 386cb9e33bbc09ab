// LzmaStreams.cpp - reference counting and the transfers of the LZMA codec's memory streams.
#include "packages/ruzak/codec/LzmaStreams.h"

#include <cstring>

namespace Tarnvale::Ruzak {

// Lets the SDK's encoder read from and append to plain memory through its C callbacks. Each stream
// holds an adapter whose stream pointer goes to the encoder; the thunk gets that pointer back,
// finds the object through it and calls Read or Write. Positions only move forward, and the
// objects live until their reference count reaches 0.
int32_t MemoryStreamBase::QueryInterface(const InterfaceId& id, void** object)
{
    if (!(id == kIUnknownId)) {
        *object = nullptr;
        return kStreamNoInterface;
    }
    *object = this;
    AddRef();
    return kStreamOk;
}

uint32_t MemoryStreamBase::AddRef()
{
    return ++references_;
}

uint32_t MemoryStreamBase::Release()
{
    // Kept in a local because the counter is gone once the object is deleted.
    const uint32_t left = --references_;
    if (left == 0)
        delete this;
    return left;
}

CInStreamMemory::CInStreamMemory(const uint8_t* block, uint64_t length) : block_(block), length_(length)
{
    // The SDK passes back the address of `stream`. It is the adapter's first member, so the thunk
    // can cast that address to the adapter.
    adapter_.stream.Read = &CInStreamMemory::ReadThunk;
    adapter_.self = this;
}

int32_t CInStreamMemory::Read(void* buffer, size_t size, size_t* count)
{
    const uint64_t remaining = length_ - position_;
    const size_t n = remaining < size ? size_t(remaining) : size;
    if (n != 0)
        std::memcpy(buffer, block_ + position_, n);
    position_ += n;
    *count = n;
    return kStreamOk;
}

SRes CInStreamMemory::ReadThunk(void* adapter, void* buffer, size_t* size)
{
    // `size` is both request and answer; the request is passed by value before Read overwrites it.
    // At the end of the block it becomes 0, which the SDK takes as end of input.
    static_cast<Adapter*>(adapter)->self->Read(buffer, *size, size);
    return SZ_OK;
}

COutStreamMemory::COutStreamMemory(uint8_t* buffer, uint64_t capacity) : buffer_(buffer), capacity_(capacity)
{
    adapter_.stream.Write = &COutStreamMemory::WriteThunk;
    adapter_.self = this;
}

bool COutStreamMemory::Fits(uint64_t size)
{
    // written_ never exceeds capacity_, so the subtraction cannot wrap, whereas adding a huge size
    // to written_ could.
    if (size <= capacity_ - written_)
        return true;
    // The mark stays set, but a later, smaller write can still fit and be appended.
    overflow_ = true;
    return false;
}

int32_t COutStreamMemory::Write(const void* data, size_t size, size_t* count)
{
    *count = 0;
    if (!Fits(size))
        return kStreamFail;
    if (size != 0)
        std::memcpy(buffer_ + written_, data, size);
    written_ += size;
    *count = size;
    return kStreamOk;
}

int32_t COutStreamMemory::WriteRepeated(uint8_t value, uint64_t repeat, uint64_t* count)
{
    *count = 0;
    if (!Fits(repeat))
        return kStreamFail;
    if (repeat != 0)
        std::memset(buffer_ + written_, value, size_t(repeat));
    written_ += repeat;
    *count = repeat;
    return kStreamOk;
}

size_t COutStreamMemory::WriteThunk(void* adapter, const void* data, size_t size)
{
    size_t count;
    static_cast<Adapter*>(adapter)->self->Write(data, size, &count);
    // A refused write returns 0, and the encoder treats a count below the request as a write
    // error.
    return count;
}

} // namespace Tarnvale::Ruzak
