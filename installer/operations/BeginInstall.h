// BeginInstall.h - multipass_install (and install): the start of an install, which opens its entry of
// the HTML install log.
#pragma once

#include "engine/base/FileOperation.h"

class BeginInstall : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    // Writes "{Installing%sTo%sOn%s}" with the product, the install folder and the local time.
    Result& Preflight(Result& result) override;
    Result& Execute(Result& result) override;
};
