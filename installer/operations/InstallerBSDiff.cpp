// InstallerBSDiff.cpp - the PTC header checks, the run-length unpacking and the difference body.
//
// Sizes from the patch are checked before anything is sized from them: the output of a difference
// patch only once its three block lengths add up to the target, the unpacked copy of a packed patch
// only when its runs could fill it. All position arithmetic is 64-bit.
#include "operations/InstallerBSDiff.h"

#include "operations/Buffer.h"
#include "operations/InstallerOgg.h"

#include "engine/MessageFormatting.h"

#include "system/hash/ByteOrder.h"
#include "system/hash/Checksum.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kHeaderSize = 24;
constexpr uint8_t kVersion = 4;
constexpr uint8_t kTypeStored = 1;
constexpr uint8_t kTypeDifference = 2;
constexpr uint8_t kTypePacked = 4;
constexpr uint8_t kTypeOgg = 16;
constexpr uint32_t kTypeOffset = 3;
constexpr uint32_t kPackedDataOffset = 28;
constexpr uint32_t kBodyOffset = 56;
constexpr uint32_t kTripleSize = 12;
constexpr uint64_t kLongestRun = 128;

struct Header {
    int16_t headerSize;
    uint8_t version;
    uint8_t type;
    uint32_t sourceCrc;
    uint32_t sourceSize;
    uint32_t targetSize;
};

Header ReadHeader(const uint8_t* patch)
{
    return {static_cast<int16_t>(Tarnvale::LoadLittleEndian16(patch)), patch[2], patch[kTypeOffset],
            Tarnvale::LoadLittleEndian32(patch + 4), Tarnvale::LoadLittleEndian32(patch + 8),
            Tarnvale::LoadLittleEndian32(patch + 12)};
}

// The ERROR of a failed application: the patch's name, then the reason, both localized.
Result& Fail(Result& result, std::string_view name, const std::string& detail)
{
    return result = Result::Error(Localize("{ErrorApplyingPatch%s} ", std::string(name).c_str()) + detail);
}

// out[i] += from[i] (modulo 256) for n bytes, eight at a time: the low seven bits of each byte are
// added without carrying into the next byte, and the top bit is the exclusive or of both and that carry.
void AddBytes(uint8_t* out, const uint8_t* from, size_t n)
{
    constexpr uint64_t kTopBits = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, from + i, 8);
        const uint64_t sum = ((a & ~kTopBits) + (b & ~kTopBits)) ^ ((a ^ b) & kTopBits);
        std::memcpy(out + i, &sum, 8);
    }
    for (; i < n; ++i)
        out[i] = static_cast<uint8_t>(out[i] + from[i]);
}

// The reason for a target larger than the patch can give.
std::string InvalidTargetSize(uint32_t targetSize, uint32_t stored)
{
    return Localize("(Invalid target size: %u bytes, but the patch stores %u.) {ContactTechSupport} (VTUpdate::PTCApply)",
                    targetSize, stored);
}

// Adds the source bytes at old .. old + count (those inside the source) to the output bytes.
void AddSource(uint8_t* out, int64_t count, int64_t old, const uint8_t* source, int64_t sourceSize)
{
    const int64_t first = old < 0 ? -old : 0;
    const int64_t end = std::min(count, sourceSize - old);
    if (first < end)
        AddBytes(out + first, source + old + first, static_cast<size_t>(end - first));
}

} // namespace

Result& ApplyPatch(Result& result, std::string_view name, const uint8_t* source, uint32_t sourceSize,
                   uint32_t sourceCrc, const uint8_t* patch, uint32_t patchSize, Buffer& output)
{
    return VTUpdate::PTCApply(result, name, source, sourceSize, sourceCrc, patch, patchSize, output);
}

bool PatchNeedsSource(const uint8_t* patch, uint32_t patchSize)
{
    return !(patchSize >= kHeaderSize && (patch[kTypeOffset] == kTypeStored || patch[kTypeOffset] == kTypeOgg));
}

