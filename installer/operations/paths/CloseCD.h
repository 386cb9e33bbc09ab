// CloseCD.h - the end of disc: forgets the disc and the source folder it gave, in Execute.
#pragma once

#include "engine/base/FileOperation.h"

class CloseCD : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
};
