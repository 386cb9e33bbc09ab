// CloseBasePath.cpp - empties the base root.
#include "operations/paths/CloseBasePath.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Undoes OpenBasePath, and like it touches the shared state in Execute alone.
Result& CloseBasePath::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<CloseBasePath>(result, operation);
}

Result& CloseBasePath::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& CloseBasePath::Execute(Result& result)
{
    // The roots outlive the element, so a base left set would still apply to operations that run
    // after it.
    InstallerState::Get().roots[InstallerState::kRootBase].clear();
    return result = Result::Ok();
}
