// BeginNonfatal.cpp - one nonfatal level more.
#include "operations/BeginNonfatal.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Raises the installer's nonfatal level by one when executed. It takes no attributes and its
// validation always succeeds.
Result& BeginNonfatal::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateWithoutAttributes<BeginNonfatal>(result, operation, attributes,
                                                  "Unrecognized attribute. {ContactTechSupport} (BeginNonfatal::Create)");
}

Result& BeginNonfatal::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& BeginNonfatal::Execute(Result& result)
{
    // The level is kept in the shared installer state and this class never lowers it, so it
    // outlasts the operation.
    InstallerState::Get().BeginNonfatal();
    return result = Result::Ok();
}
