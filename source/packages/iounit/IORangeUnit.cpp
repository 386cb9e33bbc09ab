// The range unit: reads and writes confined to a window of the inner unit.
#include "packages/iounit/IORangeUnit.h"

#include "packages/iounit/IOUnitContainer.h"

#include <algorithm>

namespace Tarnvale {

namespace {

class IORangeUnitInternal final : public IORangeUnit {
public:
    IORangeUnitInternal(IOUnit* inner, int64_t start, int64_t end) : IORangeUnit(inner), start_(start), end_(end) {}

    // A read that reaches past the end is cut when a count pointer is given and starts inside the window.
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        if (offset < 0 || offset > end_ - start_) {
            if (count != nullptr)
                *count = 0;
            return false;
        }
        int64_t position = start_ + offset;
        if (position + int64_t(size) > end_) {
            if (count == nullptr || position >= end_) {
                if (count != nullptr)
                    *count = 0;
                return false;
            }
            size = uint32_t(end_ - position);
        }
        return inner_->Read(buffer, position, size, count);
    }

    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        if (offset < 0 || offset > end_ - start_ || start_ + offset + int64_t(size) > end_)
            return false;
        return inner_->Write(buffer, start_ + offset, size);
    }

    bool GetSize(int64_t* size) override
    {
        int64_t inner = 0;
        if (!inner_->GetSize(&inner))
            return false;
        *size = inner <= start_ ? 0 : std::min(inner, end_) - start_;
        return true;
    }

    // The window is fixed: only its own size is accepted, and nothing changes.
    bool SetSize(int64_t size) override { return size == end_ - start_; }

private:
    int64_t start_;
    int64_t end_;
};

} // namespace

IORangeUnit* IORangeUnit::Create(IOUnitContainer* container, int64_t start, int64_t end, IOUnit* inner)
{
    if (inner == nullptr)
        return nullptr;
    if (end < start) {
        IOUnit::Release(inner);
        return nullptr;
    }
    return IOUnitContainer::Place<IORangeUnitInternal>(container, inner, start, end);
}

uint32_t IORangeUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IORangeUnitInternal));
}

} // namespace Tarnvale
