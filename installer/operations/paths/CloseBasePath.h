// CloseBasePath.h - the end of base: empties the base root, in Execute.
#pragma once

#include "engine/base/FileOperation.h"

class CloseBasePath : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
};
