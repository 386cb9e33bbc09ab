// CloseCD.cpp - empties the source root and the disc record.
#include "operations/paths/CloseCD.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Resets two pieces of shared state when a disc's element ends; Validate leaves both alone.
Result& CloseCD::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<CloseCD>(result, operation);
}

Result& CloseCD::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& CloseCD::Execute(Result& result)
{
    InstallerState& state = InstallerState::Get();
    // CloseSourcePath empties this same slot, so a source folder set by any other element is lost
    // here too.
    state.roots[InstallerState::kRootSource].clear();
    state.ClearDiscInfo();
    return result = Result::Ok();
}
