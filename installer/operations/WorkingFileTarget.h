// WorkingFileTarget.h - what the file and fork targets share: each output is a file at the target path
// plus its name, planned with the conflict manager and written into the pass's working file.
#pragma once

#include "engine/InstallerFile.h"
#include "engine/RepackTarget.h"

#include <string>

class WorkingFileTarget : public RepackTarget {
public:
    using RepackTarget::RepackTarget;

    // Plans the output for the current pass, not optional.
    Result& ConflictCheck(Result& result, std::string_view name) override;
    Result& ConflictCheckContainer(Result& result) override;
    // Empties and closes the working file, then withdraws it: the path keeps what it held.
    Result& Abort(Result& result) override;
    Result& Postflight(Result& result, std::string_view name) override;
    Result& ReleaseTarget(Result& result) override;
    float CostFactor() override { return 1.0f; }
    float SizeFactor() override { return 1.0f; }

    // An output that will not be written (its converter failed) must not replace what the path holds:
    // its working file, created empty before Execute, is withdrawn from the plan.
    Result WithdrawOutput(std::string_view name) const;

protected:
    // The target path followed by the name.
    static std::string FullPath(std::string_view name);
    // Shows "{Installing%s}" with the name's last component; answers the output's working path and
    // remembers the output for Abort.
    std::string BeginOutput(std::string_view name);
    // Adds the bytes, rounded up to whole 4096-byte blocks, to the install's bytes written.
    static void CountWritten(uint64_t bytes);

    InstallerFile file_;

private:
    std::string output_; // the name of the open output
};
