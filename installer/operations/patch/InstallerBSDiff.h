// InstallerBSDiff.h - the PTC patch applier: turns a source into its target from a patch that stores
// the target whole (type 1), carries it as Ogg audio (type 16) or describes it as a difference against
// the source (type 2), optionally run-length packed (type 4). The source is read at random through a
// `PatchSource`, the patch in pieces through a `PatchFile`, and the target handed front to back to a
// `PatchSink`, so none of them need be whole in memory. Patches are outside input: every size, run and
// control value is checked against what the patch, the source and the target hold.
#pragma once

#include "engine/base/Result.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

class Buffer;

// Random access to the source of a difference patch.
class PatchSource {
public:
    virtual ~PatchSource() = default;
    virtual uint32_t GetSize() const = 0;
    // Copies the size bytes at offset (inside the source) to out; false when they cannot be read.
    virtual bool Read(uint8_t* out, uint32_t offset, uint32_t size) = 0;
    // The CRC-32 of the whole source, read front to back; false when it cannot be read.
    virtual bool Crc32(uint32_t& crc);
    // Whether Crc32 may run on another thread while Read serves the application, and Read serve the
    // threads of a target made in parts at once.
    virtual bool SharesReads() const { return false; }
};

// A source held in memory; bytes may be null for a source of 0 bytes.
class MemoryPatchSource final : public PatchSource {
public:
    MemoryPatchSource(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
    uint32_t GetSize() const override { return size_; }
    bool Read(uint8_t* out, uint32_t offset, uint32_t size) override;
    bool Crc32(uint32_t& crc) override;
    bool SharesReads() const override { return true; }

private:
    const uint8_t* bytes_;
    uint32_t size_;
};

// A patch read through its file in bounded pieces. Each part of a difference patch (its control,
// difference and extra blocks; the body of a stored patch; the runs of a packed patch, once to find
// where its blocks begin and then each block's) is read front to back by a reader of its own, so that
// each reader's reads continue each other.
class PatchFile {
public:
    virtual ~PatchFile() = default;
    virtual uint32_t GetSize() const = 0;
    // Copies the size bytes at offset (inside the patch) through reader 0, 1 or 2 to out; false when
    // they cannot be read.
    virtual bool Read(uint32_t reader, uint8_t* out, uint32_t offset, uint32_t size) = 0;
    // The whole patch in memory where it is there already; null otherwise.
    virtual const uint8_t* InMemory() const { return nullptr; }
    // The bytes a reader reads at a time.
    virtual uint32_t PieceSize() const { return 0x100000; }
};

// A patch held in memory.
class MemoryPatchFile final : public PatchFile {
public:
    MemoryPatchFile(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
    uint32_t GetSize() const override { return size_; }
    bool Read(uint32_t reader, uint8_t* out, uint32_t offset, uint32_t size) override;
    const uint8_t* InMemory() const override { return bytes_; }

private:
    const uint8_t* bytes_;
    uint32_t size_;
};

// The bytes of a patch read front to back through one of its readers, a piece at a time; a patch in
// memory is one piece.
class PatchWindow {
public:
    PatchWindow(PatchFile& file, uint32_t reader);

    // The bytes at offset, count of them (at least one, at most wanted) in one run; null when offset
    // is not inside the patch or the bytes cannot be read.
    const uint8_t* At(uint32_t offset, uint32_t wanted, uint32_t& count)
    {
        if ((offset < first_ || offset >= end_) && !Fill(offset))
            return nullptr;
        count = std::min(wanted, end_ - offset);
        return bytes_ + (offset - first_);
    }

    // The bytes held, at patch offsets first .. end (none: first == end).
    const uint8_t* Held(uint32_t& first, uint32_t& end) const
    {
        first = first_;
        end = end_;
        return bytes_;
    }

private:
    bool Fill(uint32_t offset);

    PatchFile& file_;
    uint32_t reader_;
    std::unique_ptr<uint8_t[]> piece_;
    uint32_t capacity_ = 0;
    const uint8_t* bytes_ = nullptr;
    uint32_t first_ = 0; // the patch offset of bytes_[0]
    uint32_t end_ = 0;   // the patch offset after the last byte held
};

// Where the applier puts the target as it produces it, front to back.
class PatchSink {
public:
    virtual ~PatchSink() = default;
    // The target's size, once the patch has been checked that far and before any of its bytes; false
    // refuses the target.
    virtual bool Begin(uint32_t size) = 0;
    // Room for the target's next bytes: at least one byte and at most what is left of the target.
    virtual uint8_t* Room(uint32_t& capacity) = 0;
    // The first count bytes of the last room hold the target's next bytes; false stops the application.
    virtual bool Produced(uint32_t count) = 0;
    // How many parts of the target the sink takes at once (1: only the whole target, front to back).
    virtual uint32_t Parts() const { return 1; }
    // Once begun, a sink for the part of the target from offset on, which is made on a thread of its
    // own beside the part before it, front to back, and ends where the next part begins; this sink
    // itself takes the first part. The sink lives as long as this one; null refuses the part.
    virtual PatchSink* Part(uint32_t offset)
    {
        (void)offset;
        return nullptr;
    }
};

// The target on its way to a sink once begun: the room it gave last and how much of it is filled.
class TargetWindow {
public:
    explicit TargetWindow(PatchSink& sink) : sink_(sink) {}

