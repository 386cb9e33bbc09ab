// OggConverter.h - ogg: input0 decoded from Ogg Vorbis into a WAV file as it is read. Failed reads
// and failed decodings are retried.
#pragma once

#include "operations/repack/Converter.h"

class OggConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
    float SizeFactor() override { return 12.0f; }
    float CostFactor() override { return 18.0f; }
};
