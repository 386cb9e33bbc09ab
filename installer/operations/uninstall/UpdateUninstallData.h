// UpdateUninstallData.h - update_uninstall_data: brings the uninstall description file that an
// earlier install wrote up to date with this install's changes, as a planned file of the install.
// Without an old file it changes nothing; a failed update keeps the old file and only warns.
#pragma once

#include "operations/uninstall/UninstallFileOperation.h"

class UpdateUninstallData : public UninstallFileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    // Plans the replacement of target root + path when a file lies there before the pass.
    Result& ConflictCheck(Result& result) override;
    // Reads the file as it is before the pass and writes the rewritten text into the working file.
    // Any failure withdraws the planned replacement and is a WARNING.
    Result& Execute(Result& result) override;

private:
    Result Update(const std::string& path);

    bool nothingToDo_ = false;
};
