// LzmaStreams.h - the memory streams that the LZMA block codec hands to the LZMA SDK's encoder.
//
// Both are reference counted in the manner of the system's component objects: the count starts at 1,
// `AddRef` and `Release` answer the new count, the release that reaches 0 deletes the object, and
// `QueryInterface` answers only the base identity. Create them with new and end them with Release.
#pragma once

#include <cstddef>
#include <cstdint>

#include <Types.h>

namespace Tarnvale::Ruzak {

// A 128-bit interface identity in its usual four fields.
struct InterfaceId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    bool operator==(const InterfaceId& other) const = default;
};

// {00000000-0000-0000-C000-000000000046}, the identity every such object answers.
inline constexpr InterfaceId kIUnknownId = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Status values of the streams' calls.
enum StreamResult : int32_t {
    kStreamOk = 0,
    kStreamNoInterface = int32_t(0x80004002),
    kStreamFail = int32_t(0x80004005),
};

class MemoryStreamBase {
public:
    MemoryStreamBase(const MemoryStreamBase&) = delete;
    MemoryStreamBase& operator=(const MemoryStreamBase&) = delete;

    // For the base identity: *object = this, one more reference, kStreamOk. Otherwise *object = null
    // and kStreamNoInterface.
    int32_t QueryInterface(const InterfaceId& id, void** object);
    uint32_t AddRef();
    uint32_t Release();

protected:
    MemoryStreamBase() = default;
    virtual ~MemoryStreamBase() = default;

private:
    uint32_t references_ = 1;
};

// Reads a memory block that the caller keeps alive; reading never fails.
class CInStreamMemory final : public MemoryStreamBase {
public:
    CInStreamMemory(const uint8_t* block, uint64_t length);

    // Copies min(size, what remains) bytes from the position and advances it; always kStreamOk.
    int32_t Read(void* buffer, size_t size, size_t* count);
    ISeqInStream* Stream() { return &adapter_.stream; }

private:
    struct Adapter {
        ISeqInStream stream;
        CInStreamMemory* self;
    };
    static SRes ReadThunk(void* adapter, void* buffer, size_t* size);

    Adapter adapter_;
    const uint8_t* block_;
    uint64_t length_;
    uint64_t position_ = 0;
};

// Appends to a memory block of a fixed capacity; every write is all or nothing.
class COutStreamMemory final : public MemoryStreamBase {
public:
    COutStreamMemory(uint8_t* buffer, uint64_t capacity);

    // Appends size bytes and reports size; when they do not fit, nothing is written, the overflow is
    // marked, the count is 0 and the answer kStreamFail.
    int32_t Write(const void* data, size_t size, size_t* count);
    // Appends `value` `repeat` times under the same rule.
    int32_t WriteRepeated(uint8_t value, uint64_t repeat, uint64_t* count);

    ISeqOutStream* Stream() { return &adapter_.stream; }
    uint64_t Written() const { return written_; }
    bool Overflow() const { return overflow_; }

private:
    struct Adapter {
        ISeqOutStream stream;
        COutStreamMemory* self;
    };
    static size_t WriteThunk(void* adapter, const void* data, size_t size);
    // Marks the overflow when `size` bytes do not fit.
    bool Fits(uint64_t size);

    Adapter adapter_;
    uint8_t* buffer_;
    uint64_t capacity_;
    uint64_t written_ = 0;
    bool overflow_ = false;
};

} // namespace Tarnvale::Ruzak
