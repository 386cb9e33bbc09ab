// OpenTargetPath.h - target: the target root from a location.
#pragma once

#include "operations/paths/OpenSourceOrTargetPath.h"

class OpenTargetPath : public OpenSourceOrTargetPath {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    void SetPath(std::string_view path) override;
};
