// FileTarget.h - the repack target of plain files: each output is written into its working file, in
// as many pieces as the converter likes.
#pragma once

#include "operations/repack/WorkingFileTarget.h"

class FileTarget : public WorkingFileTarget {
public:
    // The options reach the target through Open.
    static RepackTarget* Create(const ConflictResolution& resolution, const UninstallInfo* uninstall,
                                std::string_view options);

    using WorkingFileTarget::WorkingFileTarget;

    bool SupportsChunkedWrites() override { return true; }
    // Waits while a running program has the existing destination loaded; CANCEL "{FilesMustBeClosed}"
    // when the user cancels meanwhile.
    Result& Preflight(Result& result, std::string_view name) override;
    // Opens the working file; the option type_and_creator sets the file's type and creator.
    Result& Open(Result& result, std::string_view name, std::string_view source, uint32_t size,
                 std::string_view options) override;
    Result& Write(Result& result, const void* data, uint32_t size) override;
    Result& Close(Result& result) override;

private:
    uint32_t writeOffset_ = 0;
};
