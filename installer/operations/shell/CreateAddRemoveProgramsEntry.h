// CreateAddRemoveProgramsEntry.h - add_remove_programs: the product's Add/Remove Programs entry,
// written once the files are in place, and the uninstall line that removes it again.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class CreateAddRemoveProgramsEntry : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // The product, the icon and the uninstaller are needed; adds the uninstall line.
    Result& Validate(Result& result) override;
    Result& Estimate(Result& result) override;
    Result& Execute(Result& result) override;
    // Writes the entry: the icon in the target root, the uninstaller in the uninstall root; a failure
    // is a WARNING.
    Result& Postflight(Result& result) override;

    Result SetProduct(const char* value);
    Result SetIconPath(const char* value);
    Result SetUninstallerPath(const char* value);

private:
    std::string product_;
    std::string iconPath_;
    std::string uninstallerPath_;
};
