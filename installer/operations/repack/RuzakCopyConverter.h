// RuzakCopyConverter.h - ruzcopy: copies input0 from its archive into the target archive as it is
// stored, without decompressing it. Only an archive target takes it; no retries.
#pragma once

#include "operations/repack/Converter.h"

class RuzakCopyConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
    float CostFactor() override { return 0.2f; }
};
