// System_KComp.cpp - choosing, running and undoing the compression stages of an archive piece.
#include "packages/ruzak/codec/System_KComp.h"

#include "packages/ruzak/codec/Adpcm.h"
#include "packages/ruzak/codec/Bzip2.h"
#include "packages/ruzak/codec/CodecMemory.h"
#include "packages/ruzak/codec/CodecStage.h"
#include "packages/ruzak/codec/Explode.h"
#include "packages/ruzak/codec/Huffman.h"
#include "packages/ruzak/codec/Lzma.h"
#include "packages/ruzak/codec/Sparse.h"
#include "packages/ruzak/codec/Zlib.h"
#include "system/error/ErrorState.h"

#include <cstring>

namespace Tarnvale::Ruzak {

namespace {

// Buffers of up to this size live in the call, which covers whole sectors of the usual sizes.
constexpr uint32_t kLocalBufferSize = 16384;
constexpr uint32_t kNoResult = UINT32_MAX;
// Compress needs at most three at a time: the best result so far, the attempt being written and
// the middle result of a two-stage plan.
constexpr int kMaxScratch = 3;

// Stages in the order compression applies them; decompression runs them in reverse.
struct EncoderPlan {
    uint8_t type;
    EncoderStage first;
    EncoderStage second;
};

// The lookup compares whole masks, so each supported combination needs its own row. Zlib plus
// bzip2 cannot have one, because 0x02 | 0x10 is 0x12, the LZMA type.
const EncoderPlan kEncoders[] = {
    {kCompressionSparse, SparseCompress, nullptr},
    {kCompressionZlib, ZlibCompress, nullptr},
    {kCompressionImplode, ImplodeCompress, nullptr},
    {kCompressionBzip2, Bzip2Compress, nullptr},
    {kCompressionLzma, LzmaCompress, nullptr},
    {kCompressionSparse | kCompressionZlib, SparseCompress, ZlibCompress},
    {kCompressionSparse | kCompressionBzip2, SparseCompress, Bzip2Compress},
};

// Stages in the order decompression runs them.
struct DecoderPlan {
    uint8_t type;
    int count;
    DecoderStage stages[2];
};

// A two-stage row reverses the encoder's order: 0x22 was sparse-coded and then deflated, so it is
// inflated first.
const DecoderPlan kDecoders[] = {
    {kCompressionHuffman, 1, {HuffmanDecompress}},
    {kCompressionZlib, 1, {ZlibDecompress}},
    {kCompressionImplode, 1, {ExplodeDecompress}},
    {kCompressionBzip2, 1, {Bzip2Decompress}},
    {kCompressionLzma, 1, {LzmaDecompress}},
    {kCompressionSparse, 1, {SparseDecompress}},
    {kCompressionAdpcmMono, 1, {AdpcmDecompressMono}},
    {kCompressionAdpcmStereo, 1, {AdpcmDecompressStereo}},
    {kCompressionSparse | kCompressionZlib, 2, {ZlibDecompress, SparseDecompress}},
    {kCompressionSparse | kCompressionBzip2, 2, {Bzip2Decompress, SparseDecompress}},
    {kCompressionAdpcmMono | kCompressionHuffman, 2, {HuffmanDecompress, AdpcmDecompressMono}},
    {kCompressionAdpcmMono | kCompressionImplode, 2, {ExplodeDecompress, AdpcmDecompressMono}},
    {kCompressionAdpcmStereo | kCompressionHuffman, 2, {HuffmanDecompress, AdpcmDecompressStereo}},
    {kCompressionAdpcmStereo | kCompressionImplode, 2, {ExplodeDecompress, AdpcmDecompressStereo}},
};

const EncoderPlan* FindEncoder(uint8_t type)
{
    for (const EncoderPlan& plan : kEncoders) {
        if (plan.type == type)
            return &plan;
    }
    return nullptr;
}

const DecoderPlan* FindDecoder(uint8_t type)
{
    for (const DecoderPlan& plan : kDecoders) {
        if (plan.type == type)
            return &plan;
    }
    return nullptr;
}

// The ranges are half-open: 10 bytes at 100 and a block starting at 110 do not overlap. Equal
// start addresses count as an overlap even when a size is zero.
bool Overlap(const uint8_t* a, uint32_t aSize, const uint8_t* b, uint32_t bSize)
{
    auto aStart = reinterpret_cast<uintptr_t>(a);
    auto bStart = reinterpret_cast<uintptr_t>(b);
    return a == b || (aStart < bStart + bSize && bStart < aStart + aSize);
}

// A block for the call: the local area when it fits, else the heap.
class CallBuffer {
public:
    CallBuffer(uint64_t size) : data_(size <= kLocalBufferSize ? local_ : Allocate(size)) {}
    ~CallBuffer()
    {
        if (data_ != local_)
            CodecFree(data_);
    }
    CallBuffer(const CallBuffer&) = delete;
    CallBuffer& operator=(const CallBuffer&) = delete;

