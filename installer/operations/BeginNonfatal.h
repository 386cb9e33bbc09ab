// BeginNonfatal.h - nonfatal: opens a region in which an ERROR of Execute is reported as a MESSAGE and
// the install goes on. The depth changes in Execute only, so other phases keep their errors.
#pragma once

#include "engine/base/FileOperation.h"

class BeginNonfatal : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
};
