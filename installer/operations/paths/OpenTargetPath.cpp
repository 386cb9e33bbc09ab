// OpenTargetPath.cpp - assigns the target root.
#include "operations/paths/OpenTargetPath.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Routes a named location's folder into the target root. The attribute table and the phase
// handling are inherited, so the root slot that SetPath overwrites is the main difference from the
// source variant.
Result& OpenTargetPath::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateAndParse<OpenTargetPath>(result, operation, attributes, Attributes());
}

void OpenTargetPath::SetPath(std::string_view path)
{
    InstallerState::Get().roots[InstallerState::kRootTarget] = path;
}
