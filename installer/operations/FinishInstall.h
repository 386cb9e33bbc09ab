// FinishInstall.h - the end of multipass_install (and of install): the HTML install log joins the
// install's planned files, and a completed install reports "{InstallSuccessful}".
#pragma once

#include "engine/base/FileOperation.h"

class FinishInstall : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    // With a log path (the product data names LogFileName): the log file is planned for pass 1,
    // replaced without a conflict warning, uninstalled normally, optional.
    Result& ConflictCheck(Result& result) override;
    Result& Execute(Result& result) override;
    Result& Postflight(Result& result) override;
};
