// OggConverter.cpp - the Ogg input in the first shared buffer, its WAV image in the second.
#include "operations/repack/OggConverter.h"

#include "operations/patch/InstallerOgg.h"
#include "operations/patch/Buffer.h"

Result& OggConverter::Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                             std::string_view, const ArchiveStack&, std::string_view to, std::string_view options,
                             uint32_t, bool)
{
    return RetryThenWrite(result, target, RepackBuffer2(), to, input0, options, [&](bool&) {
        Result attempt;
        if (Load(attempt, input0, stack0, RepackBuffer1()).IsError())
            return attempt;
        Result decoded;
        attempt.KeepWorst(InstallerDecompressOgg(decoded, RepackBuffer1().GetData(), RepackBuffer1().GetSize(),
                                                 RepackBuffer2()));
        return attempt;
    });
}
