// The lock unit: every operation but Close holds the unit's lock around the inner unit's operation.
#include "packages/iounit/IOLockUnit.h"

#include "packages/iounit/IOUnitContainer.h"
#include "system/thread/Mutex.h"

namespace Tarnvale {

namespace {

// Guards the inner unit with a lock that it is given.
class IOLockUnitInternal : public IOLockUnit {
public:
    IOLockUnitInternal(IOUnit* inner, Mutex* lock) : IOLockUnit(inner), lock_(lock) {}

    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        MutexGuard guard(lock_);
        return inner_->Read(buffer, offset, size, count);
    }
    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        MutexGuard guard(lock_);
        return inner_->Write(buffer, offset, size);
    }
    bool Flush() override
    {
        MutexGuard guard(lock_);
        return inner_->Flush();
    }
    bool GetSize(int64_t* size) override
    {
        MutexGuard guard(lock_);
        return inner_->GetSize(size);
    }
    bool SetSize(int64_t size) override
    {
        MutexGuard guard(lock_);
        return inner_->SetSize(size);
    }
    File* GetFile() override
    {
        MutexGuard guard(lock_);
        return inner_->GetFile();
    }

private:
    Mutex* lock_;
};

// The lock unit that brings its own lock.
class IOOwnedLockUnitInternal final : public IOLockUnitInternal {
public:
    explicit IOOwnedLockUnitInternal(IOUnit* inner) : IOLockUnitInternal(inner, &ownLock_) { MutexInit(&ownLock_); }
    ~IOOwnedLockUnitInternal() override { MutexDestroy(&ownLock_); }

private:
    Mutex ownLock_;
};

} // namespace

IOLockUnit* IOLockUnit::Create(IOUnitContainer* container, IOUnit* inner)
{
    if (inner == nullptr)
        return nullptr;
    return IOUnitContainer::Place<IOOwnedLockUnitInternal>(container, inner);
}

uint32_t IOLockUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOOwnedLockUnitInternal));
}

} // namespace Tarnvale
