// CreateFolder.h - create_folder: plans a folder below the target root; the conflict manager makes it
// when the install is confirmed.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/UninstallInfo.h"
#include "engine/conflict/ConflictResolution.h"

#include <string>

class CreateFolder : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // The uninstall setting must suit a folder.
    Result& Validate(Result& result) override;
    // Registers target root + path as a folder of the current pass.
    Result& ConflictCheck(Result& result) override;
    Result& Execute(Result& result) override { return result = Result::Ok(); }

    Result SetPath(const char* value);
    Result SetConflict(const char* value);
    Result SetUninstall(const char* value);
    Result SetOptionMessage(const char* value);

private:
    std::string path_;
    ConflictResolution resolution_;
    UninstallInfo uninstall_;
};
