// OpenSourcePath.h - source: the source root from a location.
#pragma once

#include "operations/paths/OpenSourceOrTargetPath.h"

class OpenSourcePath : public OpenSourceOrTargetPath {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    void SetPath(std::string_view path) override;
};
