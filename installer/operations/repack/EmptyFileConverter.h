// EmptyFileConverter.h - emptyfile: an output of 0 bytes, from no input.
#pragma once

#include "operations/repack/Converter.h"

// Produces a zero-byte output. It accepts an input count of exactly zero and uses only the target,
// the output name and the options, ignoring the other arguments.
class EmptyFileConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
    bool AcceptsInputs(int n) override { return n == 0; }
};
