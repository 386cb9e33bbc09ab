// The file units: the bottom of a chain, over an open File of the file interface.
//
// The plain unit passes transfers to the File. The aligned unit serves files opened unbuffered
// (kFileModeWriteThrough): transfers whose buffer address and size are multiples of the volume's sector
// size go to the File as they are, others through a 1 MiB bounce buffer in sector-rounded pieces. It
// keeps a logical size beside the file's sector-rounded physical size and trims the file to the logical
// size when it closes. Offsets given to the aligned unit must be multiples of its alignment.
//
// Both units take reads from several threads at once (positioned reads; an aligned unit's read that
// finds the bounce buffer in use by another takes one of its own); the other operations come from one
// thread at a time, while no read runs.
#pragma once

#include "packages/iounit/IOUnit.h"

#include <atomic>
#include <cstdint>

namespace Tarnvale {

class IOUnitContainer;

class IOFileUnit : public IOUnitWithIdentifier<FourCC("file")> {
public:
    // The aligned file unit when the mode has kFileModeWriteThrough, else the plain file unit; none when
    // the file cannot be opened (File::Open has reported why).
    static IOFileUnit* Create(const char* path, uint32_t mode);
    static IOFileUnit* Create(IOUnitContainer* container, const char* path, uint32_t mode);

protected:
    IOFileUnit() : IOUnitWithIdentifier(nullptr) {}
};

class IOCoreFileUnit : public IOFileUnit {
public:
    static IOCoreFileUnit* Create(IOUnitContainer* container, const char* path, uint32_t mode);
    static uint32_t UnitSize();

    // While the thread's retry flag is set and the streaming store says that the file may be read
    // straight from disk, the read bypasses the file stacks. With a count pointer the answer is true
    // when at least one byte was read (or none was asked for).
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;
    bool Flush() override;
    // The size in the File's information; all bits set when it is unavailable. Always true.
    bool GetSize(int64_t* size) override;
    bool SetSize(int64_t size) override;
    File* GetFile() override { return file_; }
    bool Close() override;

protected:
    friend class IOUnitContainer;
    IOCoreFileUnit() = default;
    bool Open(const char* path, uint32_t mode);

    File* file_ = nullptr;
};

class IOCoreAlignedFileUnit : public IOCoreFileUnit {
public:
    static constexpr uint32_t kBounceSize = 1024 * 1024;
    // The alignment used when the volume's sector size cannot be learned.
    static constexpr uint32_t kFallbackAlignment = 65536;

    static IOCoreAlignedFileUnit* Create(IOUnitContainer* container, const char* path, uint32_t mode);
    static uint32_t UnitSize();

    // Whether aligned units opened from now on ask the host for unbuffered transfers (the default).
    // Turned off, they use the host's buffered transfers and align as on a volume whose sector size
    // cannot be learned; tests and benchmarks run that path with it.
    static void SetDirectTransfers(bool enabled);

    uint32_t GetAlignment() const { return mask_ + 1; }
    // Whether this unit's File transfers bypass the host's cache.
    bool IsDirect() const { return direct_ != 0; }

    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;
    // The logical size; always true.
    bool GetSize(int64_t* size) override;
    bool SetSize(int64_t size) override;
    bool Close() override;
    ~IOCoreAlignedFileUnit() override;

private:
    friend class IOUnitContainer;
    IOCoreAlignedFileUnit() = default;
    bool SetUp();
    bool IsAligned(const void* buffer, uint32_t size) const;
    uint32_t RoundUp(uint32_t size) const { return (size + mask_) & ~mask_; }
    bool WritePiece(uint8_t* bounce, const uint8_t* data, int64_t offset, uint32_t size);
    void FreeBounce();
    // The bounce buffer for one transfer: the unit's, or while another transfer holds it, one
    // allocated for this one (its allocation in `raw`); null when there is none. ReleaseBounce gives
    // it back.
    uint8_t* AcquireBounce(uint8_t** raw);
    void ReleaseBounce(uint8_t* raw);

    uint8_t* bounceRaw_ = nullptr;
    uint8_t* bounce_ = nullptr;
    std::atomic<bool> bounceBusy_{false};
    uint32_t mask_ = kFallbackAlignment - 1;
    int64_t logicalSize_ = 0;
    uint8_t direct_ = 0;
};

} // namespace Tarnvale
