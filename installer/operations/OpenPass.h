// OpenPass.h - pass: the next pass of a multi-pass install. Every phase counts the passes again from 0,
// so the first pass element gives pass 1 to the operations after it.
#pragma once

#include "engine/base/FileOperation.h"

class OpenPass : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override { return Advance(result); }
    Result& Estimate(Result& result) override { return Advance(result); }
    Result& ConflictCheck(Result& result) override { return Advance(result); }
    Result& Preflight(Result& result) override { return Advance(result); }
    Result& Execute(Result& result) override { return Advance(result); }
    Result& Postflight(Result& result) override { return Advance(result); }

private:
    static Result& Advance(Result& result);
};