    uint8_t* Data() const { return data_; }

private:
    static uint8_t* Allocate(uint64_t size)
    {
        return size <= SIZE_MAX ? static_cast<uint8_t*>(CodecAllocate(size_t(size))) : nullptr;
    }

    uint8_t local_[kLocalBufferSize];
    uint8_t* data_;
};

// One encoder stage under the dispatcher's rule: capacity one below its input, and it must save at
// least two bytes.
uint32_t RunEncoder(EncoderStage stage, uint8_t* out, const uint8_t* in, uint32_t inSize, uint8_t option)
{
    // Below 3 bytes the subtractions that follow would wrap or leave nothing to save: for 1,
    // inSize - 2 becomes UINT32_MAX and would accept any size.
    if (inSize < 3)
        return kNoResult;
    uint32_t size = inSize - 1;
    stage(out, &size, in, inSize, option);
    // A stage that fails leaves size at the capacity, which this test rejects. For 100 bytes the
    // capacity is 99: a failure stays at 99, while 98 passes and makes 99 with the type byte, one
    // less than raw.
    return size <= inSize - 2 ? size : kNoResult;
}

// The input-sized scratch buffers of one Compress call; each is free or taken.
class ScratchSet {
public:
    ScratchSet(uint8_t* area, uint32_t bufferSize, int count) : count_(count)
    {
        for (int i = 0; i < count; ++i)
            buffers_[i] = area + uint64_t(i) * bufferSize;
    }

