// OpenSourcePath.cpp - assigns the source root.
#include "operations/paths/OpenSourcePath.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Routes a named location's folder into the source root. The base class looks the folder up in
// each phase and calls SetPath, which overwrites the root held in the shared installer state.
Result& OpenSourcePath::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateAndParse<OpenSourcePath>(result, operation, attributes, Attributes());
}

void OpenSourcePath::SetPath(std::string_view path)
{
    InstallerState::Get().roots[InstallerState::kRootSource] = path;
}
