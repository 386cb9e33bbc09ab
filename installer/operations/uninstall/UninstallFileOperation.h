// UninstallFileOperation.h - what create_uninstall_data and update_uninstall_data share: the path
// attribute, the estimate and the planning of the uninstall file they write, which is replaced
// like any other planned file and uninstalled last (defer). One attribute table serves the two.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/UninstallInfo.h"

#include <string>

class UninstallFileOperation : public FileOperation {
public:
    Result& Estimate(Result& result) override;

    // path: the file below the target root, symbols expanded.
    Result SetPath(const char* value);

protected:
    static const AttributeParser<UninstallFileOperation>& Attributes();
    // The ERROR of the class's refusal ("Path not specified. ... (X::Validate)") without a path.
    Result& ValidatePath(Result& result, const char* refusal) const;
    // Target root + path.
    std::string FullPath() const;
    // Registers FullPath as a file written in the current pass.
    Result Register() const;
    static int CurrentPass();

private:
    std::string path_;
    UninstallInfo uninstall_{UninstallType::defer, ""};
};