    int Take()
    {
        for (int i = 0; i < count_; ++i) {
            if (!taken_[i]) {
                taken_[i] = true;
                return i;
            }
        }
        return -1;
    }
    void Release(int slot)
    {
        // Slot -1 stands for a result that lies in the output or for the raw input, so callers can
        // release it without a check.
        if (slot >= 0)
            taken_[slot] = false;
    }
    uint8_t* Buffer(int slot) const { return buffers_[slot]; }

private:
    uint8_t* buffers_[kMaxScratch] = {};
    bool taken_[kMaxScratch] = {};
    int count_;
};

void AddUnknownTypeRecord(const char* message, uint8_t type)
{
    ErrorState::Get()->AddRecord(message, type, kErrorDomainArchive);
}

} // namespace

bool System_KComp::Compress(uint8_t* out, uint32_t* outSize, bool* success, const uint8_t* in,
                            uint32_t inSize, uint32_t pairCount, const CompressionPair* pairs)
{
    *success = false;
    if (*outSize < inSize)
        return false;
    bool overlap = Overlap(in, inSize, out, inSize);
    // One buffer serves as the alternate to the output when several pairs compete; an overlap adds
    // one, because the output then cannot be written before the last pair has read the input.
    int scratchCount = (pairCount > 1 ? 1 : 0) + (overlap ? 1 : 0);
    for (uint32_t i = 0; i < pairCount; ++i) {
        const EncoderPlan* plan = FindEncoder(pairs[i].type);
        // The middle result is released before the next pair, so one buffer is enough for all
        // two-stage pairs. An unknown type is counted here too and fails in the main loop.
        if (plan == nullptr || plan->second != nullptr) {
            ++scratchCount;
            break;
        }
    }
    CallBuffer area(pairCount == 0 ? 0 : uint64_t(scratchCount) * inSize);
    if (area.Data() == nullptr)
        return false;
    ScratchSet scratch(area.Data(), inSize, scratchCount);

    const uint8_t* best = in;
    uint32_t bestSize = inSize;
    int bestSlot = -1;
    for (uint32_t i = 0; i < pairCount; ++i) {
        const EncoderPlan* plan = FindEncoder(pairs[i].type);
        // An unknown type fails the whole call, even after an earlier pair has shrunk the piece
        // and even for a piece too short to compress.
        if (plan == nullptr) {
            AddUnknownTypeRecord("System_KComp::Compress - Unrecognized Compression Type", pairs[i].type);
            return false;
        }
        // A stage must save two bytes: pieces under 3 bytes are always stored raw.
        if (inSize < 3)
            continue;
        int destSlot = -1;
        uint8_t* dest = out;
        // Without an overlap, attempts alternate between the output and one scratch buffer, so the
        // best result is never overwritten: if pair 1 wins in the output, pair 2 goes to scratch,
        // and if that wins, pair 3 uses the output again.
        if (overlap || best == out) {
            destSlot = scratch.Take();
            dest = scratch.Buffer(destSlot);
        }
        uint32_t payload;
        if (plan->second == nullptr) {
            payload = RunEncoder(plan->first, dest + 1, in, inSize, pairs[i].option);
        } else {
            int middleSlot = scratch.Take();
            uint8_t* middle = scratch.Buffer(middleSlot);
            uint32_t middleSize = RunEncoder(plan->first, middle, in, inSize, pairs[i].option);
            payload = middleSize == kNoResult
                          ? kNoResult
                          : RunEncoder(plan->second, dest + 1, middle, middleSize, pairs[i].option);
            scratch.Release(middleSlot);
        }
        // The best size counts the winner's type byte, so an equal payload wins: ties go to the later pair.
        if (payload != kNoResult && payload < bestSize) {
            dest[0] = plan->type;
            scratch.Release(bestSlot);
            best = dest;
            bestSlot = destSlot;
            bestSize = payload + 1;
        } else {
            scratch.Release(destSlot);
        }
    }
    // memmove is needed because best may still be the input, which can overlap the output.
    if (best != out && bestSize != 0)
        std::memmove(out, best, bestSize);
    *outSize = bestSize;
    *success = true;
    return true;
}

bool System_KComp::Decompress(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize)
{
    uint32_t capacity = *outSize;
    if (capacity < inSize || inSize == 0)
        return false;
    // This comes before the mask is read, since a raw piece has none and its first byte is data.
    // *outSize already holds the right length.
    if (inSize == capacity) {
        if (in != out)
            std::memmove(out, in, inSize);
        return true;
    }
    const DecoderPlan* plan = FindDecoder(in[0]);
    if (plan == nullptr) {
        AddUnknownTypeRecord("System_KComp::Decompress - Unrecognized Compression Type", in[0]);
        return false;
    }
    bool needTemp = plan->count == 2 || Overlap(in, inSize, out, capacity);
    CallBuffer temp(needTemp ? capacity : 0);
    if (temp.Data() == nullptr)
        return false;

    const uint8_t* source = in + 1;
    uint32_t sourceSize = inSize - 1;
    // For two stages, 2 - 0 is even and gives the temporary block, then 2 - 1 is odd and gives the
    // output.
    for (int j = 0; j < plan->count; ++j) {
        // The last stage aims at the output; a stage never writes over its own input.
        uint8_t* dest = (plan->count - j) % 2 == 1 ? out : temp.Data();
        // This switches a single stage whose output overlaps the input to the temporary block; the
        // copy after the loop then brings the result over.
        if (Overlap(dest, capacity, source, sourceSize))
            dest = dest == out ? temp.Data() : out;
        // Each stage reads its capacity from here and replaces it with its length, so it is reset
        // per stage, and *outSize stays unchanged when one fails.
        uint32_t produced = capacity;
        if (!plan->stages[j](dest, &produced, source, sourceSize))
            return false;
        source = dest;
        sourceSize = produced;
    }
    if (source != out)
        std::memcpy(out, source, sourceSize);
    *outSize = sourceSize;
    return true;
}

} // namespace Tarnvale::Ruzak
