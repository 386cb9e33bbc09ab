// ForkTarget.cpp - the fork target and its version trailer.
#include "operations/repack/ForkTarget.h"

#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

#include "system/string/String.h"

#include <cstring>

namespace {

// Writes an output into one fork of a file, chosen by the prefix of the source's file name: DF.
// for the data fork, RF. for the resource fork. Open must come first, as it picks the fork and
// stores the declared size. Write starts at offset 0 on each call, so it expects the whole output
// at once, and it acts on a trailer at the end of data fork content. Close counts the declared
// size and ends the output.
constexpr uint32_t kTrailerSize = 32;
constexpr uint8_t kTrailerTag[4] = {0x3A, 0x56, 0x45, 0x52}; // ":VER"
constexpr uint32_t kStripTrailer = 0x1;
constexpr uint32_t kSetTypeAndCreator = 0x2;
constexpr uint32_t kSetFinderFlags = 0x8;

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters. The
// bytes 01 02 00 00 give 0x0201, which is 513. The casts come before the shifts so that a high top
// byte is not shifted into a sign bit.
uint32_t ReadLittleEndian(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

RepackTarget* ForkTarget::Create(const ConflictResolution& resolution, const UninstallInfo* uninstall, std::string_view)
{
    return new ForkTarget(resolution, uninstall);
}

Result& ForkTarget::Preflight(Result& result, std::string_view)
{
    return result = Result::Ok();
}

Result& ForkTarget::Open(Result& result, std::string_view name, std::string_view source, uint32_t size, std::string_view)
{
    declaredSize_ = size;
    std::string working;
    if (BeginOutput(result, name, working).IsError())
        return result;
    // The view is copied to get a terminated string, and fileName points into that copy, so the
    // copy must stay alive through the comparisons.
    const std::string sourceText(source);
    const char* fileName = Tarnvale::String::FindFilename(sourceText.c_str());
    if (Tarnvale::String::EqualsNI(fileName, "DF.", 3)) {
        resourceFork_ = false;
        return file_.Open(result, working);
    }
    if (Tarnvale::String::EqualsNI(fileName, "RF.", 3)) {
        resourceFork_ = true;
        return file_.OpenRF(result, working);
    }
    return result = Result::Error(
               Localize("Couldn't identify destination fork of \"%s\"; the destination filename wasn't prefixed with "
                        "either \"DF.\" or \"RF.\" {ContactTechSupport} (ForkTarget::Open)",
                        ToNativePath(source).c_str()));
}

Result& ForkTarget::Write(Result& result, const void* data, uint32_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    result = Result::Ok();
    // The size test comes first so that the subtraction cannot wrap below zero. An output of
    // exactly 32 bytes can be all trailer.
    if (!resourceFork_ && size >= kTrailerSize && std::memcmp(bytes + size - kTrailerSize, kTrailerTag, 4) == 0) {
        const uint8_t* trailer = bytes + size - kTrailerSize;
        const uint32_t flags = ReadLittleEndian(trailer + 8);
        // Only the count shrinks, so the trailer pointer stays valid for the fields read below.
        // With this flag, 1000 bytes are written as 968.
        if ((flags & kStripTrailer) != 0)
            size -= kTrailerSize;
        Result step;
        if ((flags & kSetTypeAndCreator) != 0) {
            result.KeepWorst(file_.SetTypeAndCreator(step, ReadLittleEndian(trailer + 12), ReadLittleEndian(trailer + 16)));
            // An error here returns before the fork's data is written.
            if (result.IsError())
                return result;
        }
        if ((flags & kSetFinderFlags) != 0) {
            // The upper half of the flags word carries the value itself: 0x4000000A has bits 0x2
            // and 0x8 set and passes 0x4000.
            result.KeepWorst(file_.SetFinderFlags(step, static_cast<uint16_t>(flags >> 16)));
            if (result.IsError())
                return result;
        }
    }
    Result written;
    result.KeepWorst(file_.Overwrite(written, 0, size, bytes));
    return result;
}

Result& ForkTarget::Close(Result& result)
{
    CountWritten(declaredSize_);
    return EndOutput(result);
}
