// PassthroughConverter.h - raw: copies input0 unchanged, streamed in 0x80000-byte pieces when the
// target takes several writes and the input is 4 MiB or more. Failed reads are retried.
#pragma once

#include "operations/repack/Converter.h"

class PassthroughConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
};
