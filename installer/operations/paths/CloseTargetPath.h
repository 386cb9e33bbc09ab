// CloseTargetPath.h - the end of target: empties the target root.
#pragma once

#include "operations/paths/CloseSourceOrTargetPath.h"

class CloseTargetPath : public CloseSourceOrTargetPath {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& ClearPath(Result& result) override;
};
