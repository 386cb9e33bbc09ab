// Lzma.cpp - the LZMA block codec over the LZMA SDK's encoder and decoder.
#include "packages/ruzak/codec/Lzma.h"

#include "packages/ruzak/codec/CodecMemory.h"

#include <cstring>

#include <LzmaDec.h>
#include <LzmaEnc.h>

namespace Tarnvale::Ruzak {

namespace {

constexpr uint32_t kMaxDoublingFrom = 32u << 20;
constexpr int kAlgorithm = 2;
constexpr int kFastBytes = 64;

// Input stream over a memory block; reading never fails.
class CInStreamMemory {
public:
    CInStreamMemory(const uint8_t* block, uint64_t length) : block_(block), length_(length)
    {
        vtable_.stream.Read = &CInStreamMemory::ReadThunk;
        vtable_.self = this;
    }

    void Read(void* buffer, size_t size, size_t* count)
    {
        uint64_t remaining = length_ - position_;
        size_t n = remaining < size ? size_t(remaining) : size;
        if (n != 0)
            std::memcpy(buffer, block_ + position_, n);
        position_ += n;
        *count = n;
    }

    ISeqInStream* Stream() { return &vtable_.stream; }

private:
    struct Adapter {
        ISeqInStream stream;
        CInStreamMemory* self;
    };

    static SRes ReadThunk(void* p, void* buffer, size_t* size)
    {
        reinterpret_cast<Adapter*>(p)->self->Read(buffer, *size, size);
        return SZ_OK;
    }

    Adapter vtable_;
    const uint8_t* block_;
    uint64_t length_;
    uint64_t position_ = 0;
};

// Output stream over a memory block; a write that does not fit whole writes nothing and marks the
// overflow.
class COutStreamMemory {
public:
    COutStreamMemory(uint8_t* buffer, uint64_t capacity) : buffer_(buffer), capacity_(capacity)
    {
        vtable_.stream.Write = &COutStreamMemory::WriteThunk;
        vtable_.self = this;
    }

    bool Write(const void* data, size_t size, size_t* count)
    {
        if (size > capacity_ - written_) {
            overflow_ = true;
            *count = 0;
            return false;
        }
        if (size != 0)
            std::memcpy(buffer_ + written_, data, size);
        written_ += size;
        *count = size;
        return true;
    }

    ISeqOutStream* Stream() { return &vtable_.stream; }
    uint64_t Written() const { return written_; }
    bool Overflow() const { return overflow_; }

private:
    struct Adapter {
        ISeqOutStream stream;
        COutStreamMemory* self;
    };

    static size_t WriteThunk(void* p, const void* data, size_t size)
    {
        size_t count;
        reinterpret_cast<Adapter*>(p)->self->Write(data, size, &count);
        return count;
    }

    Adapter vtable_;
    uint8_t* buffer_;
    uint64_t capacity_;
    uint64_t written_ = 0;
    bool overflow_ = false;
};

void* SdkAlloc(void*, size_t size)
{
    return size != 0 ? CodecAllocate(size) : nullptr;
}

void SdkFree(void*, void* address)
{
    CodecFree(address);
}

ISzAlloc gSdkAlloc = {SdkAlloc, SdkFree};

LzmaStatus WriteHeader(COutStreamMemory& out, CLzmaEncHandle encoder, uint64_t inSize)
{
    uint8_t header[kLzmaHeaderSize] = {0};
    SizeT propsSize = LZMA_PROPS_SIZE;
    if (LzmaEnc_WriteProperties(encoder, header + 1, &propsSize) != SZ_OK || propsSize != LZMA_PROPS_SIZE)
        return kLzmaFailed;
    for (int i = 0; i < 8; ++i)
        header[1 + LZMA_PROPS_SIZE + i] = uint8_t(inSize >> (8 * i));
    size_t count;
    return out.Write(header, sizeof header, &count) ? kLzmaOk : kLzmaOutputFull;
}

LzmaStatus Encode(CLzmaEncHandle encoder, CInStreamMemory& in, COutStreamMemory& out, uint64_t inSize,
                  uint32_t* written)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = LzmaDictionarySize(inSize);
    props.algo = kAlgorithm;
    props.fb = kFastBytes;
    if (LzmaEnc_SetProps(encoder, &props) != SZ_OK)
        return kLzmaFailed;
    LzmaStatus status = WriteHeader(out, encoder, inSize);
    if (status != kLzmaOk)
        return status;
    SRes result = LzmaEnc_Encode(encoder, out.Stream(), in.Stream(), nullptr, &gSdkAlloc, &gSdkAlloc);
    *written = out.Written() >= (uint64_t(1) << 32) ? UINT32_MAX : uint32_t(out.Written());
    if (out.Overflow())
        return kLzmaOutputFull;
    return result == SZ_OK ? kLzmaOk : kLzmaFailed;
}

} // namespace

uint32_t LzmaDictionarySize(uint64_t inSize)
{
    uint32_t size = 1;
    if (inSize == 0)
        return size;
    while (size <= inSize && size <= kMaxDoublingFrom)
        size <<= 1;
    return size;
}

LzmaStatus LzmaCompressBuffer(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t capacity,
                              uint32_t* written)
{
    *written = 0;
    CLzmaEncHandle encoder = LzmaEnc_Create(&gSdkAlloc);
    if (encoder == nullptr)
        return kLzmaFailed;
    CInStreamMemory input(in, inSize);
    COutStreamMemory output(out, capacity);
    LzmaStatus status = Encode(encoder, input, output, inSize, written);
    LzmaEnc_Destroy(encoder, &gSdkAlloc, &gSdkAlloc);
    return status;
}

bool LzmaDecompressBuffer(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t capacity,
                          uint32_t* produced)
{
    if (inSize < kLzmaHeaderSize || in[0] != 0)
        return false;
    SizeT outLength = SizeT(capacity);
    SizeT streamLength = SizeT(inSize - kLzmaHeaderSize);
    ELzmaStatus status;
    SRes result = LzmaDecode(out, &outLength, in + kLzmaHeaderSize, &streamLength, in + 1, LZMA_PROPS_SIZE,
                             LZMA_FINISH_ANY, &status, &gSdkAlloc);
    if (result != SZ_OK)
        return false;
    *produced = uint32_t(outLength);
    return true;
}

void LzmaCompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t)
{
    uint32_t written;
    LzmaStatus status = LzmaCompressBuffer(in, inSize, out, *outSize, &written);
    *outSize = status == kLzmaOk ? written : inSize;
}

bool LzmaDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    uint32_t produced;
    if (!LzmaDecompressBuffer(in, inSize, out, *outSize, &produced))
        return false;
    *outSize = produced;
    return true;
}

} // namespace Tarnvale::Ruzak
