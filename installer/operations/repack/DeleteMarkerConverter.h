// DeleteMarkerConverter.h - deletemarker: a marker in the target archive that hides the name in the
// archives below it. Only an archive target takes it; no inputs, no retries.
#pragma once

#include "operations/repack/Converter.h"

class DeleteMarkerConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
    bool AcceptsInputs(int n) override { return n == 0; }
};
