// The plain and the sector-aligned file unit.
#include "packages/iounit/IOFileUnit.h"

#include "packages/iounit/IOFilePlatform.h"
#include "packages/iounit/IOUnitContainer.h"
#include "packages/iounit/StreamingHooks.h"
#include "system/file/File.h"
#include "system/memory/StackedAllocator.h"
#include "system/thread/ThreadLocalStorage.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Tarnvale {

namespace {

// SetUp reads this once for each unit, so a change leaves units that are already set up with the
// transfers and alignment they have.
std::atomic<bool> g_directTransfers{true};

// Leaves out kFileModeWriteThrough: unbuffered transfers work in whole sectors, while Close uses
// this mode to set a size that may end inside one.
constexpr uint32_t kTrimMode = kFileModeWrite | kFileModeShareRead | kFileModeShareWrite | kFileModeOpenExisting;

int64_t SizeOf(File* file)
{
    // A size with all bits set turns into -1 through the signed cast.
    return int64_t(File::GetInfoOfFile(file)->size);
}

} // namespace

// ---- creation ----

IOFileUnit* IOFileUnit::Create(const char* path, uint32_t mode)
{
    return Create(nullptr, path, mode);
}

IOFileUnit* IOFileUnit::Create(IOUnitContainer* container, const char* path, uint32_t mode)
{
    if (mode & kFileModeWriteThrough)
        return IOCoreAlignedFileUnit::Create(container, path, mode);
    return IOCoreFileUnit::Create(container, path, mode);
}

bool IOCoreFileUnit::Open(const char* path, uint32_t mode)
{
    return File::Open(path, mode, &file_);
}

IOCoreFileUnit* IOCoreFileUnit::Create(IOUnitContainer* container, const char* path, uint32_t mode)
{
    auto* unit = IOUnitContainer::Place<IOCoreFileUnit>(container);
    // Only an opened unit leaves here, so the other methods use file_ without a null check.
    if (!unit->Open(path, mode)) {
        IOUnitContainer::Discard(container, unit);
        return nullptr;
    }
    return unit;
}

uint32_t IOCoreFileUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOCoreFileUnit));
}

// ---- plain file unit ----

bool IOCoreFileUnit::Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    // The direct read goes by path and opens the file a second time, leaving file_ untouched.
    if (IsThreadRetryFlagSet() && StreamingHooks::CanReadDirect(file_->path))
        return IOFilePlatform::ReadDirect(file_->path, buffer, offset, size, count);
    if (count == nullptr)
        return File::ReadAt(file_, buffer, size, offset);
    *count = size;
    // The count pointer passes the wanted size in and the bytes read out, so it is preset to size
    // and zeroed again on failure.
    if (!File::ReadAt(file_, buffer, count, offset))
        *count = 0;
    return *count > 0 || size == 0;
}

bool IOCoreFileUnit::Write(const void* buffer, int64_t offset, uint32_t size)
{
    return File::WriteAt(file_, buffer, size, offset);
}

bool IOCoreFileUnit::Flush()
{
    return File::Flush(file_);
}

bool IOCoreFileUnit::GetSize(int64_t* size)
{
    *size = SizeOf(file_);
    return true;
}

bool IOCoreFileUnit::SetSize(int64_t size)
{
    return File::SetSize(file_, size, kFileOriginBegin);
}

bool IOCoreFileUnit::Close()
{
    File* file = file_;
    // Cleared before the close, so that the unit does not keep a pointer to a closed File.
    file_ = nullptr;
    return File::Close(file);
}

// ---- aligned file unit ----

void IOCoreAlignedFileUnit::SetDirectTransfers(bool enabled)
{
    g_directTransfers.store(enabled, std::memory_order_relaxed);
}

IOCoreAlignedFileUnit* IOCoreAlignedFileUnit::Create(IOUnitContainer* container, const char* path, uint32_t mode)
{
    auto* unit = IOUnitContainer::Place<IOCoreAlignedFileUnit>(container);
    // The order matters: SetUp takes the size and the sector size from the file_ that Open sets.
    if (!unit->Open(path, mode) || !unit->SetUp()) {
        IOUnitContainer::Discard(container, unit);
        return nullptr;
    }
    return unit;
}

