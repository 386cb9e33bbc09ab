// InstallerBSDiff.h - the PTC patch applier: turns a source into its target from a patch that stores
// the target whole (type 1), carries it as Ogg audio (type 16) or describes it as a difference against
// the source (type 2), optionally run-length packed (type 4). Patches are outside input: every size,
// run and control value is checked against what the patch, the source and the target hold.
#pragma once

#include "engine/Result.h"

#include <cstdint>
#include <memory>
#include <string_view>

class Buffer;

// Applies the patch to the source into the output, which it resizes. name is the patch's name for
// messages; a source CRC of 0 means "not known" (the applier computes it). A patch of type 1 or 16
// reads no source (it may be null). Every failure is an ERROR "{ErrorApplyingPatch%s} " with the
// reason; the output's content is then undefined.
Result& ApplyPatch(Result& result, std::string_view name, const uint8_t* source, uint32_t sourceSize,
                   uint32_t sourceCrc, const uint8_t* patch, uint32_t patchSize, Buffer& output);
// False only for a patch of at least 24 bytes of type 1 or 16.
bool PatchNeedsSource(const uint8_t* patch, uint32_t patchSize);

namespace VTUpdate {

// ApplyPatch's work: the header, the stored and Ogg types, the source's size and CRC, the difference.
Result& PTCApply(Result& result, std::string_view name, const uint8_t* source, uint32_t sourceSize, uint32_t sourceCrc,
                 const uint8_t* patch, uint32_t patchSize, Buffer& output);
// A difference patch (type 2, or type 4 read from its runs) into the output, sized to the target once
// the body's lengths agree with it and a packed patch's runs fill its unpacked size. False for any
// malformed patch.
bool PTCApply_BSDiff(const uint8_t* patch, uint32_t patchSize, Buffer& output, uint32_t targetSize,
                     const uint8_t* source, uint32_t sourceSize);
// The unpacked form of a type-4 patch (its header with type 2, then the unpacked runs); size is the
// packed size in and the unpacked size out. Null when the unpacked size is below 24 or more than the
// runs could give, a literal run reaches past the patch, or the runs end short of the unpacked size.
std::unique_ptr<uint8_t[]> UnpackPatchRLE(const uint8_t* patch, uint32_t& size);
// Applies a type-2 patch. Every block must be consumed exactly; false otherwise.
bool ApplyBSDiff(const uint8_t* patch, uint32_t patchSize, Buffer& output, uint32_t targetSize, const uint8_t* source,
                 uint32_t sourceSize);
// A 32-bit sign-magnitude number (sign in bit 31), little-endian.
int64_t ReadSignMagnitude32(const uint8_t* at);

} // namespace VTUpdate
