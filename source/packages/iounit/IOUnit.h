// IO units: reference-counted byte streams addressed by 64-bit offsets, stacked over one another.
//
// Most units work over an inner unit; at the bottom of a chain lies a unit over a File or over memory.
// A unit holds one reference to its inner unit. Creators of layered units take over the caller's
// reference to the inner unit (and release it when the creation fails). Releasing the last reference
// to the top closes every unit whose count reaches zero, top-down, then destroys them top-down.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnvale {

struct File;

// A four-character class tag packed most significant first: "file" is 0x66696C65.
constexpr uint32_t FourCC(const char (&tag)[5])
{
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8 |
           uint32_t(uint8_t(tag[3]));
}

class IOUnit {
public:
    IOUnit(const IOUnit&) = delete;
    IOUnit& operator=(const IOUnit&) = delete;

    // The class's tag (FourCC).
    virtual uint32_t GetIdentifier() const = 0;
    // With a count pointer a unit may deliver fewer bytes than asked for (at the end of its data) and
    // reports how many; without one, the read succeeds only when every byte was delivered.
    virtual bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count);
    virtual bool Write(const void* buffer, int64_t offset, uint32_t size);
    virtual bool Flush();
    virtual bool GetSize(int64_t* size);
    virtual bool SetSize(int64_t size);
    // The File at the bottom of the chain, or none.
    virtual File* GetFile();
    virtual ~IOUnit() = default;
    // Runs when the reference count reaches zero, before the destructor.
    virtual bool Close();

    static void AddRef(IOUnit* unit);
    // Drops one reference; see the file comment. False when a Close failed; every unit whose count
    // reached zero is destroyed all the same. A null unit answers true.
    static bool Release(IOUnit* unit);
    // The same, and the pointer is cleared.
    static bool Release(IOUnit** unit);

    IOUnit* GetInner() const { return inner_; }
    int32_t GetReferenceCount() const { return referenceCount_.load(std::memory_order_relaxed); }

protected:
    explicit IOUnit(IOUnit* inner) : inner_(inner) {}

    IOUnit* inner_;

private:
    friend class IOUnitContainer;

    uint8_t ownsMemory_ = 0; // set by IOUnitContainer::Place
    std::atomic<int32_t> referenceCount_{1};
};

template <uint32_t Tag>
class IOUnitWithIdentifier : public IOUnit {
public:
    static constexpr uint32_t kIdentifier = Tag;
    uint32_t GetIdentifier() const override { return Tag; }

protected:
    explicit IOUnitWithIdentifier(IOUnit* inner) : IOUnit(inner) {}
};

} // namespace Tarnvale
