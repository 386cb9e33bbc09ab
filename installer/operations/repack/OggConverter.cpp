// OggConverter.cpp - the Ogg input read through its file, its WAV image written from the second
// shared buffer as it is decoded (checked and counted first in the first).
#include "operations/repack/OggConverter.h"

#include "operations/patch/InstallerOgg.h"
#include "operations/patch/Buffer.h"
#include "operations/repack/PatchConverter.h"

Result& OggConverter::Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                             std::string_view, const ArchiveStack&, std::string_view to, std::string_view options,
                             uint32_t, bool)
{
    return PatchConverter::RetryThenApply(result, target, RepackBuffer2(), to, input0, options,
                                          [&](bool&, PatchSink& sink) {
        UnitPatchFile input(input0, stack0);
        Result attempt;
        if (input.Open(attempt).IsError())
            return attempt;
        Result decoded;
        attempt.KeepWorst(InstallerDecompressOggTo(decoded, input, 0, sink, RepackBuffer1()));
        if (input.ReadFailed())
            return input.ReadError();
        return attempt;
    });
}
