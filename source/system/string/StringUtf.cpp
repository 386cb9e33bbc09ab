// StringUtf.cpp - UTF-8 / UTF-16 conversions at the edge to the operating system.
//
// The decoder is lenient on purpose: continuation bytes are not checked, a stray continuation byte
// becomes the unit of its own value and values beyond U+10FFFF become U+FFFD. It never reads past
// the input length or past a NUL.
#include "system/string/String.h"

#include "system/string/InlineBuffer.h"

namespace Tarnvale::String {
namespace {

// Sequence length by lead byte; 0 is the terminator.
int SequenceLength(unsigned char lead) {
    if (lead == 0x00) return 0;
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

// What (value << 6) + byte accumulates from the length prefixes and continuation markers.
constexpr std::uint32_t kSequenceOffset[7] = {0,         0,          0x3080,    0xE2080,
                                              0x3C82080, 0xFA082080, 0x82082080};

void Store(std::uint32_t* out, std::uint32_t value) {
    if (out != nullptr)
        *out = value;
}

// The value of the `sequence` bytes at `bytes`, continuation bytes taken as they are.
std::uint32_t DecodeSequence(const unsigned char* bytes, int sequence) {
    std::uint32_t value = 0;
    for (int i = 0; i < sequence; ++i)
        value = (value << 6) + bytes[i];
    return value - kSequenceOffset[sequence];
}

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

int Utf8ToUtf16(char16_t* output, std::uint32_t capacity, const char* input, std::int32_t inputLength,
                std::uint32_t* unitsWritten, std::uint32_t* bytesRead) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input == nullptr ? "" : input);
    const bool terminated = inputLength < 0;
    const std::uint32_t length = terminated ? UINT32_MAX : static_cast<std::uint32_t>(inputLength);
    std::uint32_t read = 0, written = 0;
    int result;
    for (;;) {
        if (read == length) {
            result = -1;
            break;
        }
        int sequence = SequenceLength(bytes[read]);
        if (sequence == 0) {
            if (written == capacity) {
                result = 1;
                break;
            }
            output[written++] = 0;
            result = 0;
            break;
        }
        // The whole sequence must lie within the input: before its end and before any NUL.
        int available = 1;
        while (available < sequence && read + available < length && bytes[read + available] != 0)
            ++available;
        if (available < sequence) {
            result = -sequence;
            break;
        }
        std::uint32_t value = DecodeSequence(bytes + read, sequence);
        if (value > 0x10FFFF)
            value = 0xFFFD;
        std::uint32_t units = value > 0xFFFF ? 2 : 1;
        if (capacity - written < units) {
            result = 1;
            break;
        }
        if (units == 1) {
            output[written++] = static_cast<char16_t>(value);
        } else {
            output[written++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            output[written++] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        }
        read += sequence;
    }
    Store(unitsWritten, written);
    Store(bytesRead, read);
    return result;
}

bool Utf8HoldsNul(const char* input) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input == nullptr ? "" : input);
    for (std::uint32_t read = 0;;) {
        int sequence = SequenceLength(bytes[read]);
        if (sequence == 0)
            return false;
        int available = 1;
        while (available < sequence && bytes[read + available] != 0)
            ++available;
        if (available < sequence)
            return false; // cut short by the terminator: the decoder stops there
        if (DecodeSequence(bytes + read, sequence) == 0)
            return true;
        read += static_cast<std::uint32_t>(sequence);
    }
}

int Utf16ToUtf8(char* output, std::uint32_t capacity, const char16_t* input, std::int32_t inputLength,
                std::uint32_t* bytesWritten, std::uint32_t* unitsRead) {
    static const char16_t kEmpty[1] = {0};
    if (input == nullptr)
        input = kEmpty;
    const std::uint32_t length =
        inputLength < 0 ? UINT32_MAX : static_cast<std::uint32_t>(inputLength);
    std::uint32_t read = 0, written = 0;
    int result;
    for (;;) {
        if (read == length) {
            result = -1;
            break;
        }
        std::uint32_t value = input[read];
        std::uint32_t units = 1;
        if (value == 0) {
            if (written == capacity) {
                result = 1;
                break;
            }
            output[written++] = '\0';
            result = 0;
            break;
        }
        if (IsHighSurrogate(value)) {
            if (read + 1 == length) {
                result = -1;
                break;
            }
            std::uint32_t low = input[read + 1];
            if (IsLowSurrogate(low)) {
                value = (value << 10) + low - 56613888;
                units = 2;
            }
        }
        int size = value < 0x80 ? 1 : value < 0x800 ? 2 : value <= 0xFFFF ? 3 : 4;
        if (capacity - written < static_cast<std::uint32_t>(size)) {
            result = size;
            break;
        }
        auto* out = reinterpret_cast<unsigned char*>(output + written);
        switch (size) {
        case 1:
            out[0] = static_cast<unsigned char>(value);
            break;
        case 2:
            out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
            break;
        case 3:
            out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
            break;
        default:
            out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
            out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
            break;
        }
        written += static_cast<std::uint32_t>(size);
        read += units;
    }
    Store(bytesWritten, written);
    Store(unitsRead, read);
    return result;
}

int Utf16ToUtf8Z(const char16_t* input, char* output, std::uint32_t capacity) {
    return Utf16ToUtf8(output, capacity, input, -1, nullptr, nullptr);
}

std::uint32_t WideLength(const char16_t* text) {
    std::uint32_t length = 0;
    while (text != nullptr && text[length] != 0)
        ++length;
    return length;
}

WideBuffer::WideBuffer(const char* text) {
    // Every UTF-8 sequence gives at most as many units as it has bytes, so length + 1 always fits.
    Resize(Length(text) + 1);
    std::uint32_t written = 0;
    if (Utf8ToUtf16(GetData(), GetCount(), text, -1, &written, nullptr) != 0)
        GetData()[written] = 0; // a sequence cut short by the NUL was left out
}

} // namespace Tarnvale::String
