// Fuzz target: the PTC patch applier. The input is a flags byte, a 16-bit little-endian source length,
// that many source bytes, then the patch. With bit 0 of the flags the patch's own source CRC is given
// as the stored one (trusted, as an archive's is), so that mutated sources still reach the body.
// Ogg patches are left to the decoder: a few bytes of Vorbis can stand for gigabytes of samples.
#include "operations/patch/InstallerBSDiff.h"
#include "operations/repack/Buffer.h"

#include "system/hash/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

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
    return 0;
}
