// The memory unit: reads within the array, writes that overwrite and extend it.
#include "packages/iounit/IOMemoryUnit.h"

#include "packages/iounit/IOUnitContainer.h"
#include "system/string/HeapArray.h"

#include <algorithm>
#include <cstring>

namespace Tarnvale {

namespace {

class IOMemoryUnitInternal final : public IOMemoryUnit {
public:
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        if (count != nullptr)
            *count = 0;
        if (offset < 0 || offset > length_)
            return false;
        uint32_t available = uint32_t(std::min<int64_t>(size, length_ - offset));
        if (available < size && count == nullptr)
            return false;
        if (available > 0)
            std::memcpy(buffer, bytes_.GetData() + offset, available);
        if (count != nullptr)
            *count = available;
        return true;
    }

    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        if (offset < 0 || offset > kMaxSize - int64_t(size))
            return false;
        int64_t end = offset + size;
        if (size == 0)
            return true;
        if (end > length_)
            Grow(end);
        std::memcpy(bytes_.GetData() + offset, buffer, size);
        return true;
    }

    bool Flush() override { return true; }

    bool GetSize(int64_t* size) override
    {
        *size = length_;
        return true;
    }

    bool SetSize(int64_t size) override
    {
        if (size < 0 || size > kMaxSize)
            return false;
        if (size > length_)
            Grow(size);
        length_ = size;
        return true;
    }

    File* GetFile() override { return nullptr; }

private:
    // Extends the array to `length`; the new bytes are zero. The capacity grows by doubling so that a
    // stream of appends copies each byte a bounded number of times.
    void Grow(int64_t length)
    {
        if (length > bytes_.GetCount())
            bytes_.Resize(uint32_t(std::min<int64_t>(std::max<int64_t>(length, 2 * int64_t(bytes_.GetCount())), kMaxSize)));
        std::memset(bytes_.GetData() + length_, 0, size_t(length - length_));
        length_ = length;
    }

    HeapArray bytes_;
    int64_t length_ = 0;
};

} // namespace

IOMemoryUnit* IOMemoryUnit::Create(IOUnitContainer* container)
{
    return IOUnitContainer::Place<IOMemoryUnitInternal>(container);
}

uint32_t IOMemoryUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOMemoryUnitInternal));
}

} // namespace Tarnvale
