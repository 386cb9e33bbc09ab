// Checksum units: compute a CRC-32 or an MD5 of the range [0, end) of a stream while it passes through,
// and hand the result to a callback when the last byte of the range has passed.
//
// Of every piece read or written, only the bytes from the cursor on are hashed, and only when the piece
// holds the cursor; so the range is hashed exactly once when every byte of it passes at least once, in
// ascending order of first passage. The callback runs at most once; its answer becomes the answer of
// the transfer that completed the range. A write hashes on one worker of the registered pool while the
// calling thread writes; without a pool (or a free worker) the calling thread hashes first. A large
// write that does not end the range is hashed behind: a copy of it is hashed on the worker while the
// caller goes on, and the unit's next transfer (or its close) waits for that hash first.
#pragma once

#include "packages/iounit/IOUnit.h"
#include "system/hash/Md5.h"

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

class IOUnitContainer;
class WorkerPool;

class IOChecksumUnit : public IOUnitWithIdentifier<FourCC("crc ")> {
public:
    // The value handed to the callback (the archive library passes its file unit).
    virtual void SetUserValue(void* value) = 0;

    // The pool whose workers hash during writes; the archive library registers its own. Null: none.
    static void SetWorkerPool(WorkerPool* pool);
    // The registered pool, null for none.
    static WorkerPool* GetWorkerPool();

protected:
    explicit IOChecksumUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
    virtual void Update(const void* data, size_t length) = 0;
    // Calls the callback with the result and answers what it answered.
    virtual int Finish() = 0;
};

// The transfers and the cursor, shared by both algorithms.
class IOChecksumUnitInternal : public IOChecksumUnit {
public:
    // A read or write at or past the end fails with error 10 and the record
    // "IOChecksumUnit::Clamp - Range Error"; a read that reaches past it is cut with a count pointer.
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;
    // A size beyond the end fails.
    bool SetSize(int64_t size) override;
    // A range not completed is never finished: the callback is not called.
    bool Close() override;
    void SetUserValue(void* value) override { userValue_ = value; }

protected:
    IOChecksumUnitInternal(IOUnit* inner, int64_t end);
    ~IOChecksumUnitInternal() override;

    void* userValue_ = nullptr;

private:
    struct HashJob;
    struct Behind;
    static void RunHashJob(void* job);

    bool Clamp(int64_t offset, uint32_t* size, bool cut);
    // Hashes the part of the piece [offset, offset + length) from the cursor on, when it holds the cursor.
    void HashPiece(const uint8_t* data, int64_t offset, uint32_t length);
    bool HashInParallelAndWrite(const uint8_t* data, int64_t offset, uint32_t size);
    // Hands a copy of the piece (which holds the cursor and does not end the range) to a pool worker,
    // which hashes it while the caller goes on; false, having done nothing, without a worker.
    bool HashBehind(const uint8_t* data, int64_t offset, uint32_t size);
    // Waits for the piece hashed behind, if any: every other transfer comes after it.
    void WaitBehind();
    // Runs Finish once the cursor has reached the end; otherwise answers `result`.
    bool Complete(bool result);

    int64_t cursor_ = 0;
    int64_t end_;
    bool finished_ = false;
    Behind* behind_ = nullptr; // made by the first write hashed behind
};

class IOCRCChecksumUnit final : public IOChecksumUnitInternal {
public:
    using Callback = int (*)(void* userValue, uint32_t crc);

    // Takes over the caller's reference to `inner`. No inner: none; no callback: the inner unit itself
    // (no checksum unit is made). `unit`, when given, receives the new checksum unit, or null.
    static IOUnit* Create(IOUnitContainer* container, IOUnit* inner, Callback callback, int64_t end,
                          IOChecksumUnit** unit = nullptr);
    // The same with the stream and its range first.
    static IOUnit* Create(IOUnit* inner, int64_t end, Callback callback, IOUnitContainer* container = nullptr,
                          IOChecksumUnit** unit = nullptr)
    {
        return Create(container, inner, callback, end, unit);
    }
    static uint32_t UnitSize();

    IOCRCChecksumUnit(IOUnit* inner, Callback callback, int64_t end)
        : IOChecksumUnitInternal(inner, end), callback_(callback)
    {
    }

protected:
    // No data starts the CRC again from 0.
    void Update(const void* data, size_t length) override;
    int Finish() override;

private:
    Callback callback_;
    uint32_t crc_ = 0;
};

class IOMD5ChecksumUnit final : public IOChecksumUnitInternal {
public:
    using Callback = int (*)(void* userValue, const uint8_t digest[Md5DigestSize]);

    static IOUnit* Create(IOUnitContainer* container, IOUnit* inner, Callback callback, int64_t end,
                          IOChecksumUnit** unit = nullptr);
    static IOUnit* Create(IOUnit* inner, int64_t end, Callback callback, IOUnitContainer* container = nullptr,
                          IOChecksumUnit** unit = nullptr)
    {
        return Create(container, inner, callback, end, unit);
    }
    static uint32_t UnitSize();

    IOMD5ChecksumUnit(IOUnit* inner, Callback callback, int64_t end);

protected:
    void Update(const void* data, size_t length) override;
    int Finish() override;

private:
    Callback callback_;
    Md5State state_;
};

} // namespace Tarnvale
