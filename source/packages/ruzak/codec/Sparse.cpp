// Sparse.cpp - run-length coding of zero bytes.
#include "packages/ruzak/codec/Sparse.h"

#include "system/hash/ByteOrder.h"

#include <cstring>

namespace Tarnvale::Ruzak {

namespace {

constexpr uint32_t kMaxLiteral = 128;  // control 0xFF
constexpr uint32_t kMinZeros = 3;      // control 0x00
constexpr uint32_t kMaxZeros = 130;    // control 0x7F

// Appends to the output while keeping it strictly below its capacity.
class SparseWriter {
public:
    SparseWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

    bool Put(uint8_t control, const uint8_t* data = nullptr, uint32_t length = 0)
    {
        if (uint64_t(used_) + 1 + length >= capacity_)
            return false;
        out_[used_++] = control;
        if (length != 0)
            std::memcpy(out_ + used_, data, length);
        used_ += length;
        return true;
    }

    bool PutLength(uint32_t length)
    {
        if (capacity_ <= 4)
            return false;
        StoreBigEndian32(out_ + used_, length);
        used_ += 4;
        return true;
    }

    uint32_t Used() const { return used_; }

private:
    uint8_t* out_;
    uint32_t capacity_;
    uint32_t used_ = 0;
};

bool PutLiterals(SparseWriter& writer, const uint8_t* data, uint32_t length)
{
    while (length > kMaxLiteral + 1) {
        if (!writer.Put(0xFF, data, kMaxLiteral))
            return false;
        data += kMaxLiteral;
        length -= kMaxLiteral;
    }
    // 129 would leave a single byte for a run of its own; splitting it 1 + 128 keeps the 0xFF run.
    if (length == kMaxLiteral + 1) {
        if (!writer.Put(0x80, data, 1))
            return false;
        data += 1;
        length -= 1;
    }
    return length == 0 || writer.Put(uint8_t(0x80 | (length - 1)), data, length);
}

// Writes the zero runs for `zeros` and leaves in it the 1 or 2 zeros it did not consume, which start
// the next scan.
bool PutZeros(SparseWriter& writer, uint32_t& zeros)
{
    while (zeros > kMaxZeros + kMinZeros) {
        if (!writer.Put(uint8_t(kMaxZeros - kMinZeros)))
            return false;
        zeros -= kMaxZeros;
    }
    // 131-133 would leave 1-3 zeros behind one 0x7F run; a 3-run first keeps the remainder whole.
    if (zeros > kMaxZeros) {
        if (!writer.Put(0x00))
            return false;
        zeros -= kMinZeros;
    }
    if (zeros >= kMinZeros) {
        if (!writer.Put(uint8_t(zeros - kMinZeros)))
            return false;
        zeros = 0;
    }
    return true;
}

} // namespace

void SparseCompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t)
{
    SparseWriter writer(out, *outSize);
    if (!writer.PutLength(inSize))
        return;
    uint32_t pos = 0;
    while (inSize - pos >= 4) {
        // The literal part ends after the last non-zero byte before the first run of 3+ zeros.
        uint32_t literalEnd = pos;
        uint32_t scan = pos;
        uint32_t zeros = 0;
        while (scan < inSize) {
            if (in[scan] != 0) {
                literalEnd = ++scan;
                zeros = 0;
                continue;
            }
            ++zeros;
            ++scan;
            if (zeros >= kMinZeros)
                break;
        }
        while (scan < inSize && in[scan] == 0 && zeros >= kMinZeros) {
            ++zeros;
            ++scan;
        }
        if (!PutLiterals(writer, in + pos, literalEnd - pos))
            return;
        pos = literalEnd;
        uint32_t left = zeros;
        if (!PutZeros(writer, left))
            return;
        pos += zeros - left;
    }
    if (pos < inSize) {
        bool allZero = true;
        for (uint32_t i = pos; i < inSize; ++i)
            allZero = allZero && in[i] == 0;
        bool written = allZero ? writer.Put(uint8_t(kMaxZeros - kMinZeros))
                               : writer.Put(0xFF, in + pos, inSize - pos);
        if (!written)
            return;
    }
    *outSize = writer.Used();
}

bool SparseDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    if (inSize < 5)
        return false;
    uint32_t length = LoadBigEndian32(in);
    if (length > *outSize)
        return false;
    uint32_t pos = 4;
    uint32_t written = 0;
    while (pos < inSize && written < length) {
        uint8_t control = in[pos++];
        uint32_t missing = length - written;
        if (control & 0x80) {
            uint32_t run = (control & 0x7F) + 1u;
            if (run > missing)
                run = missing;
            if (run > inSize - pos)
                return false;
            std::memcpy(out + written, in + pos, run);
            pos += run;
            written += run;
        } else {
            uint32_t run = control + kMinZeros;
            if (run > missing)
                run = missing;
            std::memset(out + written, 0, run);
            written += run;
        }
    }
    if (written != length)
        return false;
    *outSize = length;
    return true;
}

} // namespace Tarnvale::Ruzak