namespace VTUpdate {

Result& PTCApply(Result& result, std::string_view name, const uint8_t* source, uint32_t sourceSize, uint32_t sourceCrc,
                 const uint8_t* patch, uint32_t patchSize, Buffer& output)
{
    if (patchSize < kHeaderSize)
        return Fail(result, name,
                    Localize("(Invalid header: the patch has only %u bytes.) {ContactTechSupport} (VTUpdate::PTCApply)",
                             patchSize));
    const Header header = ReadHeader(patch);
    if (header.headerSize != static_cast<int16_t>(kHeaderSize) || header.version != kVersion)
        return Fail(result, name,
                    Localize("(Invalid header: size %d, version %d.) {ContactTechSupport} (VTUpdate::PTCApply)",
                             header.headerSize, header.version));
    output.Resize(0);

    if (header.type == kTypeStored) {
        if (header.targetSize > patchSize - kHeaderSize)
            return Fail(result, name, InvalidTargetSize(header.targetSize, patchSize - kHeaderSize));
        output.Resize(header.targetSize);
        if (header.targetSize > 0)
            std::memcpy(output.GetData(), patch + kHeaderSize, header.targetSize);
        return result = Result::Ok();
    }
    if (header.type == kTypeOgg)
        return InstallerDecompressOgg(result, patch + kHeaderSize, patchSize - kHeaderSize, output);

    if (header.sourceSize != sourceSize)
        return Fail(result, name,
                    Localize("(Invalid source file size: expected %d, actual %d.) {ContactTechSupport} "
                             "(VTUpdate::PTCApply)",
                             static_cast<int>(header.sourceSize), static_cast<int>(sourceSize)));
    const uint32_t crc = sourceCrc != 0 ? sourceCrc : Tarnvale::Crc32(source, sourceSize, 0);
    if (crc != header.sourceCrc)
        return Fail(result, name,
                    Localize("(CRC mismatch: expected 0x%08x, actual 0x%08x.) {ContactTechSupport} (VTUpdate::PTCApply)",
                             header.sourceCrc, crc));
    if (patchSize == kHeaderSize) {
        // No body: the patch says nothing of the target's bytes; they are zeros. Twenty-four bytes
        // are no reason to allocate: a target beyond the shared buffers' inline storage is refused.
        if (header.targetSize > Buffer::kInlineCapacity)
            return Fail(result, name, InvalidTargetSize(header.targetSize, 0));
        output.Resize(header.targetSize);
        if (header.targetSize > 0)
            std::memset(output.GetData(), 0, header.targetSize);
        return result = Result::Ok();
    }
    if (header.type != kTypeDifference && header.type != kTypePacked)
        return Fail(result, name,
                    Localize("(Unknown flags: %d.) {ContactTechSupport} (VTUpdate::PTCApply)", header.type));
    if (!PTCApply_BSDiff(patch, patchSize, output, header.targetSize, source, sourceSize))
        return Fail(result, name, Localize("(PTCApply_BSDiff flunked.) {ContactTechSupport} (VTUpdate::PTCApply)"));
    return result = Result::Ok();
}

bool PTCApply_BSDiff(const uint8_t* patch, uint32_t patchSize, Buffer& output, uint32_t targetSize,
                     const uint8_t* source, uint32_t sourceSize)
{
    if (patchSize < 32)
        return false;
    if (patch[kTypeOffset] != kTypePacked)
        return ApplyBSDiff(patch, patchSize, output, targetSize, source, sourceSize);
    uint32_t unpackedSize = patchSize;
    const std::unique_ptr<uint8_t[]> unpacked = UnpackPatchRLE(patch, unpackedSize);
    return unpacked != nullptr && ApplyBSDiff(unpacked.get(), unpackedSize, output, targetSize, source, sourceSize);
}

std::unique_ptr<uint8_t[]> UnpackPatchRLE(const uint8_t* patch, uint32_t& size)
{
    if (size < kPackedDataOffset)
        return nullptr;
    const uint32_t unpackedSize = Tarnvale::LoadLittleEndian32(patch + kHeaderSize);
    // Every byte of packed data gives at most one run of 128 bytes.
    if (unpackedSize < kHeaderSize ||
        unpackedSize - kHeaderSize > kLongestRun * (uint64_t(size) - kPackedDataOffset))
        return nullptr;
    std::unique_ptr<uint8_t[]> unpacked(new uint8_t[unpackedSize]);
    std::memcpy(unpacked.get(), patch, kHeaderSize);
    uint32_t read = kPackedDataOffset;
    uint32_t written = kHeaderSize;
    while (read < size) {
        const uint8_t control = patch[read++];
        const uint32_t length = std::min<uint32_t>((control & 0x7F) + 1, unpackedSize - written);
        if (control >= 0x80) {
            if (length > size - read)
                return nullptr;
            std::memcpy(unpacked.get() + written, patch + read, length);
            read += length;
        } else {
            std::memset(unpacked.get() + written, 0, length);
        }
        written += length;
    }
    // Runs that end short would leave the rest of the copy unwritten.
    if (written != unpackedSize)
        return nullptr;
    unpacked[kTypeOffset] = kTypeDifference;
    size = unpackedSize;
    return unpacked;
}

bool ApplyBSDiff(const uint8_t* patch, uint32_t patchSize, Buffer& output, uint32_t targetSize, const uint8_t* source,
                 uint32_t sourceSize)
{
    if (patchSize < kBodyOffset || patch[kTypeOffset] != kTypeDifference ||
        std::memcmp(patch + kHeaderSize, "BSDIFF40", 8) != 0)
        return false;
    const int64_t controlLength = ReadSignMagnitude32(patch + 32);
    const int64_t differenceLength = ReadSignMagnitude32(patch + 40);
    const int64_t target = ReadSignMagnitude32(patch + 48);
    if (controlLength < 0 || differenceLength < 0 || target != int64_t(targetSize))
        return false;
    const int64_t extraLength = int64_t(patchSize) - kBodyOffset - controlLength - differenceLength;
    // Each triple writes x bytes of the difference block and y of the extra block, so a patch whose
    // blocks are consumed exactly writes their sum: anything else fails before the output is sized.
    if (extraLength < 0 || differenceLength + extraLength != target)
        return false;
    const uint8_t* control = patch + kBodyOffset;
    const uint8_t* difference = control + controlLength;
    const uint8_t* extra = difference + differenceLength;

    output.Resize(targetSize);
    uint8_t* out = output.GetData();
    int64_t controlAt = 0, differenceAt = 0, extraAt = 0;
    int64_t newPosition = 0, oldPosition = 0;
    while (newPosition < target) {
        if (controlLength - controlAt < kTripleSize)
            return false;
        const int64_t x = ReadSignMagnitude32(control + controlAt);
        const int64_t y = ReadSignMagnitude32(control + controlAt + 4);
        const int64_t z = ReadSignMagnitude32(control + controlAt + 8);
        controlAt += kTripleSize;
        if (x < 0 || y < 0 || newPosition + x > target || x > differenceLength - differenceAt)
            return false;
        std::memcpy(out + newPosition, difference + differenceAt, size_t(x));
        differenceAt += x;
        AddSource(out + newPosition, x, oldPosition, source, sourceSize);
        newPosition += x;
        if (newPosition + y > target || y > extraLength - extraAt)
            return false;
        std::memcpy(out + newPosition, extra + extraAt, size_t(y));
        extraAt += y;
        newPosition += y;
        oldPosition += x + z;
    }
    return controlAt == controlLength && differenceAt == differenceLength && extraAt == extraLength;
}

int64_t ReadSignMagnitude32(const uint8_t* at)
{
    const uint32_t value = Tarnvale::LoadLittleEndian32(at);
    const int64_t magnitude = value & 0x7FFFFFFF;
    return (value & 0x80000000) != 0 ? -magnitude : magnitude;
}

} // namespace VTUpdate