uint32_t IOCoreAlignedFileUnit::UnitSize()
{
    return IOUnitContainer::Round(sizeof(IOCoreAlignedFileUnit));
}

// Fixes the alignment for the unit's lifetime and allocates the bounce buffer to match; Read,
// Write and SetSize all round with the mask chosen here.
bool IOCoreAlignedFileUnit::SetUp()
{
    logicalSize_ = SizeOf(file_);
    uint32_t sector = 0;
    if (g_directTransfers.load(std::memory_order_relaxed)) {
        sector = IOFilePlatform::GetSectorSize(file_);
        direct_ = sector != 0 && IOFilePlatform::EnableUnbuffered(file_);
    }
    // The mask arithmetic needs a power of two. A sector of 4096 gives mask 4095; 3072 fails the
    // test, since 3072 & 3071 is 2048, and takes the fallback. A known sector size stays in use
    // even when the host refuses unbuffered transfers.
    mask_ = sector != 0 && (sector & (sector - 1)) == 0 ? sector - 1 : kFallbackAlignment - 1;
    // The extra mask_ bytes leave room to move the start up to a boundary. With mask 0xFFF, a
    // block at 0x10010 gives a bounce buffer at 0x11000, and a full kBounceSize still fits behind
    // it.
    bounceRaw_ = static_cast<uint8_t*>(
        Memory::Allocate(kBounceSize + mask_, 0, __FILE__, __LINE__, "IOCoreAlignedFileUnit"));
    bounce_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(bounceRaw_) + mask_) & ~uintptr_t(mask_));
    return true;
}

IOCoreAlignedFileUnit::~IOCoreAlignedFileUnit()
{
    FreeBounce();
}

void IOCoreAlignedFileUnit::FreeBounce()
{
    Memory::Free(bounceRaw_, 0, __FILE__, __LINE__, "IOCoreAlignedFileUnit");
    // Close frees the buffer before the destructor runs; clearing both pointers keeps the
    // destructor from freeing the block twice and makes AcquireBounce return null from then on.
    bounceRaw_ = nullptr;
    bounce_ = nullptr;
}

uint8_t* IOCoreAlignedFileUnit::AcquireBounce(uint8_t** raw)
{
    *raw = nullptr;
    if (bounce_ == nullptr)
        return nullptr;
    // The exchange returns the old value, so exactly one thread sees false and gets the shared
    // buffer. Its acquire pairs with the release store in ReleaseBounce.
    if (!bounceBusy_.exchange(true, std::memory_order_acquire))
        return bounce_;
    *raw = static_cast<uint8_t*>(Memory::Allocate(kBounceSize + mask_, 0, __FILE__, __LINE__, "IOCoreAlignedFileUnit"));
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(*raw) + mask_) & ~uintptr_t(mask_));
}

void IOCoreAlignedFileUnit::ReleaseBounce(uint8_t* raw)
{
    // A null raw means that the transfer held the unit's own buffer, which is only marked free
    // again.
    if (raw != nullptr)
        Memory::Free(raw, 0, __FILE__, __LINE__, "IOCoreAlignedFileUnit");
    else
        bounceBusy_.store(false, std::memory_order_release);
}

bool IOCoreAlignedFileUnit::IsAligned(const void* buffer, uint32_t size) const
{
    // The offset is not tested here; the caller has to keep it a multiple of the alignment.
    return (reinterpret_cast<uintptr_t>(buffer) & mask_) == 0 && (size & mask_) == 0;
}

bool IOCoreAlignedFileUnit::Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    if (IsAligned(buffer, size))
        return IOCoreFileUnit::Read(buffer, offset, size, count);
    uint8_t* raw;
    uint8_t* bounce = AcquireBounce(&raw);
    if (bounce == nullptr)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    bool read = true;
    while (copied < size) {
        // With sector 4096, a read of 1,500,000 bytes takes a piece of 1,048,576 and one of
        // 451,424, the latter read as 454,656. Full pieces keep the following offsets aligned.
        uint32_t piece = std::min(size - copied, kBounceSize);
        uint32_t delivered = 0;
        read = IOCoreFileUnit::Read(bounce, offset + copied, RoundUp(piece), &delivered);
        if (!read)
            break;
        // The rounded read can deliver more than was asked for; the surplus stays in the bounce
        // buffer and never reaches the caller.
        uint32_t used = std::min(delivered, piece);
        std::memcpy(out + copied, bounce, used);
        copied += used;
        if (used < piece)
            break;
    }
    ReleaseBounce(raw);
    if (count != nullptr) {
        *count = copied;
        return read;
    }
    // Without a count the caller could not notice a short read, so anything less than size is a
    // failure.
    return copied == size;
}

