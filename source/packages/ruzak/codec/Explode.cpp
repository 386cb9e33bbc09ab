// Explode.cpp - decoding of the PKWARE-style imploded format.
#include "packages/ruzak/codec/Explode.h"

#include <array>
#include <cstring>

namespace Tarnvale::Ruzak {

// Decodes an imploded stream through a 4096-byte circular window. Explode builds an ExplodeState
// and calls Run, which checks the two header bytes and lets Items read literals and
// length-distance pairs until the end length appears. Items draws all its input from Bits,
// directly or through Symbol, which matches bits against canonical codes built from the length
// tables here. Literals and copies land in the window, which Flush passes to the output whenever
// it fills and once more at the end.
const uint16_t ExplodeTables::kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
// The extra bits are added to the base of the same symbol: symbol 8 covers lengths 10 and 11, and
// symbol 15 reaches 264 + 255 = 519, the end length.
const uint8_t ExplodeTables::kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t ExplodeTables::kLengthCodeLengths[16] = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
const uint8_t ExplodeTables::kDistanceCodeLengths[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
const uint8_t ExplodeTables::kLiteralCodeLengths[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12,  8,  7, 12, 12,  7, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,
     4, 10,  8, 12, 10, 12, 10,  8,  7,  7,  8,  9,  7,  6,  7,  8,
     7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8, 12, 11,  7,  9, 11,
    12,  6,  7,  6,  6,  5,  7,  8,  8,  6, 11,  9,  6,  7,  6,  6,
     7, 11,  6,  6,  6,  7,  9,  8,  9,  9, 11,  8, 11,  9, 12,  8,
    12,  5,  6,  6,  6,  5,  6,  6,  6,  5, 11,  7,  5,  6,  5,  5,
     6, 10,  5,  5,  5,  5,  8,  7,  8,  8, 10, 11, 11, 12, 12, 12,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13};

namespace {

// Must stay a power of two, because Copy wraps positions with kWindowSize - 1, and at least 4096,
// the largest distance the format's fields can express.
constexpr uint32_t kWindowSize = 4096;

// A canonical code: codes per length and the symbols in code order (shorter codes first, then
// ascending symbols).
template <int N>
struct CanonicalCode {
    std::array<uint16_t, ExplodeTables::kMaxBits + 1> count{};
    std::array<uint16_t, N> symbol{};
};

// Scans all symbols once per code length, which yields the order Symbol relies on: for the length
// codes, symbol 0 (2 bits) comes first, then 1, 2 and 3 (3 bits each).
template <int N>
CanonicalCode<N> MakeCode(const uint8_t (&lengths)[N])
{
    CanonicalCode<N> code;
    for (int s = 0; s < N; ++s)
        ++code.count[lengths[s]];
    int next = 0;
    for (int length = 1; length <= ExplodeTables::kMaxBits; ++length) {
        for (int s = 0; s < N; ++s) {
            if (lengths[s] == length)
                code.symbol[next++] = uint16_t(s);
        }
    }
    return code;
}

const CanonicalCode<16> kLengthCode = MakeCode(ExplodeTables::kLengthCodeLengths);
const CanonicalCode<64> kDistanceCode = MakeCode(ExplodeTables::kDistanceCodeLengths);
const CanonicalCode<256> kLiteralCode = MakeCode(ExplodeTables::kLiteralCodeLengths);

class ExplodeState {
public:
    ExplodeState(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t capacity)
        : in_(in), left_(inSize), out_(out), capacity_(capacity)
    {
    }

    // Fixed-width field, least significant bit first; false when the input ends first.
    bool Bits(int count, uint32_t& value)
    {
        // Loads a byte only when the buffered bits do not suffice, so nothing beyond the needed
        // input is touched. With fields of at most 8 bits the buffer never holds more than 15.
        while (bitCount_ < count) {
            if (left_ == 0)
                return false;
            bitBuffer_ |= uint32_t(*in_++) << bitCount_;
            --left_;
            bitCount_ += 8;
        }
        // A count of 0 gives the value 0 and consumes nothing, which length symbols without extra
        // bits depend on.
        value = bitBuffer_ & ((1u << count) - 1);
        bitBuffer_ >>= count;
        bitCount_ -= count;
        return true;
    }

    // One symbol of a canonical code, read most significant bit first from inverted stream bits.
    template <int N>
    ExplodeStatus Symbol(const CanonicalCode<N>& code, uint32_t& symbol)
    {
        int codeValue = 0;
        int first = 0;
        int index = 0;
        // first is the lowest code value of the current length and index the position of its
        // symbol. In the length code, stream bits 1, 0, 1 invert to 0, 1, 0: no code has 1 bit,
        // value 1 lies past the single 2-bit code, and at 3 bits value 2 equals first, so
        // symbol[1] is the answer.
        for (int length = 1; length <= ExplodeTables::kMaxBits; ++length) {
            uint32_t bit;
            if (!Bits(1, bit))
                return kExplodeInputEnded;
            codeValue |= int(bit ^ 1);
            int count = code.count[length];
            int offset = codeValue - first;
            if (offset >= 0 && offset < count && index + offset < N) {
                symbol = code.symbol[size_t(index + offset)];
                return kExplodeOk;
            }
            index += count;
            first = (first + count) << 1;
            codeValue <<= 1;
        }
        return kExplodeBadCode;
    }

    ExplodeStatus Run();

    uint32_t Produced() const { return produced_; }

private:
    ExplodeStatus Items(int literalMode, int dictionaryBits);
    ExplodeStatus Copy(uint32_t length, uint32_t distance);

    void Put(uint8_t byte)
    {
        window_[fill_++] = byte;
    }

    // Hands the window to the output; refused when it would exceed the capacity.
    bool Flush()
    {
        // produced_ never exceeds capacity_, so the subtraction cannot wrap. A refused flush
        // writes nothing and leaves fill_ as it was.
        if (fill_ > capacity_ - produced_)
            return false;
        if (fill_ != 0)
            std::memcpy(out_ + produced_, window_, fill_);
        produced_ += fill_;
        // Only the fill position restarts; the old bytes stay in the window because later copies
        // may still reach back to them.
        fill_ = 0;
        firstWindow_ = false;
        return true;
    }

    const uint8_t* in_;
    uint32_t left_;
    uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    // Not initialized; the distance check in Copy keeps bytes that were never written from being
    // read.
    uint8_t window_[kWindowSize];
    uint32_t fill_ = 0;
    bool firstWindow_ = true;
    uint8_t* out_;
    uint32_t capacity_;
    uint32_t produced_ = 0;
};

ExplodeStatus ExplodeState::Copy(uint32_t length, uint32_t distance)
{
    // Before the first flush only fill_ bytes exist to copy from. Afterwards the whole window
    // holds decoded data, so every distance up to 4096 is valid.
    if (firstWindow_ && distance > fill_)
        return kExplodeBadDistance;
    for (uint32_t i = 0; i < length; ++i) {
        // Going byte by byte lets a copy read its own output: distance 1 repeats the last byte
        // length times. The mask wraps backwards, so fill position 10 with distance 20 reads from
        // 4086.
        Put(window_[(fill_ - distance) & (kWindowSize - 1)]);
        // The window must be emptied as soon as it is full, since the next Put would write past
        // its end.
        if (fill_ == kWindowSize && !Flush())
            return kExplodeOutputFull;
    }
    return kExplodeOk;
}

ExplodeStatus ExplodeState::Items(int literalMode, int dictionaryBits)
{
    for (;;) {
        uint32_t flag;
        if (!Bits(1, flag))
            return kExplodeInputEnded;
        uint32_t value;
        if (flag == 0) {
            ExplodeStatus status = kExplodeOk;
            if (literalMode == 0)
                status = Bits(8, value) ? kExplodeOk : kExplodeInputEnded;
            else
                status = Symbol(kLiteralCode, value);
            if (status != kExplodeOk)
                return status;
            Put(uint8_t(value));
            if (fill_ == kWindowSize && !Flush())
                return kExplodeOutputFull;
            continue;
        }
        uint32_t symbol;
        ExplodeStatus status = Symbol(kLengthCode, symbol);
        if (status != kExplodeOk)
            return status;
        uint32_t extra = 0;
        if (!Bits(ExplodeTables::kLengthExtra[symbol], extra))
            return kExplodeInputEnded;
        uint32_t length = ExplodeTables::kLengthBase[symbol] + extra;
        // Tested before the distance is read, because the end item carries none.
        if (length == uint32_t(ExplodeTables::kEndLength))
            return kExplodeOk;
        status = Symbol(kDistanceCode, symbol);
        if (status != kExplodeOk)
            return status;
        // Two-byte copies always use 2 low bits, which limits them to distance 256. Otherwise,
        // with 6 dictionary bits, symbol 3 and low value 5 give (3 << 6) + 5 + 1 = 198.
        int lowBits = length == 2 ? 2 : dictionaryBits;
        uint32_t low;
        if (!Bits(lowBits, low))
            return kExplodeInputEnded;
        status = Copy(length, (symbol << lowBits) + low + 1);
        if (status != kExplodeOk)
            return status;
    }
}

ExplodeStatus ExplodeState::Run()
{
    uint32_t literalMode;
    uint32_t dictionaryBits;
    if (!Bits(8, literalMode))
        return kExplodeInputEnded;
    if (literalMode > 1)
        return kExplodeBadLiteralMode;
    if (!Bits(8, dictionaryBits))
        return kExplodeInputEnded;
    // These widths allow distances up to 1024, 2048 and 4096, so none exceeds the window.
    if (dictionaryBits < 4 || dictionaryBits > 6)
        return kExplodeBadDictionaryBits;
    ExplodeStatus status = Items(int(literalMode), int(dictionaryBits));
    // What the window still holds goes out at the end, and also after a failure of the stream.
    if (status != kExplodeOutputFull && !Flush() && status == kExplodeOk)
        status = kExplodeOutputFull;
    // A stream error keeps its own status even if the last flush was refused; only a successful
    // decode turns into kExplodeOutputFull.
    return status;
}

} // namespace

ExplodeResult Explode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t capacity)
{
    ExplodeState state(in, inSize, out, capacity);
    ExplodeStatus status = state.Run();
    return {status, state.Produced()};
}

bool ExplodeDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    // *outSize serves as the capacity here and is replaced only on success, possibly by a smaller
    // length.
    ExplodeResult result = Explode(in, inSize, out, *outSize);
    if (result.status != kExplodeOk)
        return false;
    *outSize = result.produced;
    return true;
}

// Leaves the output untouched.
void ImplodeCompress(uint8_t*, uint32_t* outSize, const uint8_t*, uint32_t inSize, uint8_t)
{
    *outSize = inSize;
}

} // namespace Tarnvale::Ruzak
