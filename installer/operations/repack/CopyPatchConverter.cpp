// CopyPatchConverter.cpp - the patch read through its file, the target written from the second shared
// buffer as it is produced (an Ogg patch's audio checked and counted first in the third).
#include "operations/repack/CopyPatchConverter.h"

#include "operations/patch/InstallerBSDiff.h"
#include "operations/patch/Buffer.h"
#include "operations/repack/PatchConverter.h"

#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

// Applies a patch that carries all its own data. Each attempt opens the patch afresh from the
// archive stack or the disk, checks that it needs no source, and feeds the output to the sink.
// RetryThenApply runs the attempts and learns from the returned result and the stop flag how each
// one ended.
Result& CopyPatchConverter::Repack(Result& result, RepackTarget& target, std::string_view input0,
                                   const ArchiveStack& stack0, std::string_view, const ArchiveStack&,
                                   std::string_view to, std::string_view options, uint32_t, bool)
{
    return PatchConverter::RetryThenApply(result, target, RepackBuffer2(), to, input0, options,
                                          [&](bool& stop, PatchSink& sink) {
        UnitPatchFile patch(input0, stack0);
        Result attempt;
        if (patch.Open(attempt).IsError())
            return attempt;
        if (PatchNeedsSource(patch)) {
            // The check itself reads the patch, so a failed read is ruled out before its answer is
            // believed. Only a patch that really needs a source sets stop, since another attempt
            // could not change that.
            if (patch.ReadFailed())
                return patch.ReadError();
            stop = true;
            return Result::Error(FormatString("The source data for a patch file could not be located. (Patch: \"%s\". "
                                              "Output: \"%s\".) (CopyPatchConverter::Repack)",
                                              ToNativePath(input0).c_str(), ToNativePath(to).c_str()));
        }
        Result applied;
        attempt.KeepWorst(ApplyPatchTo(applied, input0, nullptr, 0, patch, sink, RepackBuffer3()));
        // A failed read takes precedence over whatever the application reported, because bad input
        // may be the cause of that result.
        if (patch.ReadFailed())
            return patch.ReadError();
        return attempt;
    });
}
