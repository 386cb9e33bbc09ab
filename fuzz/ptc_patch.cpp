// Fuzz target: the PTC patch applier. The input is a flags byte, a 16-bit little-endian source length,
// that many source bytes, then the patch. With bit 0 of the flags the patch's own source CRC is given
// as the stored one (trusted, as an archive's is), so that mutated sources still reach the body. Each
// patch is applied from memory, through a file in pieces and in parts side by side, alike.
// Ogg patches are left to the decoder: a few bytes of Vorbis can stand for gigabytes of samples.
#include "operations/patch/InstallerBSDiff.h"
#include "operations/patch/Buffer.h"

#include "system/hash/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The patch read through a "file" in pieces of a few bytes, as the converters read a patch archive's
// member: it must give what the patch in memory gives.
class PiecePatch final : public PatchFile {
public:
    PiecePatch(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
    uint32_t GetSize() const override { return size_; }
    bool Read(uint32_t reader, uint8_t* out, uint32_t offset, uint32_t size) override
    {
        if (reader > 2 || offset > size_ || size > size_ - offset)
            std::abort();
        std::memcpy(out, bytes_ + offset, size);
        return true;
    }
    uint32_t PieceSize() const override { return 7; }

private:
    const uint8_t* bytes_;
    uint32_t size_;
};

// The target in a buffer, taken in up to three parts side by side, each written at its place: it must
// give what the whole target gives, and no part may write into the next one's.
class PartsSink final : public PatchSink {
public:
    explicit PartsSink(Buffer& output) : output_(output) {}
    bool Begin(uint32_t size) override
    {
        output_.Resize(size);
        starts_[0] = ends_[0] = 0;
        parts_ = 1;
        return true;
    }
    uint8_t* Room(uint32_t& capacity) override { return RoomOf(0, capacity); }
    bool Produced(uint32_t count) override
    {
        ends_[0] += count;
        return true;
    }
    uint32_t Parts() const override { return kParts; }
    PatchSink* Part(uint32_t offset) override
    {
        if (parts_ == kParts || offset <= starts_[parts_ - 1] || offset > output_.GetSize())
            std::abort();
        starts_[parts_] = ends_[parts_] = offset;
        later_[parts_ - 1] = Later{this, parts_};
        return &later_[parts_++ - 1];
    }
    // Whether each part ended at or before the next one's start.
    bool Apart() const
    {
        for (uint32_t part = 0; part + 1 < parts_; ++part)
            if (ends_[part] > starts_[part + 1])
                return false;
        return true;
    }

private:
    static constexpr uint32_t kParts = 3;
    struct Later final : PatchSink {
        Later() = default;
        Later(PartsSink* whole, uint32_t part) : whole(whole), part(part) {}
        bool Begin(uint32_t) override { std::abort(); }
        uint8_t* Room(uint32_t& capacity) override { return whole->RoomOf(part, capacity); }
        bool Produced(uint32_t count) override
        {
            whole->ends_[part] += count;
            return true;
        }
        PartsSink* whole = nullptr;
        uint32_t part = 0;
    };
    uint8_t* RoomOf(uint32_t part, uint32_t& capacity)
    {
        capacity = output_.GetSize() - ends_[part];
        return output_.GetData() + ends_[part];
    }

    Buffer& output_;
    uint32_t starts_[kParts] = {};
    uint32_t ends_[kParts] = {};
    Later later_[kParts - 1];
    uint32_t parts_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t sourceSize = Tarnvale::LoadLittleEndian16(data + 1);
    if (size - 3 < sourceSize)
        return 0;
    const uint8_t* source = data + 3;
    const uint8_t* patch = source + sourceSize;
    const uint32_t patchSize = static_cast<uint32_t>(size - 3 - sourceSize);
    if (patchSize >= 24 && patch[3] == 16)
        return 0;
    const uint32_t crc = (data[0] & 1) != 0 && patchSize >= 8 ? Tarnvale::LoadLittleEndian32(patch + 4) : 0;
    static const std::unique_ptr<Buffer> output = std::make_unique<Buffer>();
    Result result;
    ApplyPatch(result, "fuzz.ptc", source, static_cast<uint32_t>(sourceSize), crc, patch, patchSize, *output);
    // A patch that applies never gives more than its blocks or the source can carry.
    if (!result.IsError() && output->GetSize() > 128 * uint64_t(patchSize) + Buffer::kInlineCapacity)
        std::abort();

    static const std::unique_ptr<Buffer> streamed = std::make_unique<Buffer>();
    static const std::unique_ptr<Buffer> audio = std::make_unique<Buffer>();
    MemoryPatchSource from(source, static_cast<uint32_t>(sourceSize));
    BufferPatchSink sink(*streamed);
    PiecePatch file(patch, patchSize);
    Result read;
    ApplyPatchTo(read, "fuzz.ptc", &from, crc, file, sink, *audio);
    if (read.level != result.level || read.message != result.message ||
        (!result.IsError() && (streamed->GetSize() != output->GetSize() ||
                               std::memcmp(streamed->GetData(), output->GetData(), output->GetSize()) != 0)))
        std::abort();

    // And in parts, as the patch tool makes a patch in memory.
    static const std::unique_ptr<Buffer> inParts = std::make_unique<Buffer>();
    PartsSink parts(*inParts);
    Result made;
    ApplyPatchTo(made, "fuzz.ptc", &from, crc, patch, patchSize, parts, *audio);
    if (made.level != result.level || made.message != result.message || !parts.Apart() ||
        (!result.IsError() && (inParts->GetSize() != output->GetSize() ||
                               std::memcmp(inParts->GetData(), output->GetData(), output->GetSize()) != 0)))
        std::abort();
    return 0;
}
