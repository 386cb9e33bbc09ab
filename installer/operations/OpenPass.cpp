// OpenPass.cpp - advances the pass index.
#include "operations/OpenPass.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Adds one to the pass number shared through the installer state, whichever phase is running, so
// operations that read it afterwards in that phase see the next pass.
Result& OpenPass::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateWithoutAttributes<OpenPass>(result, operation, attributes,
                                             "Unrecognized attribute. {ContactTechSupport} (OpenPass::Create)");
}

Result& OpenPass::Advance(Result& result)
{
    ++InstallerState::Get().pass;
    return result = Result::Ok();
}
