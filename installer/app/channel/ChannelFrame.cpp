// ChannelFrame.cpp - blocks and message headers of the local channel, field by field.
#include "app/channel/ChannelFrame.h"

namespace CommChannel {

namespace {

// Stores the low byte first by shifting, so the host's own byte order doesn't matter: 0x1234
// becomes 34 12.
void Put16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Get16(const uint8_t* in)
{
    return static_cast<uint16_t>(in[0] | in[1] << 8);
}

uint32_t Get32(const uint8_t* in)
{
    // Each byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would
    // shift into the sign bit.
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

} // namespace

void EncodeHeader(const ChannelHeader& header, uint8_t out[kHeaderSize])
{
    // The fields below leave gaps, such as bytes 2 and 3, which would otherwise carry whatever the
    // caller's buffer held.
    for (uint32_t i = 0; i < kHeaderSize; ++i)
        out[i] = 0;
    out[0] = header.byteOrder;
    out[1] = header.flags;
    Put16(out + 4, header.code);
    Put32(out + 8, header.argument1);
    Put32(out + 12, header.argument2);
    Put32(out + 36, header.id);
    Put32(out + 44, header.bodyLength);
    // 40 (connection) and 48 (body pointer) stay 0.
}

ChannelHeader DecodeHeader(const uint8_t in[kHeaderSize])
{
    ChannelHeader header;
    header.byteOrder = in[0];
    header.flags = in[1];
    header.code = Get16(in + 4);
    header.argument1 = Get32(in + 8);
    header.argument2 = Get32(in + 12);
    header.id = Get32(in + 36);
    header.bodyLength = Get32(in + 44);
    return header;
}

// A block is a 4-byte length, then that many bytes. Use out only on kFrameOk, since a failed
// second read leaves it already resized.
int ReadBlock(ByteSource& source, uint32_t capacity, std::vector<uint8_t>& out)
{
    uint8_t length[4];
    if (!source.Read(length, sizeof length))
        return kFrameReadError;
    const uint32_t size = Get32(length);
    // Checked before the resize, so a length from the stream can't force an allocation above
    // capacity.
    if (size > capacity)
        return kFrameReadError;
    out.resize(size);
    if (size != 0 && !source.Read(out.data(), size))
        return kFrameReadError;
    return kFrameOk;
}

int ReadMessage(ByteSource& source, Message& message)
{
    std::vector<uint8_t> block;
    // ReadBlock only caps the size, so a shorter block must be refused here before DecodeHeader
    // reads its fixed offsets.
    if (ReadBlock(source, kHeaderSize, block) != kFrameOk || block.size() != kHeaderSize)
        return kFrameReadError;
    message.header = DecodeHeader(block.data());
    message.body.clear();
    // No body block follows in this case, not even a zero length.
    if (message.header.bodyLength == 0)
        return kFrameOk;
    if (message.header.bodyLength > kMaxBodySize)
        return kFrameReadError;
    // bodyLength is only the cap: with 100 announced and a 60-byte block, body holds 60 bytes.
    return ReadBlock(source, message.header.bodyLength, message.body);
}

} // namespace CommChannel
