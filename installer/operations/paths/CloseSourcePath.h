// CloseSourcePath.h - the end of source: empties the source root.
#pragma once

#include "operations/paths/CloseSourceOrTargetPath.h"

class CloseSourcePath : public CloseSourceOrTargetPath {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& ClearPath(Result& result) override;
};