    // Where the next bytes go, at most wanted of them (count); null when the sink gives no room.
    uint8_t* Next(int64_t wanted, uint32_t& count);
    // The count bytes that Next gave are filled; a full room goes to the sink.
    bool Advance(uint32_t count);
    // Copies the size bytes (zeros for null) into the rooms; false when the sink fails.
    bool Put(const uint8_t* bytes, uint32_t size);
    // Fills size bytes into the rooms, each piece by fill(out, offset among the size bytes, count);
    // false when fill or the sink fails.
    template <class FillPiece>
    bool Fill(uint32_t size, FillPiece fill)
    {
        for (uint32_t done = 0; done < size;) {
            uint32_t count = 0;
            uint8_t* at = Next(size - done, count);
            if (at == nullptr || !fill(at, done, count))
                return false;
            done += count;
            if (!Advance(count))
                return false;
        }
        return true;
    }
    // What is filled of the last room goes to the sink.
    bool Finish() { return filled_ == capacity_ || Hand(); }

private:
    bool Hand();

    PatchSink& sink_;
    uint8_t* room_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t filled_ = 0;
};

// Begins the sink with size and hands it the size bytes (zeros for null) as the whole target.
bool SinkWhole(PatchSink& sink, const uint8_t* bytes, uint32_t size);

// The target whole in a buffer, which Begin sizes.
class BufferPatchSink final : public PatchSink {
public:
    explicit BufferPatchSink(Buffer& output) : output_(output) {}
    bool Begin(uint32_t size) override;
    uint8_t* Room(uint32_t& capacity) override;
    bool Produced(uint32_t count) override;

private:
    Buffer& output_;
    uint32_t filled_ = 0;
};

// Applies the patch to the source into the sink. name is the patch's name for messages; a source CRC
// of 0 means "not known": the applier computes it, on a thread of its own while the body is applied
// when the source shares its reads (a mismatch then fails the application after the sink received the
// target), else reading the whole source before the target's first byte. A patch of type 1 or 16
// reads no source (it may be null); a type 16 patch is decoded through audio, its window
// (InstallerDecompressOggTo). Every failure is an ERROR "{ErrorApplyingPatch%s} " with the reason (an
// Ogg patch's is the decoder's own); the sink may then have received part of a target.
Result& ApplyPatchTo(Result& result, std::string_view name, PatchSource* source, uint32_t sourceCrc,
                     const uint8_t* patch, uint32_t patchSize, PatchSink& sink, Buffer& audio);
// ApplyPatchTo from a patch read through its file in pieces: a packed patch's runs are read once to
// find where its blocks begin, then each block from its runs.
Result& ApplyPatchTo(Result& result, std::string_view name, PatchSource* source, uint32_t sourceCrc,
                     PatchFile& patch, PatchSink& sink, Buffer& audio);
// ApplyPatchTo from a source in memory into the output, which it resizes; the output's content is
// undefined after a failure.
Result& ApplyPatch(Result& result, std::string_view name, const uint8_t* source, uint32_t sourceSize,
                   uint32_t sourceCrc, const uint8_t* patch, uint32_t patchSize, Buffer& output);
// False only for a patch of at least 24 bytes of type 1 or 16.
bool PatchNeedsSource(const uint8_t* patch, uint32_t patchSize);
// The same for a patch read through its file; a header that cannot be read needs a source.
bool PatchNeedsSource(PatchFile& patch);

namespace VTUpdate {

// ApplyPatchTo's work: the header, the stored and Ogg types, the source's size and CRC, the difference.
Result& PTCApply(Result& result, std::string_view name, PatchSource* source, uint32_t sourceCrc, PatchFile& patch,
                 PatchSink& sink, Buffer& audio);
// A difference patch (type 2, or type 4 read from its runs) into the sink, begun with the target's size
// once the body's lengths agree with it and a packed patch's runs fill its unpacked size. False for any
// malformed patch, a source that cannot be read or a sink that stops.
bool PTCApply_BSDiff(const uint8_t* patch, uint32_t patchSize, PatchSink& sink, uint32_t targetSize,
                     PatchSource& source);
// The unpacked form of a type-4 patch (its header with type 2, then the unpacked runs); size is the
// packed size in and the unpacked size out. Null when the unpacked size is below 24 or more than the
// runs could give, a literal run reaches past the patch, or the runs end short of the unpacked size.
std::unique_ptr<uint8_t[]> UnpackPatchRLE(const uint8_t* patch, uint32_t& size);
// Applies a type-2 patch. Every block must be consumed exactly; false otherwise.
bool ApplyBSDiff(const uint8_t* patch, uint32_t patchSize, PatchSink& sink, uint32_t targetSize, PatchSource& source);
// A 32-bit sign-magnitude number (sign in bit 31), little-endian.
int64_t ReadSignMagnitude32(const uint8_t* at);

} // namespace VTUpdate
