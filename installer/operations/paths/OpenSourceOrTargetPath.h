// OpenSourceOrTargetPath.h - source and target: set the source or the target root from a named
// location in every phase but Estimate. The two share one attribute table (location, destination).
#pragma once

#include "engine/base/FileOperation.h"

#include <string_view>

class OpenSourceOrTargetPath : public FileOperation {
public:
    enum Location : int32_t {
        kLocationNone = 0,
        kLocationRoot = 1, // the empty folder: paths are used as written
        kLocationUser = 2, // the install folder
        kLocationUninstall = 3,
        kLocationDesktop = 4,
        kLocationStartMenu = 5,
        kLocationStartMenuUser = 6,
    };

    // Without a location: the localized ERROR "Location not specified."; else InternalExecute.
    Result& Validate(Result& result) override;
    Result& ConflictCheck(Result& result) override { return InternalExecute(result); }
    Result& Preflight(Result& result) override { return InternalExecute(result); }
    Result& Execute(Result& result) override { return InternalExecute(result); }
    Result& Postflight(Result& result) override { return InternalExecute(result); }

    // Assigns the class's root.
    virtual void SetPath(std::string_view path) = 0;

    Result SetLocation(const char* value);
    int32_t GetLocation() const { return location_; }

protected:
    static const AttributeParser<OpenSourceOrTargetPath>& Attributes();
    // The location's folder handed to SetPath.
    Result& InternalExecute(Result& result);

private:
    int32_t location_ = kLocationNone;
};
