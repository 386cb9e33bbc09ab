// PatchConverter.h - patch: the PTC patch input1 applied to the source input0, which is read only when
// the patch needs it. Failed reads and failed applications are retried.
#pragma once

#include "operations/repack/Converter.h"

class PatchConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
    float CostFactor() override { return 1.5f; }
    bool AcceptsInputs(int n) override { return n == 2; }
};
