// CopyPatchConverter.h - copypatch: a PTC patch input0 that needs no source (stored or Ogg) applied on
// its own. A patch that needs a source fails at once; failed reads and applications are retried.
#pragma once

#include "operations/repack/Converter.h"

class CopyPatchConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
};
