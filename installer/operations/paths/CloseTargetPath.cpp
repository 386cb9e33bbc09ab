// CloseTargetPath.cpp - empties the target root.
#include "operations/paths/CloseTargetPath.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Supplies the target's ClearPath for the base class's phase methods. It may run many times in one
// install, and clearing an already empty root changes nothing.
Result& CloseTargetPath::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<CloseTargetPath>(result, operation);
}

Result& CloseTargetPath::ClearPath(Result& result)
{
    InstallerState::Get().roots[InstallerState::kRootTarget].clear();
    return result = Result::Ok();
}
