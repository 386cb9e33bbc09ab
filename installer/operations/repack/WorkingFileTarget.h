// WorkingFileTarget.h - what the file and fork targets share: each output is a file at the target path
// plus its name, planned with the conflict manager and written into the pass's working file.
#pragma once

#include "engine/files/InstallerFile.h"
#include "engine/RepackTarget.h"

#include <string>

class WorkingFileTarget : public RepackTarget {
public:
    using RepackTarget::RepackTarget;

    // Plans the output for the current pass, not optional.
    Result& ConflictCheck(Result& result, std::string_view name) override;
    Result& ConflictCheckContainer(Result& result) override;
    // Empties and closes the working file; the output counts as not written.
    Result& Abort(Result& result) override;
    Result& Postflight(Result& result, std::string_view name) override;
    Result& ReleaseTarget(Result& result) override;
    float CostFactor() override { return 1.0f; }
    float SizeFactor() override { return 1.0f; }

    // After a repack: an output that was not written and closed (its converter failed or aborted it)
    // must not replace what the path holds. Its working file, created empty before Execute, is
    // withdrawn from the plan, so the commit leaves the old content.
    Result WithdrawUnwritten(std::string_view name) const;

    // The target path followed by the name.
    static std::string FullPath(std::string_view name);

protected:
    // Shows "{Installing%s}" with the name's last component and gives the output's working path. An
    // output without a working file in this pass (one withdrawn earlier) is refused: its working path
    // would be the installed file itself, outside the commit.
    Result& BeginOutput(Result& result, std::string_view name, std::string& working);
    // Closes the working file; the output counts as written when that succeeded.
    Result& EndOutput(Result& result);
    // Adds the bytes, rounded up to whole 4096-byte blocks, to the install's bytes written.
    static void CountWritten(uint64_t bytes);

    InstallerFile file_;

private:
    std::string output_;   // the output opened last
    bool written_ = false; // it was closed without an error
};
