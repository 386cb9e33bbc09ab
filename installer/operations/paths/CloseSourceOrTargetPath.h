// CloseSourceOrTargetPath.h - the end tags of source and target: each empties its root in every phase
// but Estimate, as the openers set it in every phase but Estimate.
#pragma once

#include "engine/base/FileOperation.h"

class CloseSourceOrTargetPath : public FileOperation {
public:
    Result& Validate(Result& result) override { return ClearPath(result); }
    Result& ConflictCheck(Result& result) override { return ClearPath(result); }
    Result& Preflight(Result& result) override { return ClearPath(result); }
    Result& Execute(Result& result) override { return ClearPath(result); }
    Result& Postflight(Result& result) override { return ClearPath(result); }

    // Empties the class's root; SUCCESS.
    virtual Result& ClearPath(Result& result) = 0;
};
