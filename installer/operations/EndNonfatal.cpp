// EndNonfatal.cpp - one nonfatal level less.
#include "operations/EndNonfatal.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Ends a nonfatal region by creating an operation whose Execute lowers the level kept in the
// shared InstallerState; until Execute runs, nothing changes there.
Result& EndNonfatal::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<EndNonfatal>(result, operation);
}

Result& EndNonfatal::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& EndNonfatal::Execute(Result& result)
{
    InstallerState::Get().EndNonfatal();
    return result = Result::Ok();
}
