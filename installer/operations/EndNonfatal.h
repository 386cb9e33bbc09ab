// EndNonfatal.h - the end of nonfatal: closes the region in Execute.
#pragma once

#include "engine/base/FileOperation.h"

class EndNonfatal : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
};
