// Lzma.cpp - the LZMA block codec over the LZMA SDK's encoder and decoder.
#include "packages/ruzak/codec/Lzma.h"

#include "packages/ruzak/codec/CodecMemory.h"
#include "packages/ruzak/codec/LzmaStreams.h"

#include <cstring>

#include <LzmaDec.h>
#include <LzmaEnc.h>

namespace Tarnvale::Ruzak {

namespace {

// Wraps the LZMA SDK's encoder and decoder into blocks made of a 14-byte header and a raw LZMA
// stream. Compression creates an encoder and two memory streams, sets the properties, writes the
// header and then lets the encoder append its output behind it. Decompression works directly on
// the buffers and takes the coder properties from the header. The SDK calls that need memory get
// it through gSdkAlloc.
constexpr uint32_t kMaxDoublingFrom = 32u << 20;
constexpr int kAlgorithm = 2;
constexpr int kFastBytes = 64;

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
    // Zero-filling also sets byte 0, the value LzmaDecompressBuffer insists on.
    uint8_t header[kLzmaHeaderSize] = {0};
    SizeT propsSize = LZMA_PROPS_SIZE;
    if (LzmaEnc_WriteProperties(encoder, header + 1, &propsSize) != SZ_OK || propsSize != LZMA_PROPS_SIZE)
        return kLzmaFailed;
    // Lowest byte first: a length of 0x0102 stores 0x02 in byte 6 and 0x01 in byte 7.
    for (int i = 0; i < 8; ++i)
        header[1 + LZMA_PROPS_SIZE + i] = uint8_t(inSize >> (8 * i));
    size_t count;
    return out.Write(header, sizeof header, &count) == kStreamOk ? kLzmaOk : kLzmaOutputFull;
}

LzmaStatus Encode(CLzmaEncHandle encoder, CInStreamMemory& in, COutStreamMemory& out, uint64_t inSize,
                  uint32_t* written)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = LzmaDictionarySize(inSize);
    props.algo = kAlgorithm;
    props.fb = kFastBytes;
    // Must come before WriteHeader, which asks the encoder for the properties in force.
    if (LzmaEnc_SetProps(encoder, &props) != SZ_OK)
        return kLzmaFailed;
    LzmaStatus status = WriteHeader(out, encoder, inSize);
    if (status != kLzmaOk)
        return status;
    SRes result = LzmaEnc_Encode(encoder, out.Stream(), in.Stream(), nullptr, &gSdkAlloc, &gSdkAlloc);
    *written = out.Written() >= (uint64_t(1) << 32) ? UINT32_MAX : uint32_t(out.Written());
    // Tested before the SDK's result, because a refused write also makes the encoder fail and
    // would hide the real cause.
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
    // The result exceeds the length until the cap: 100 gives 128, 128 gives 256, and 32 MiB or
    // more gives 64 MiB.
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
    auto* input = new CInStreamMemory(in, inSize);
    auto* output = new COutStreamMemory(out, capacity);
    LzmaStatus status = Encode(encoder, *input, *output, inSize, written);
    // Released only after Encode, since the encoder reads and writes through them; each count is
    // still 1, so this deletes them.
    output->Release();
    input->Release();
    LzmaEnc_Destroy(encoder, &gSdkAlloc, &gSdkAlloc);
    return status;
}

bool LzmaDecompressBuffer(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t capacity,
                          uint32_t* produced)
{
    if (inSize < kLzmaHeaderSize || in[0] != 0)
        return false;
    // Both lengths go in as limits and come back as the bytes produced and consumed.
    SizeT outLength = SizeT(capacity);
    SizeT streamLength = SizeT(inSize - kLzmaHeaderSize);
    ELzmaStatus status;
    // LZMA_FINISH_ANY accepts stopping at a full output, even if the stream could go on.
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
    // With no status to return, a failure shows only in the size, and `out` may already hold part
    // of a block.
    LzmaStatus status = LzmaCompressBuffer(in, inSize, out, *outSize, &written);
    *outSize = status == kLzmaOk ? written : inSize;
}

bool LzmaDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    uint32_t produced;
    // On failure the caller's size stays unchanged.
    if (!LzmaDecompressBuffer(in, inSize, out, *outSize, &produced))
        return false;
    *outSize = produced;
    return true;
}

} // namespace Tarnvale::Ruzak
