// The ARC4 unit: the published cipher's 256-byte state and two indices, and the scratch buffer in
// which writes are enciphered so that the caller's bytes stay as they are.
#include "packages/iounit/IOARC4Unit.h"

#include "packages/iounit/IOUnitContainer.h"
#include "system/memory/StackedAllocator.h"

#include <cstring>
#include <utility>

namespace Tarnvale {

namespace {

// Enciphers a byte stream by XOR with a keystream drawn from a state that the constructor sets up
// once from the key. A read passes through the inner unit first and is then changed in place in
// the caller's buffer; a write is copied to the scratch buffer, changed there and passed on. Both
// directions draw on the same state and indices, so a byte moved either way advances the one
// keystream, and the offset given has no influence on it.
class IOARC4UnitInternal final : public IOARC4Unit {
public:
    IOARC4UnitInternal(IOUnit* inner, const uint8_t* key, uint32_t keyLength, uint32_t bufferSize)
        : IOARC4Unit(inner), bufferSize_(bufferSize)
    {
        for (int i = 0; i < 256; ++i)
            state_[i] = uint8_t(i);
        uint8_t j = 0;
        for (int i = 0; i < 256; ++i) {
            // The key repeats over the 256 steps and j wraps as a byte. With key bytes 1, 2, 3 the
            // first step gives j = 0 + 0 + 1 = 1 and swaps entries 0 and 1; the second then finds
            // 0 in entry 1 and gives j = 1 + 0 + 2 = 3.
            j = uint8_t(j + state_[i] + key[i % keyLength]);
            std::swap(state_[i], state_[j]);
        }
        if (bufferSize_ != 0)
            buffer_ = static_cast<uint8_t*>(Memory::Allocate(bufferSize_, 0, __FILE__, __LINE__, "IOARC4Unit"));
    }

    ~IOARC4UnitInternal() override
    {
        if (buffer_ != nullptr)
            Memory::Free(buffer_, 0, __FILE__, __LINE__, "IOARC4Unit");
    }

    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        uint32_t read = size;
        if (!inner_->Read(buffer, offset, size, count))
            return false;
        // A short read may draw only as many keystream bytes as arrived, or the next read would be
        // out of step.
        if (count != nullptr)
            read = *count;
        Apply(static_cast<uint8_t*>(buffer), read);
        return true;
    }

    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        // Refused before any keystream is drawn, so the stream stays in step.
        if (size > bufferSize_)
            return false;
        if (size == 0)
            return inner_->Write(buffer, offset, 0);
        std::memcpy(buffer_, buffer, size);
        Apply(buffer_, size);
        return inner_->Write(buffer_, offset, size);
    }

private:
    // XORs the next `length` keystream bytes into `bytes`.
    void Apply(uint8_t* bytes, uint32_t length)
    {
        for (uint32_t n = 0; n < length; ++n) {
            i_ = uint8_t(i_ + 1);
            j_ = uint8_t(j_ + state_[i_]);
            std::swap(state_[i_], state_[j_]);
            bytes[n] ^= state_[uint8_t(state_[i_] + state_[j_])];
        }
    }

    uint8_t state_[256];
    uint8_t i_ = 0;
    uint8_t j_ = 0;
    uint32_t bufferSize_;
    uint8_t* buffer_ = nullptr;
};

} // namespace

IOARC4Unit* IOARC4Unit::Create(const uint8_t* key, uint32_t keyLength, uint32_t bufferSize, IOUnit* inner,
                               IOUnitContainer* container)
{
    if (inner == nullptr)
        return nullptr;
    if (key == nullptr || keyLength == 0 || keyLength > 256) {
        IOUnit::Release(inner);
        return nullptr;
    }
    return IOUnitContainer::Place<IOARC4UnitInternal>(container, inner, key, keyLength, bufferSize);
}

uint32_t IOARC4Unit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOARC4UnitInternal));
}

} // namespace Tarnvale
