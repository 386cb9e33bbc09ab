// Fuzz target: the local channel's frame reader over arbitrary bytes, message after message.
#include "app/channel/ChannelFrame.h"

#include <cstring>

namespace {

// Hands the input to ReadMessage through an in-memory byte source and keeps reading until a call
// returns anything but kFrameOk, trapping when an accepted body is longer than its header declares
// or than kMaxBodySize.
class MemorySource : public CommChannel::ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool Read(void* out, size_t size) override
    {
        // A request larger than what is left fails whole and consumes nothing, so data_ never
        // passes the end.
        if (size > left_)
            return false;
        std::memcpy(out, data_, size);
        data_ += size;
        left_ -= size;
        return true;
    }

private:
    const uint8_t* data_;
    size_t left_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySource source(data, size);
    CommChannel::Message message;
    while (CommChannel::ReadMessage(source, message) == CommChannel::kFrameOk) {
        if (message.body.size() > message.header.bodyLength || message.body.size() > CommChannel::kMaxBodySize)
            __builtin_trap();
    }
    return 0;
}
