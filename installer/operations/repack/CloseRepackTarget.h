// CloseRepackTarget.h - the end of repack_into: finishes and releases the current repack target in
// every phase but Validate, as its opener acts in every phase but Validate.
#pragma once

#include "engine/base/FileOperation.h"

class CloseRepackTarget : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    // Weight and bytes 0, then the release.
    Result& Estimate(Result& result) override;
    Result& ConflictCheck(Result& result) override;
    Result& Preflight(Result& result) override;
    Result& Execute(Result& result) override;
    Result& Postflight(Result& result) override;

private:
    // The target's ReleaseTarget result; SUCCESS when no target is current.
    static Result& Release(Result& result);
};
