// PatchConverter.h - patch: the PTC patch input1 applied to the source input0, which is read only when
// the patch needs it. Failed reads and failed applications are retried. What both patch converters
// share: the target goes to the repack target as the applier produces it.
#pragma once

#include "operations/repack/Converter.h"

#include <functional>

class PatchSink;

class PatchConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
    float CostFactor() override { return 1.5f; }
    bool AcceptsInputs(int n) override { return n == 2; }

    // The retry pattern of the patch converters: attempt applies a patch into the sink it is given,
    // which opens the output as to (source name input0) when the patch gives the target's size and
    // writes the target through window (in 4 MiB pieces to a target that takes chunks, else whole).
    // An attempt that gives less than an ERROR closes the output, or aborts it when the target
    // reported a WARNING or worse; an attempt that fails aborts what it opened and runs again under
    // the retry rule, unless it set stop or the target's own write failed (that failure is the result).
    static Result& RetryThenApply(Result& result, RepackTarget& target, Buffer& window, std::string_view to,
                                  std::string_view input0, std::string_view options,
                                  const std::function<Result(bool& stop, PatchSink& sink)>& attempt);
};
