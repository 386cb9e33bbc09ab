// OpenRepackTarget.h - repack_into: makes the destination of the repack elements inside it, a new
// target in every phase from Estimate to Postflight, current until the end tag releases it.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/UninstallInfo.h"
#include "engine/conflict/ConflictResolution.h"

#include <string>

class OpenRepackTarget : public FileOperation {
public:
    enum RepackType : int32_t { kTypeNone = 0, kTypeRuz = 1, kTypeFile = 2, kTypeFork = 3 };

    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // A type is needed, and the uninstall setting must suit a file.
    Result& Validate(Result& result) override;
    Result& Estimate(Result& result) override;
    // The target, then its container's registration.
    Result& ConflictCheck(Result& result) override;
    Result& Preflight(Result& result) override { return InternalExecute(result); }
    // The archive target of this phase leaves an archive even when nothing was written into it.
    Result& Execute(Result& result) override;
    Result& Postflight(Result& result) override { return InternalExecute(result); }

    Result SetRepackType(const char* value);
    Result SetContainer(const char* value);
    Result SetConflict(const char* value);
    Result SetUninstall(const char* value);
    Result SetOptions(const char* value);

private:
    // Makes the target current. A repack_into inside another is refused (the outer one stays current
    // and is released once), and so is a type whose target cannot be made.
    Result& InternalExecute(Result& result);

    int32_t type_ = kTypeNone;
    ConflictResolution resolution_;
    UninstallInfo uninstall_;
    std::string container_;
    std::string options_;
};
