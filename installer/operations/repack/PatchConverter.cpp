// PatchConverter.cpp - the source in the first shared buffer, the patch in the second, the result in
// the third.
#include "operations/repack/PatchConverter.h"

#include "operations/patch/InstallerBSDiff.h"
#include "operations/repack/Buffer.h"

Result& PatchConverter::Repack(Result& result, RepackTarget& target, std::string_view input0,
                               const ArchiveStack& stack0, std::string_view input1, const ArchiveStack& stack1,
                               std::string_view to, std::string_view options, uint32_t, bool)
{
    return RetryThenWrite(result, target, RepackBuffer3(), to, input0, options, [&](bool&) {
        Buffer& source = RepackBuffer1();
        Buffer& patch = RepackBuffer2();
        Result attempt;
        if (Load(attempt, input1, stack1, patch).IsError())
            return attempt;
        // The stored CRC of an archived source spares the applier computing it.
        uint32_t crc = 0;
        if (PatchNeedsSource(patch.GetData(), patch.GetSize())) {
            Result loaded;
            attempt.KeepWorst(Load(loaded, input0, stack0, source, &crc));
            if (attempt.IsError())
                return attempt;
        }
        Result applied;
        attempt.KeepWorst(ApplyPatch(applied, input1, source.GetData(), source.GetSize(), crc, patch.GetData(),
                                     patch.GetSize(), RepackBuffer3()));
        return attempt;
    });
}
