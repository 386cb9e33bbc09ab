// ForkTarget.h - the repack target of files with a data and a resource fork: the source's name says
// which fork an output is ("DF." or "RF."), and a data fork may end in a ":VER" trailer with the file's
// type, creator and Finder flags. Each output arrives in one Write.
#pragma once

#include "operations/repack/WorkingFileTarget.h"

class ForkTarget : public WorkingFileTarget {
public:
    // The options are not used.
    static RepackTarget* Create(const ConflictResolution& resolution, const UninstallInfo* uninstall,
                                std::string_view options);

    using WorkingFileTarget::WorkingFileTarget;

    bool SupportsChunkedWrites() override { return false; }
    Result& Preflight(Result& result, std::string_view name) override;
    Result& Open(Result& result, std::string_view name, std::string_view source, uint32_t size,
                 std::string_view options) override;
    // Applies and, with its flag 0x1, strips the trailer of a data fork; writes at offset 0.
    Result& Write(Result& result, const void* data, uint32_t size) override;
    // Counts the declared size, whatever was written.
    Result& Close(Result& result) override;

private:
    bool resourceFork_ = false;
    uint32_t declaredSize_ = 0;
};
