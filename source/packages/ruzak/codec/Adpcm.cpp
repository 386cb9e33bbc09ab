// Adpcm.cpp - ADPCM sound decoding, one byte per sample with a per-channel step index.
#include "packages/ruzak/codec/Adpcm.h"

#include "system/hash/ByteOrder.h"

namespace Tarnvale::Ruzak {

namespace {

// Turns a stream of byte codes into interleaved 16-bit samples. The two stage functions reject
// short input in RunStage and then call AdpcmDecode, which seeds one Channel per sound channel
// from the leading samples and walks the remaining bytes in turn. For a sample code, NextSample
// moves the channel's last sample by a sum of shifted steps, and kIndexAdjust then picks the step
// size for that channel's next code. SampleWriter keeps the output position, and its refusal ends
// the decoding.
constexpr int kStepCount = 89;
constexpr int kInitialStepIndex = 44;

constexpr int16_t kStepTable[kStepCount] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the low five bits of a sample code. Even entries are all -1, so a code that does not
// add the full step (bit 0) makes the next step smaller.
constexpr int8_t kIndexAdjust[32] = {-1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
                                     -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8};

constexpr uint8_t kRepeat = 0x80;
constexpr uint8_t kStepUp = 0x81;
constexpr uint8_t kStepDown = 0x82;

struct Channel {
    int sample;
    int stepIndex;
};

int Clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

class SampleWriter {
public:
    SampleWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

    bool Put(int sample)
    {
        // used_ never passes capacity_, so the subtraction cannot wrap; with an odd capacity the
        // last byte stays unwritten.
        if (capacity_ - used_ < 2)
            return false;
        StoreLittleEndian16(out_ + used_, uint16_t(sample));
        used_ += 2;
        return true;
    }

    uint32_t Used() const { return used_; }

private:
    uint8_t* out_;
    uint32_t capacity_;
    uint32_t used_ = 0;
};

// One sample byte: the step, shifted, plus one shifted step per set bit of its magnitude.
int NextSample(const Channel& channel, uint8_t code, unsigned shift)
{
    // At step index 44 the step is 494. Code 0x05 with shift 2 gives 123 + 494 + 123 = 740, which
    // is added to the sample; 0x45 has the sign bit 0x40 set and subtracts the same 740.
    int step = kStepTable[channel.stepIndex];
    int diff = step >> shift;
    for (unsigned bit = 0; bit < 6; ++bit) {
        if (code & (1u << bit))
            diff += step >> bit;
    }
    return (code & 0x40) ? Clamp(channel.sample - diff, -32768, 32767)
                         : Clamp(channel.sample + diff, -32768, 32767);
}

bool RunStage(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, int channels)
{
    // AdpcmDecode answers 0 for such an input, which the caller could not tell from an empty
    // result, so the stage fails here and leaves *outSize alone.
    if (inSize < 2u + 2u * unsigned(channels))
        return false;
    *outSize = AdpcmDecode(out, *outSize, in, inSize, channels);
    return true;
}

} // namespace

uint32_t AdpcmDecode(uint8_t* out, uint32_t capacity, const uint8_t* in, uint32_t inSize, int channels)
{
    if ((channels != 1 && channels != 2) || inSize < 2u + 2u * unsigned(channels))
        return 0;
    // The mask keeps the shift below 32, where shifting an int is still defined.
    unsigned shift = in[1] & 0x1F;
    uint32_t pos = 2;
    SampleWriter writer(out, capacity);
    Channel state[2];
    for (int c = 0; c < channels; ++c) {
        state[c] = {int16_t(LoadLittleEndian16(in + pos)), kInitialStepIndex};
        pos += 2;
        // The initial samples are output too, ahead of the first coded one.
        if (!writer.Put(state[c].sample))
            return writer.Used();
    }
    int current = 0;
    for (; pos < inSize; ++pos) {
        Channel& channel = state[current];
        uint8_t code = in[pos];
        if (code == kStepUp || code == kStepDown) {
            // Step adjustments keep the channel's turn.
            channel.stepIndex = Clamp(channel.stepIndex + (code == kStepUp ? 8 : -8), 0, kStepCount - 1);
            continue;
        }
        if (code == kRepeat) {
            if (channel.stepIndex > 0)
                --channel.stepIndex;
            if (!writer.Put(channel.sample))
                break;
        } else if (code < 0x80) {
            channel.sample = NextSample(channel, code, shift);
            if (!writer.Put(channel.sample))
                break;
            // The index moves only after the sample was computed, so a code is decoded with the
            // step that earlier codes left behind.
            channel.stepIndex = Clamp(channel.stepIndex + kIndexAdjust[code & 0x1F], 0, kStepCount - 1);
        }
        // Values above 0x82 write nothing but still pass the turn to the other channel.
        current = (current + 1) % channels;
    }
    return writer.Used();
}

bool AdpcmDecompressMono(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    return RunStage(out, outSize, in, inSize, 1);
}

bool AdpcmDecompressStereo(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    return RunStage(out, outSize, in, inSize, 2);
}

} // namespace Tarnvale::Ruzak
