// LaunchOnShutdown.h - launch_on_shutdown: names a program of the target root that the installer
// starts when it exits after the install, unless the option skippostlaunch is given.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class LaunchOnShutdown : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // The path is needed; reads the option.
    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
    // Records the program for the shutdown; a later element replaces an earlier one.
    Result& Postflight(Result& result) override;

    Result SetPath(const char* value);

private:
    std::string path_;
    bool skip_ = false;
};
