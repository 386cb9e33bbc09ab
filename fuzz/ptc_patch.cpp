// Fuzz target: the PTC patch applier. The input is a flags byte, a 16-bit little-endian source length,
// that many source bytes, then the patch. With bit 0 of the flags the patch's own source CRC is given
// as the stored one (trusted, as an archive's is), so that mutated sources still reach the body.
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
    return 0;
}
