// ChannelFrame.h - the byte format of the local channel: blocks (a 32-bit little-endian length, then
// that many bytes) and messages (a 52-byte header block, then a body block when the header announces
// a body).
//
// ChannelHeader on the wire, little-endian: 0 byte order (0 when sent, not examined), 1 flags, 2-3
// reserved, 4-5 code, 6-7 reserved, 8-11 argument 1, 12-15 argument 2, 16-35 reserved, 36-39 id,
// 40-43 connection, 44-47 body length, 48-51 body pointer. The connection and body-pointer fields
// mean something only in the sender's memory: 0 is sent, and what arrives there is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace CommChannel {

constexpr uint32_t kHeaderSize = 52;
// The largest body accepted: a longer announced length is a read error, and nothing is allocated.
constexpr uint32_t kMaxBodySize = 1u << 20;

enum HeaderFlag : uint8_t {
    kFlagWantsReply = 0x1,
    kFlagIsReply = 0x2,
};

// The header's fields that travel; created zero-filled.
struct ChannelHeader {
    uint8_t byteOrder = 0;
    uint8_t flags = 0;
    uint16_t code = 0;
    uint32_t argument1 = 0;
    uint32_t argument2 = 0;
    uint32_t id = 0;
    uint32_t bodyLength = 0;
};

// One received message; body holds what the body block carried.
struct Message {
    ChannelHeader header;
    std::vector<uint8_t> body;
};

void EncodeHeader(const ChannelHeader& header, uint8_t out[kHeaderSize]);
ChannelHeader DecodeHeader(const uint8_t in[kHeaderSize]);

// Where blocks are read from: fills exactly size bytes, or answers false.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool Read(void* data, size_t size) = 0;
};

// Error codes of the channel that the frame reader reports.
enum FrameResult : int {
    kFrameOk = 0,
    kFrameReadError = 2, // a failed read, a block longer than allowed, or a body too large to accept
};

// Reads one block of at most capacity bytes into out (resized to the block's length).
int ReadBlock(ByteSource& source, uint32_t capacity, std::vector<uint8_t>& out);
// Reads one message: a header block of exactly 52 bytes, then, when it announces a body, a body block
// of at most that length (and at most kMaxBodySize).
int ReadMessage(ByteSource& source, Message& message);

} // namespace CommChannel