// One piece of at most the bounce size, written with its length rounded up to the alignment. The bytes
// that the rounding adds are read from the file first, so that a write in the middle of the file keeps
// what follows it in the last sector; past the end of the file they are zero.
bool IOCoreAlignedFileUnit::WritePiece(uint8_t* bounce, const uint8_t* data, int64_t offset, uint32_t size)
{
    // With mask 4095 and size 5000, whole is 4096, rounded 8192 and tail 4096: only the last,
    // partly covered sector is read back.
    uint32_t whole = size & ~mask_;
    uint32_t rounded = RoundUp(size);
    if (rounded != size) {
        uint32_t tail = rounded - whole;
        uint32_t delivered = tail;
        if (!File::ReadAt(file_, bounce + whole, &delivered, offset + whole))
            delivered = 0;
        std::memset(bounce + whole + delivered, 0, tail - delivered);
    }
    // Must follow the read of the tail, which fills the whole last sector: the new data then
    // overlays its front, and the file's old bytes remain behind it.
    std::memcpy(bounce, data, size);
    return File::WriteAt(file_, bounce, rounded, offset);
}

bool IOCoreAlignedFileUnit::Write(const void* buffer, int64_t offset, uint32_t size)
{
    if (size == 0)
        return true;
    if (IsAligned(buffer, size)) {
        if (!File::WriteAt(file_, buffer, size, offset))
            return false;
    } else {
        uint8_t* raw;
        uint8_t* bounce = AcquireBounce(&raw);
        if (bounce == nullptr)
            return false;
        auto* data = static_cast<const uint8_t*>(buffer);
        bool written = true;
        for (uint32_t done = 0; written && done < size;) {
            uint32_t piece = std::min(size - done, kBounceSize);
            written = WritePiece(bounce, data + done, offset + done, piece);
            done += piece;
        }
        ReleaseBounce(raw);
        if (!written)
            return false;
    }
    // Grows by the caller's size, not the rounded one, and only after every piece was written. A
    // write of 100 bytes inside a file of 10,000 leaves it at 10,000.
    logicalSize_ = std::max(logicalSize_, offset + int64_t(size));
    return true;
}

bool IOCoreAlignedFileUnit::GetSize(int64_t* size)
{
    *size = logicalSize_;
    return true;
}

bool IOCoreAlignedFileUnit::SetSize(int64_t size)
{
    logicalSize_ = size;
    // The mask is widened before it is inverted; a 32-bit complement would clear the upper half of
    // a size beyond 4 GiB. With mask 4095, a size of 5000 makes the file 8192 bytes long, and
    // Close trims it back.
    return File::SetSize(file_, (size + mask_) & ~int64_t(mask_), kFileOriginBegin);
}

bool IOCoreAlignedFileUnit::Close()
{
    FreeBounce();
    char path[1024];
    // The path and the physical size are taken while the File is still open, because the trim
    // below needs both after the close.
    std::strncpy(path, file_->path, sizeof path - 1);
    path[sizeof path - 1] = '\0';
    int64_t physical = SizeOf(file_);
    bool closed = IOCoreFileUnit::Close();
    if (!closed || physical <= logicalSize_)
        return closed;
    // The rounded writes padded the file past its logical size: cut the padding off.
    File* trim = nullptr;
    if (!File::Open(path, kTrimMode, &trim))
        return false;
    bool trimmed = File::SetSize(trim, logicalSize_, kFileOriginBegin);
    // The close comes first in the expression so that it also runs when the trim failed.
    return File::Close(trim) && trimmed;
}

} // namespace Tarnvale
