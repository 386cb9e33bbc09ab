// CloseSourcePath.cpp - empties the source root.
#include "operations/paths/CloseSourcePath.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Supplies the ClearPath step that the base class calls from each of its phase methods, so the
// source root is emptied once per phase, not only in Execute.
Result& CloseSourcePath::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<CloseSourcePath>(result, operation);
}

Result& CloseSourcePath::ClearPath(Result& result)
{
    InstallerState::Get().roots[InstallerState::kRootSource].clear();
    return result = Result::Ok();
}
